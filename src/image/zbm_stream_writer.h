// The ZBM encoder's writing of its files: the header, and the stream as
// whole bytes with the bits of a partly filled one waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/zbm_encode.h"
#include "image/zbm_format.h"

// The header into the first kZbmHeaderSize bytes of file: the signature
// and the two sizes.
void PutZbmHeader(uint8_t* file, uint32_t decodedSize, uint32_t streamOffset);

// The stream as it is written: whole bytes go to o, and the low `count`
// bits of pending (fewer than 8) wait for the next token.
struct StreamOut {
  uint8_t* o;
  uint64_t pending = 0;
  uint32_t count = 1;  // the first bit of the stream is never read: 0

  // The low width bits of value (width up to 32), highest first.
  void Put(uint32_t value, int width) {
    pending = (pending << width) | value;
    count += width;
    while (count >= 8) {
      count -= 8;
      *o++ = static_cast<uint8_t>(pending >> count);
    }
  }

  // A literal run of length bytes from in: its head (copy flag 0 and the
  // length), then the bytes, each shifted by the same count. A run takes 8
  // + 8n bits, so it leaves the count as it found it.
  void PutLiteralRun(const uint8_t* in, uint32_t length) {
    pending = (pending << kZbmTokenHeadBits) | length;
    *o++ = static_cast<uint8_t>(pending >> count);
    const uint32_t c = count;
    if (c == 0) {
      memcpy(o, in, length);
    } else {
      o[0] = static_cast<uint8_t>(static_cast<uint8_t>(pending << (8 - c)) | (in[0] >> c));
      // Eight bytes at a time: the eight bytes from in[i - 1], taken most
      // significant first and shifted, give o[i] to o[i + 6] and the top
      // of o[i + 7], whose low bits come from in[i + 7].
      uint32_t i = 1;
      for (; i + 8 <= length; i += 8) {
        uint64_t w;
        memcpy(&w, in + i - 1, 8);
        w = (__builtin_bswap64(w) << (8 - c)) | (in[i + 7] >> c);
        w = __builtin_bswap64(w);
        memcpy(o + i, &w, 8);
      }
      for (; i < length; i++) o[i] = static_cast<uint8_t>((in[i - 1] << (8 - c)) | (in[i] >> c));
    }
    o += length;
    pending = in[length - 1];
  }

  // Whole bytes, as one more run of bits (another stream's): each goes
  // out shifted by the count of bits waiting, eight at a time. in may lie
  // at or after o in the same block: no byte is written before it is read.
  void PutBytes(const uint8_t* in, size_t length) {
    const uint32_t c = count;
    if (c == 0) {
      memmove(o, in, length);
      o += length;
      return;
    }
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t w;
      memcpy(&w, in + i, 8);
      w = __builtin_bswap64(w);
      const uint64_t bits = (pending << (64 - c)) | (w >> c);
      const uint64_t out = __builtin_bswap64(bits);
      memcpy(o, &out, 8);
      o += 8;
      pending = w;
    }
    for (; i < length; i++) {
      pending = (pending << 8) | in[i];
      *o++ = static_cast<uint8_t>(pending >> c);
    }
  }

  // The bits still waiting, padded with zeros to a whole byte.
  void Finish() {
    if (count > 0) *o++ = static_cast<uint8_t>(pending << (8 - count));
  }
};

// Writes the chosen tokens to out, most significant bit first, from place
// `from` on until one ends at or past `until`; returns where it ends. The
// token at p is step[p - from] and distance[p - from]: each choice is its
// token's head as a byte, the copy flag and the length.
uint32_t EmitTokens(StreamOut* out, const uint8_t* data, uint32_t from, uint32_t until, const uint8_t* step,
                    const uint16_t* distance);

// Room for a file of at most size bytes, not cleared; throws bad_alloc
// when it cannot be had. Room that is written through from its start is a
// large block (a file of many megabytes costs a few page faults then
// instead of thousands); room written only in parts, here and there, is
// not, since each first write into a large page clears all of it (2 MB).
enum class FileWrites { Through, InParts };
ZbmFileBytes FileRoom(size_t size, FileWrites writes);

// The first 100 bytes of an image inverted in place, as the stream carries
// them, for as long as this lives (the encoders' entries that make no copy).
class CarriedInPlace {
 public:
  CarriedInPlace(uint8_t* bmp, size_t size) : bmp_(bmp), count_(size < kZbmInvertedBytes ? size : kZbmInvertedBytes) {
    Turn();
  }
  ~CarriedInPlace() { Turn(); }
  CarriedInPlace(const CarriedInPlace&) = delete;
  CarriedInPlace& operator=(const CarriedInPlace&) = delete;

 private:
  void Turn() {
    for (size_t i = 0; i < count_; i++) bmp_[i] = static_cast<uint8_t>(~bmp_[i]);
  }
  uint8_t* bmp_;
  size_t count_;
};

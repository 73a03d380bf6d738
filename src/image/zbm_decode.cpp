#include "image/zbm_decode.h"

#include <cstring>

#include "image/win_types.h"
#include "image/zbm_format.h"

const char kZbmHeaderIdError[] = "header ID error";
const char kZbmShortFile[] = "file shorter than header";
const char kZbmOffsetOutsideFile[] = "stream offset outside file";
const char kZbmStreamPastEnd[] = "stream runs past end of file";
const char kZbmDistanceTooFar[] = "back-reference before start of output";
const char kZbmOutputOverflow[] = "output exceeds decoded size";

const char* CheckZbmHeader(const uint8_t* file, size_t size, ZbmHeader* header) {
  if (size < kZbmSignatureSize) return kZbmShortFile;
  if (memcmp(file, kZbmSignature, kZbmSignatureSize) != 0) return kZbmHeaderIdError;
  if (size < kZbmHeaderSize) return kZbmShortFile;
  header->decodedSize = ReadLe32(file + kZbmDecodedSizeAt);
  header->streamOffset = ReadLe32(file + kZbmStreamOffsetAt);
  if (header->streamOffset >= size) return kZbmOffsetOutsideFile;
  return nullptr;
}

uint64_t ZbmOutputCapacity(const ZbmHeader& header, size_t fileSize) {
  uint64_t declared = static_cast<uint64_t>(header.decodedSize) + kZbmOutputSlack;
  uint64_t streamBits = 0;
  if (fileSize > header.streamOffset) streamBits = (static_cast<uint64_t>(fileSize) - header.streamOffset) * 8 - 1;
  // No token gives more than 127 bytes for 18 bits.
  uint64_t producible = (streamBits / kZbmBackReferenceBits + 1) * kZbmMaxLength;
  uint64_t capacity = declared < producible ? declared : producible;
  return capacity < kZbmInvertedBytes ? kZbmInvertedBytes : capacity;
}

uint64_t ZbmOutputLimit(const ZbmHeader& header, uint64_t capacity) {
  uint64_t declared = static_cast<uint64_t>(header.decodedSize) + kZbmOutputSlack;
  return declared < capacity ? declared : capacity;
}

namespace {

// Stream bits, most significant first, through a 64-bit buffer whose top
// `count` bits are the next bits of the stream. Refills take whole bytes
// and never look at a byte at or past `end`.
struct BitReader {
  uint64_t buffer;
  int count;
  const uint8_t* in;
  const uint8_t* end;
};

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | p[i];
  return v;
}

// Tops the buffer up to at least 56 bits, or to every bit left.
inline void Refill(BitReader& r) {
  if (r.end - r.in >= 8) {
    // Bits below `count` already hold the stream's next bits, so or-ing the
    // same bits in again changes nothing.
    r.buffer |= LoadBe64(r.in) >> r.count;
    r.in += (63 - r.count) >> 3;
    r.count |= 56;
  } else {
    while (r.count <= 56 && r.in < r.end) {
      r.buffer |= static_cast<uint64_t>(*r.in++) << (56 - r.count);
      r.count += 8;
    }
  }
}

// Bits left in the stream, buffered or not.
inline uint64_t BitsLeft(const BitReader& r) {
  return static_cast<uint64_t>(r.count) + static_cast<uint64_t>(r.end - r.in) * 8;
}

// n from 1 to 32, with at least n bits in the buffer.
inline uint32_t Take(BitReader& r, int n) {
  uint32_t v = static_cast<uint32_t>(r.buffer >> (64 - n));
  r.buffer <<= n;
  r.count -= n;
  return v;
}

}  // namespace

ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd) {
  uint8_t* const outStart = out;
  BitReader r{0, 0, stream, streamEnd};
  if (stream >= streamEnd) return {kZbmStreamPastEnd, 0};
  Refill(r);
  Take(r, 8 - 1 - kZbmFirstBit);  // bit 7 of the first byte is not part of the stream

  for (;;) {
    Refill(r);
    if (r.count < kZbmTokenHeadBits) return {kZbmStreamPastEnd, static_cast<size_t>(out - outStart)};
    uint32_t head = Take(r, kZbmTokenHeadBits);
    uint32_t length = head & kZbmMaxLength;

    if (head >> kZbmLengthBits) {
      // The buffer held at least 56 bits before the head, or every bit left.
      if (r.count < kZbmDistanceBits) return {kZbmStreamPastEnd, static_cast<size_t>(out - outStart)};
      uint32_t distance = Take(r, kZbmDistanceBits);
      if (static_cast<size_t>(out - outStart) < distance) return {kZbmDistanceTooFar, static_cast<size_t>(out - outStart)};
      if (static_cast<size_t>(outEnd - out) < length) return {kZbmOutputOverflow, static_cast<size_t>(out - outStart)};
      memmove(out, out - distance, length);
      out += length;
      continue;
    }

    if (length == 0) return {nullptr, static_cast<size_t>(out - outStart)};
    if (BitsLeft(r) < static_cast<uint64_t>(length) * 8) return {kZbmStreamPastEnd, static_cast<size_t>(out - outStart)};
    if (static_cast<size_t>(outEnd - out) < length) return {kZbmOutputOverflow, static_cast<size_t>(out - outStart)};

    // Seven bytes per refill while eight or more are left in the run: the
    // eighth byte stored is rewritten by the next step, so nothing past the
    // run is touched.
    while (length >= 8) {
      Refill(r);
      uint64_t word = r.buffer;
      for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
      r.buffer <<= 56;
      r.count -= 56;
      out += 7;
      length -= 7;
    }
    while (length > 0) {
      Refill(r);
      *out++ = static_cast<uint8_t>(Take(r, 8));
      length--;
    }
  }
}

#include "image/zbm_decode.h"

#include <cstring>

#include "base/win_types.h"
#include "image/zbm_format.h"

const char kZbmHeaderIdError[] = "header ID error";
const char kZbmShortFile[] = "file shorter than header";
const char kZbmOffsetOutsideFile[] = "stream offset outside file";
const char kZbmStreamPastEnd[] = "stream runs past end of file";
const char kZbmDistanceTooFar[] = "back-reference before start of output";
const char kZbmOutputOverflow[] = "output exceeds decoded size";

const char* CheckZbmHeader(const uint8_t* file, size_t size, ZbmHeader* header) {
  // A file shorter than the signature is short only while its bytes match
  // it as far as they go; any other bytes are another signature.
  for (size_t i = 0; i < kZbmSignatureSize && i < size; i++)
    if (file[i] != kZbmSignature[i]) return kZbmHeaderIdError;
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

// The decoder reads each token from one 64-bit big-endian load at the
// cursor (a byte pointer and a bit number), so a token costs one load and
// a shift; near the end of the stream the load takes only the bytes that
// are there. Literal runs are moved eight bytes at a time, each output word
// made of two input words shifted by the cursor's bit number (literal runs
// keep the bit number: 8 + 8n bits). Back-references are block moves.
namespace {

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

// The 64 stream bits from bit `bit` (0: most significant) of *p on, the
// bits past end read as 0. At least 57 of them are stream bits when 8
// bytes or more are left.
inline uint64_t Peek(const uint8_t* p, const uint8_t* end, unsigned bit) {
  uint64_t v;
  if (end - p >= 8) {
    v = LoadBe64(p);
  } else {
    v = 0;
    for (int i = 0; p + i < end; i++) v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
  }
  return v << bit;
}

// n bytes of the stream that start at bit `bit` (1 to 7) of in: each output
// byte is the low bits of one input byte and the high bits of the next.
// in[n] is read, and nothing after it.
inline void CopyShifted(uint8_t* out, const uint8_t* in, size_t n, unsigned bit) {
  const unsigned back = 8 - bit;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) StoreBe64(out + i, (LoadBe64(in + i) << bit) | (in[i + 8] >> back));
  if (n >= 8) {
    // The last 8 bytes in one go; those already written get the same values.
    size_t j = n - 8;
    StoreBe64(out + j, (LoadBe64(in + j) << bit) | (in[j + 8] >> back));
  } else {
    for (; i < n; i++) out[i] = static_cast<uint8_t>((in[i] << bit) | (in[i + 1] >> back));
  }
}

// length bytes from src to out, the two ranges apart (src + length <= out):
// whole 16-byte blocks, the last one ending at out + length; nothing
// outside [out, out + length) is written.
inline void CopyApart(uint8_t* out, const uint8_t* src, size_t length) {
  if (length >= 16) {
    size_t i = 0;
    for (; i + 16 < length; i += 16) memcpy(out + i, src + i, 16);
    memcpy(out + length - 16, src + length - 16, 16);
  } else if (length >= 8) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + length - 8, 8);
    memcpy(out, &a, 8);
    memcpy(out + length - 8, &b, 8);
  } else if (length >= 4) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + length - 4, 4);
    memcpy(out, &a, 4);
    memcpy(out + length - 4, &b, 4);
  } else {
    for (size_t i = 0; i < length; i++) out[i] = src[i];
  }
}

template <bool kWatched>
inline ZbmDecodeResult DecodeTokens(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                    ZbmInputProgress* progress) {
  uint8_t* const outStart = out;
  if (stream >= streamEnd) return {kZbmStreamPastEnd, 0};
  // The cursor: the byte `in` and the bit in it (0: most significant).
  const uint8_t* in = stream;
  unsigned bit = 8 - 1 - kZbmFirstBit;  // bit 7 of the first byte is not part of the stream
  for (;;) {
    if (kWatched && in >= progress->next) progress->passed(progress, in);
    const uint64_t left = static_cast<uint64_t>(streamEnd - in) * 8 - bit;
    const uint64_t w = Peek(in, streamEnd, bit);
    const size_t written = static_cast<size_t>(out - outStart);
    if (left < kZbmTokenHeadBits) return {kZbmStreamPastEnd, written};
    const uint32_t head = static_cast<uint32_t>(w >> (64 - kZbmTokenHeadBits));
    const uint32_t length = head & kZbmMaxLength;
    if (head & kZbmCopyFlag) {
      if (left < kZbmBackReferenceBits) return {kZbmStreamPastEnd, written};
      uint32_t distance = static_cast<uint32_t>(w >> (64 - kZbmBackReferenceBits)) & kZbmMaxDistance;
      if (written < distance) {
        if (length != 0) return {kZbmDistanceTooFar, written};
        distance = 0;  // length 0 reads nothing, whatever its distance
      }
      if (static_cast<size_t>(outEnd - out) < length) return {kZbmOutputOverflow, written};
      bit += kZbmBackReferenceBits;
      in += bit >> 3;
      bit &= 7;
      // A block move. With a distance below the length its last
      // (length - distance) bytes would come from past the output written
      // so far: they are zeros, written here, so that the buffer needs no
      // clearing and nothing past the output is ever read.
      if (distance >= length) {
        CopyApart(out, out - distance, length);
      } else {
        CopyApart(out, out - distance, distance);
        memset(out + distance, 0, length - distance);
      }
      out += length;
      continue;
    }
    if (length == 0) return {nullptr, written};
    in += 1;  // the 8-bit head: the bit number stays
    if (left - kZbmTokenHeadBits < static_cast<uint64_t>(length) * 8) return {kZbmStreamPastEnd, written};
    if (static_cast<size_t>(outEnd - out) < length) return {kZbmOutputOverflow, written};
    if (bit == 0)
      memcpy(out, in, length);
    else
      CopyShifted(out, in, length, bit);
    in += length;
    out += length;
  }
}

}  // namespace

ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd) {
  return DecodeTokens<false>(stream, streamEnd, out, outEnd, nullptr);
}

ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                ZbmInputProgress* progress) {
  if (progress == nullptr) return DecodeTokens<false>(stream, streamEnd, out, outEnd, nullptr);
  return DecodeTokens<true>(stream, streamEnd, out, outEnd, progress);
}

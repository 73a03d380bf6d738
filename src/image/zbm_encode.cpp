#include "image/zbm_encode.h"

#include <cstring>

#include "image/win_types.h"
#include "image/zbm_format.h"

void ZbmPutBits(ZbmBitWriter& writer, uint32_t value, int count) {
  // As many bits at a time as the last byte has room for.
  while (count > 0) {
    if (writer.freeBits == 0) {
      writer.bytes.push_back(0);
      writer.freeBits = 8;
    }
    int n = count < writer.freeBits ? count : writer.freeBits;
    uint32_t chunk = (value >> (count - n)) & ((1u << n) - 1);
    writer.bytes.back() |= static_cast<uint8_t>(chunk << (writer.freeBits - n));
    writer.freeBits -= n;
    count -= n;
  }
}

void ZbmStartStream(ZbmBitWriter& writer, uint32_t unusedBit) { ZbmPutBits(writer, unusedBit & 1u, 1); }

void ZbmPutLiteralRun(ZbmBitWriter& writer, const uint8_t* data, size_t length) {
  ZbmPutBits(writer, 0, kZbmCopyFlagBits);
  ZbmPutBits(writer, static_cast<uint32_t>(length) & kZbmMaxLength, kZbmLengthBits);
  for (size_t i = 0; i < length; i++) ZbmPutBits(writer, data[i], kZbmByteBits);
}

void ZbmPutBackReference(ZbmBitWriter& writer, uint32_t length, uint32_t distance) {
  ZbmPutBits(writer, 1, kZbmCopyFlagBits);
  ZbmPutBits(writer, length & kZbmMaxLength, kZbmLengthBits);
  ZbmPutBits(writer, distance & kZbmMaxDistance, kZbmDistanceBits);
}

void ZbmPutEnd(ZbmBitWriter& writer) { ZbmPutBits(writer, 0, kZbmEndTokenBits); }

size_t ZbmBitCount(const ZbmBitWriter& writer) { return writer.bytes.size() * 8 - static_cast<size_t>(writer.freeBits); }

std::vector<uint8_t> WrapZbmStream(const std::vector<uint8_t>& stream, uint32_t decodedSize, uint32_t streamOffset) {
  std::vector<uint8_t> file(kZbmHeaderSize, 0);
  memcpy(file.data(), kZbmSignature, kZbmSignatureSize);
  WriteLe32(file.data() + kZbmDecodedSizeAt, decodedSize);
  WriteLe32(file.data() + kZbmStreamOffsetAt, streamOffset);
  if (streamOffset > kZbmHeaderSize) file.resize(streamOffset, 0);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

namespace {

// Greedy parse with a hash-chained match finder over the last 1023 bytes:
// at each position the longest back-reference of 3 bytes or more (shorter
// ones cost more bits than the literals they replace), else one more byte
// for the pending literal run.
constexpr size_t kMinMatch = 3;
constexpr int kHashBits = 14;
constexpr int kMaxChain = 256;

uint32_t Hash3(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

void FlushLiterals(ZbmBitWriter& writer, const uint8_t* data, size_t from, size_t to) {
  while (from < to) {
    size_t n = to - from;
    if (n > kZbmMaxLength) n = kZbmMaxLength;
    ZbmPutLiteralRun(writer, data + from, n);
    from += n;
  }
}

}  // namespace

std::vector<uint8_t> EncodeZbm(const uint8_t* bmp, size_t size) {
  // The bytes as the stream carries them.
  std::vector<uint8_t> data(bmp, bmp + size);
  for (size_t i = 0; i < size && i < kZbmInvertedBytes; i++) data[i] = static_cast<uint8_t>(~data[i]);

  std::vector<int64_t> head(size_t{1} << kHashBits, -1);
  std::vector<int64_t> previous(size, -1);
  auto insert = [&](size_t at) {
    if (at + kMinMatch > size) return;
    uint32_t h = Hash3(&data[at]);
    previous[at] = head[h];
    head[h] = static_cast<int64_t>(at);
  };

  ZbmBitWriter writer;
  ZbmStartStream(writer);
  size_t literalStart = 0;
  size_t at = 0;
  while (at < size) {
    size_t bestLength = 0;
    size_t bestDistance = 0;
    if (at + kMinMatch <= size) {
      int chain = kMaxChain;
      for (int64_t candidate = head[Hash3(&data[at])]; candidate >= 0 && chain > 0;
           candidate = previous[static_cast<size_t>(candidate)]) {
        size_t distance = at - static_cast<size_t>(candidate);
        if (distance > kZbmMaxDistance) break;
        // Never a distance below the length: the copy stays inside what was
        // already written. Candidates too near to beat the best so far are
        // passed over without counting against the chain (at most 127).
        size_t limit = distance < kZbmMaxLength ? distance : kZbmMaxLength;
        if (limit > size - at) limit = size - at;
        if (limit <= bestLength) continue;
        chain--;
        size_t n = 0;
        while (n < limit && data[static_cast<size_t>(candidate) + n] == data[at + n]) n++;
        if (n > bestLength) {
          bestLength = n;
          bestDistance = distance;
          if (n == kZbmMaxLength) break;
        }
      }
    }
    if (bestLength >= kMinMatch) {
      FlushLiterals(writer, data.data(), literalStart, at);
      ZbmPutBackReference(writer, static_cast<uint32_t>(bestLength), static_cast<uint32_t>(bestDistance));
      for (size_t i = 0; i < bestLength; i++) insert(at + i);
      at += bestLength;
      literalStart = at;
    } else {
      insert(at);
      at++;
    }
  }
  FlushLiterals(writer, data.data(), literalStart, size);
  ZbmPutEnd(writer);
  return WrapZbmStream(writer.bytes, static_cast<uint32_t>(size));
}

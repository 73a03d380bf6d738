// The exhaustive optimal parse and the greedy encoder that the encoder is
// measured against.
#include "support/zbm_reference_parse.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/zbm_format.h"
#include "support/zbm_reference_model.h"

namespace {

// Two separate parses work under the same format limits. The exhaustive one only adds up token
// costs and returns a size, while the greedy one writes its tokens through BitSink as it scans and
// then puts a header in front. Both match only against earlier bytes and never let a length exceed
// its distance.
constexpr size_t kMaxLength = kZbmMaxLength;
constexpr size_t kMaxDistance = kZbmMaxDistance;

// The tokens' bits and the unused first bit, in whole bytes.
size_t BitsToStreamBytes(uint64_t tokenBits) { return static_cast<size_t>((1 + tokenBits + 7) / 8); }

struct BitSink {
  std::vector<uint8_t> bytes;
  uint64_t pending = 0;  // the low `count` bits are not yet in bytes
  int count = 0;
  void Put(uint32_t value, int width) {
    // Written bits may linger above count; the shift and the cast to a byte drop them. Width must
    // stay below 32.
    pending = (pending << width) | (value & ((1u << width) - 1));
    count += width;
    while (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<uint8_t>(pending >> count));
    }
  }
  void Finish() {
    // Left-aligns the rest over zero bits: a waiting 101 becomes 10100000.
    if (count > 0) bytes.push_back(static_cast<uint8_t>(pending << (8 - count)));
    count = 0;
  }
};

}  // namespace

size_t ExhaustiveOptimumStreamBytes(const uint8_t* data, size_t n) {
  const uint64_t kNone = std::numeric_limits<uint64_t>::max();
  // cost[p] is the fewest bits that produce the first p bytes, final once the loop reaches p. One
  // byte costs 16 bits, 24 with the end token, hence 4 stream bytes.
  std::vector<uint64_t> cost(n + 1, kNone);
  cost[0] = 0;
  for (size_t p = 0; p < n; p++) {
    if (cost[p] == kNone) continue;
    size_t room = std::min(kMaxLength, n - p);
    for (size_t k = 1; k <= room; k++) cost[p + k] = std::min(cost[p + k], cost[p] + ZbmLiteralRunBits(k));
    size_t longest = 0;
    for (size_t d = 1; d <= std::min(kMaxDistance, p); d++) {
      // Stopping at d keeps source and target apart, as a block move does not repeat bytes.
      size_t limit = std::min(room, d), m = 0;
      while (m < limit && data[p + m] == data[p - d + m]) m++;
      longest = std::max(longest, m);
    }
    // A prefix of a match is a match too, and the cost ignores distance, so the longest match
    // covers the rest.
    for (size_t len = 1; len <= longest; len++) cost[p + len] = std::min(cost[p + len], cost[p] + kZbmBackReferenceBits);
  }
  return BitsToStreamBytes(cost[n] + kZbmEndTokenBits);
}

std::vector<uint8_t> EncodeZbmGreedy(const uint8_t* bmp, size_t size) {
  const std::vector<uint8_t> data = StreamBytesOf(std::vector<uint8_t>(bmp, bmp + size));
  const size_t n = size;
  std::vector<int32_t> head(65536, -1);
  // A ring of links to the previous position with the same byte pair. Slots are reused after 1024
  // positions, so the walk must stop at kMaxDistance before it meets an overwritten one.
  std::vector<int32_t> prev(1024, -1);
  BitSink sink;
  sink.Put(0, 1);  // the unused first bit
  size_t runStart = 0, p = 0;
  auto flushRun = [&](size_t end) {
    while (runStart < end) {
      // A run of 300 bytes goes out as 127, 127 and 46.
      size_t k = std::min(kMaxLength, end - runStart);
      sink.Put(0, kZbmCopyFlagBits);
      sink.Put(static_cast<uint32_t>(k), kZbmLengthBits);
      for (size_t i = 0; i < k; i++) sink.Put(data[runStart + i], kZbmByteBits);
      runStart += k;
    }
  };
  auto insert = [&](size_t q) {
    if (q + 1 >= n) return;
    uint32_t key = data[q] | (static_cast<uint32_t>(data[q + 1]) << 8);
    prev[q & 1023] = head[key];
    head[key] = static_cast<int32_t>(q);
  };
  while (p < n) {
    size_t room = std::min(kMaxLength, n - p), best = 0, bestDistance = 0;
    if (p + 1 < n) {
      uint32_t key = data[p] | (static_cast<uint32_t>(data[p + 1]) << 8);
      for (int32_t q = head[key]; q >= 0 && p - static_cast<size_t>(q) <= kMaxDistance; q = prev[q & 1023]) {
        size_t d = p - static_cast<size_t>(q);
        size_t limit = std::min(room, d), m = 0;
        if (limit <= best) continue;
        while (m < limit && data[p + m] == data[q + m]) m++;
        // Candidates come nearest first, so a tie keeps the shorter distance.
        if (m > best) {
          best = m;
          bestDistance = d;
        }
      }
    }
    // Two more bytes in an open run cost 16 bits against 18 for a reference; three cost 24.
    if (best >= 3) {
      flushRun(p);
      sink.Put(1, kZbmCopyFlagBits);
      sink.Put(static_cast<uint32_t>(best), kZbmLengthBits);
      sink.Put(static_cast<uint32_t>(bestDistance), kZbmDistanceBits);
      // Covered positions are indexed too, so later matches can start inside this one.
      for (size_t i = 0; i < best; i++) insert(p + i);
      p += best;
      runStart = p;
    } else {
      insert(p);
      p++;
    }
  }
  flushRun(n);
  sink.Put(0, kZbmEndTokenBits);
  sink.Finish();
  std::vector<uint8_t> file(kZbmHeaderSize + sink.bytes.size(), 0);
  memcpy(file.data(), kZbmSignature, kZbmSignatureSize);
  for (int i = 0; i < 4; i++) file[kZbmDecodedSizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
  // One byte holds the offset of 14; the field's others are already zero.
  file[kZbmStreamOffsetAt] = kZbmHeaderSize;
  memcpy(file.data() + kZbmHeaderSize, sink.bytes.data(), sink.bytes.size());
  return file;
}

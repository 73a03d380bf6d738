// The word-at-a-time decoder against the bit-at-a-time reader of the
// benchmarks, on streams of random tokens: literal runs of every length at
// every bit position, back-references near and far, overlapping and of
// length 0, stray bits, streams cut anywhere and output limits anywhere.
// Both must accept the same streams and write the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "support/zbm_reference_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ZbmFastDecoder, AgreesWithTheBitAtATimeReaderOnRandomTokenStreams) {
  std::mt19937 random(2024);
  int accepted = 0, refused = 0;
  for (int trial = 0; trial < 4000; trial++) {
    // Every other stream keeps within what was written and ends properly;
    // the others may break any rule.
    const bool wellFormed = trial % 2 == 0;
    ZbmBitWriter w;
    ZbmStartStream(w, random() & 1u);
    size_t produced = 0;
    int tokens = static_cast<int>(random() % 30);
    for (int i = 0; i < tokens; i++) {
      uint32_t kind = random() % (wellFormed ? 9 : 10);
      if (kind < 4) {
        uint8_t run[kZbmMaxLength];
        size_t length = random() % 3 == 0 ? 1 + random() % 9 : 1 + random() % kZbmMaxLength;
        for (size_t j = 0; j < length; j++) run[j] = static_cast<uint8_t>(random());
        ZbmPutLiteralRun(w, run, length);
        produced += length;
      } else if (kind < 9) {
        uint32_t length = random() % (kZbmMaxLength + 1);
        uint32_t distance = !wellFormed && random() % 4 == 0
                                ? random() % (kZbmMaxDistance + 1)
                                : static_cast<uint32_t>(random() % (std::min<size_t>(produced, kZbmMaxDistance) + 1));
        ZbmPutBackReference(w, length, distance);
        produced += length;
      } else {
        ZbmPutBits(w, random(), 1 + static_cast<int>(random() % 16));
      }
    }
    if (wellFormed || random() % 4 != 0) ZbmPutEnd(w);
    const Bytes& stream = w.bytes;
    size_t cut = !wellFormed && random() % 3 == 0 ? random() % (stream.size() + 1) : stream.size();
    size_t capacity = wellFormed || random() % 2 ? produced + 16 : random() % (produced + 20);

    // The fast decoder reads the stream where it lies in a larger buffer:
    // the bytes after the cut must not count.
    Bytes memory(stream.begin(), stream.begin() + static_cast<long>(cut));
    memory.resize(cut + 16, 0xFF);
    Bytes fast(capacity + 8), slow(capacity + 8);
    for (size_t i = 0; i < fast.size(); i++) fast[i] = slow[i] = static_cast<uint8_t>(i * 7 + 3);
    ZbmDecodeResult r = DecodeZbmStream(memory.data(), memory.data() + cut, fast.data(), fast.data() + capacity);

    Bytes file = WrapZbmStream(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), 0);
    int64_t n = cut == 0 ? -1 : DecodeZbmBitwise(file.data(), file.size(), slow.data(), capacity);

    ASSERT_EQ(r.refusal == nullptr, n >= 0) << "trial " << trial << (r.refusal ? r.refusal : "");
    if (n >= 0) {
      accepted++;
      EXPECT_EQ(r.decodedLength, static_cast<size_t>(n)) << "trial " << trial;
      EXPECT_EQ(fast, slow) << "trial " << trial;
    } else {
      refused++;
    }
  }
  // Both kinds of stream were tried.
  EXPECT_GT(accepted, 1500);
  EXPECT_GT(refused, 500);
}

}  // namespace

// The word-at-a-time decoder against the bit-at-a-time reader of the
// benchmarks, on streams of random tokens: literal runs of every length at
// every bit position, back-references near and far, overlapping and of
// length 0, stray bits, streams cut anywhere and output limits anywhere.
// Both must accept the same streams and write the same bytes, into a buffer
// of any content, with the fixed-size moves (which may use the buffer past
// the output as scratch) and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_stream_builder.h"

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

// Long streams into buffers whose rest is scratch, where the decoder moves
// tokens in blocks of a fixed size away from the ends: runs of tokens of
// one style each (short ones, long ones, back-references overlapping what they
// copy), so that the stores past a token's end meet every kind of token
// that follows. Whatever the stream and whatever the buffer held, the
// decoded bytes match the bit-at-a-time reader's, and the bytes past the
// limit stay.
TEST(ZbmFastDecoder, AgreesWithTheBitAtATimeReaderWithScratchPastTheOutput) {
  struct Style {
    const char* name;
    uint32_t literalMax, referenceMax;  // lengths 1..literalMax, 0..referenceMax
    int overlapPercent;                 // back-references with distance < length
    bool hostile;                       // distances past the output, stray bits, cuts, small limits
  };
  const Style styles[] = {
      {"short tokens", 8, 16, 0, false},
      {"long tokens", kZbmMaxLength, kZbmMaxLength, 0, false},
      {"mixed, some overlapping", kZbmMaxLength, kZbmMaxLength, 20, false},
      {"short, mostly overlapping", 4, 24, 70, false},
      {"hostile", kZbmMaxLength, kZbmMaxLength, 20, true},
  };
  std::mt19937 random(77);
  constexpr size_t kGuard = 64;
  for (const Style& style : styles) {
    int accepted = 0, refused = 0;
    for (int trial = 0; trial < 300; trial++) {
      ZbmBitWriter w;
      ZbmStartStream(w, random() & 1u);
      size_t produced = 0;
      const int tokens = 50 + static_cast<int>(random() % 600);
      for (int i = 0; i < tokens; i++) {
        const uint32_t kind = random() % 20;
        if (kind < 8) {
          uint8_t run[kZbmMaxLength];
          size_t length = 1 + random() % style.literalMax;
          for (size_t j = 0; j < length; j++) run[j] = static_cast<uint8_t>(random());
          ZbmPutLiteralRun(w, run, length);
          produced += length;
        } else if (kind < 19 || !style.hostile) {
          uint32_t length = random() % (style.referenceMax + 1);
          size_t reach = std::min<size_t>(produced, kZbmMaxDistance);
          uint32_t distance;
          if (style.hostile && random() % 10 == 0)
            distance = random() % (kZbmMaxDistance + 1);
          else if (static_cast<int>(random() % 100) < style.overlapPercent)
            distance = static_cast<uint32_t>(random() % (std::min<size_t>(reach, length) + 1));
          else if (reach >= length)
            distance = length + static_cast<uint32_t>(random() % (reach - length + 1));
          else
            distance = static_cast<uint32_t>(reach), length = 0;
          ZbmPutBackReference(w, length, distance);
          produced += length;
        } else {
          ZbmPutBits(w, random(), 1 + static_cast<int>(random() % 16));
        }
      }
      if (!style.hostile || random() % 4 != 0) ZbmPutEnd(w);
      Bytes stream = w.bytes;
      // Bytes after the end token are not read, but let the last tokens lie
      // far from the end of the stream.
      if (random() % 2)
        for (int i = 0; i < 200; i++) stream.push_back(static_cast<uint8_t>(random()));
      size_t cut = style.hostile && random() % 3 == 0 ? random() % (stream.size() + 1) : stream.size();
      size_t limit = !style.hostile || random() % 2 ? produced + random() % 300 : random() % (produced + 20);

      Bytes memory(stream.begin(), stream.begin() + static_cast<long>(cut));
      memory.resize(cut + 16, 0xFF);
      // The fast decoder's buffer holds other bytes than zeros: its output
      // must not depend on them.
      Bytes fast(limit, 0x5C), slow(limit, 0);
      fast.resize(limit + kGuard, 0xA5);
      slow.resize(limit + kGuard, 0xA5);
      ZbmDecodeResult r =
          DecodeZbmStream(memory.data(), memory.data() + cut, fast.data(), fast.data() + limit, ZbmOutputScratch);
      Bytes file = WrapZbmStream(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), 0);
      int64_t n = cut == 0 ? -1 : DecodeZbmBitwise(file.data(), file.size(), slow.data(), limit);

      ASSERT_EQ(r.refusal == nullptr, n >= 0) << style.name << " trial " << trial << (r.refusal ? r.refusal : "");
      if (n >= 0) {
        accepted++;
        EXPECT_EQ(r.decodedLength, static_cast<size_t>(n)) << style.name << " trial " << trial;
        EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + n, slow.begin())) << style.name << " trial " << trial;
        EXPECT_TRUE(std::all_of(fast.begin() + static_cast<long>(limit), fast.end(), [](uint8_t b) { return b == 0xA5; }))
            << style.name << " trial " << trial;
      } else {
        refused++;
        // Refused midway: nothing past the limit is touched.
        EXPECT_TRUE(std::all_of(fast.begin() + static_cast<long>(limit), fast.end(), [](uint8_t b) { return b == 0xA5; }))
            << style.name << " trial " << trial;
      }
    }
    if (style.hostile) {
      EXPECT_GT(refused, 100) << style.name;
      EXPECT_GT(accepted, 30) << style.name;
    } else {
      EXPECT_EQ(refused, 0) << style.name;
    }
  }
}

}  // namespace

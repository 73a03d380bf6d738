// The stream decoder, the header checks and the encoder, on byte buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "support/bmp_builder.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  const char* refusal;
  Bytes out;  // the bytes written
};

// Decodes stream (all of it is stream) into a buffer of limit bytes that
// holds no zeros, so that every zero of the output is the decoder's.
Decoded Decode(const Bytes& stream, size_t limit = 4096) {
  Bytes buffer(limit, 0xA5);
  ZbmDecodeResult r = DecodeZbmStream(stream.data(), stream.data() + stream.size(), buffer.data(),
                                      buffer.data() + buffer.size());
  buffer.resize(r.decodedLength);
  return {r.refusal, buffer};
}

Bytes Finish(ZbmBitWriter& w) { return w.bytes; }


TEST(ZbmStream, ExampleLiteralsThenOverlappingFreeCopy) {
  Decoded d = Decode({0x01, 0x20, 0xA1, 0x41, 0x00, 0x40, 0x00});
  EXPECT_EQ(d.refusal, nullptr);
  EXPECT_EQ(d.out, (Bytes{0x41, 0x42, 0x41, 0x42}));
}

TEST(ZbmStream, BitWriterWritesTheExampleStream) {
  ZbmBitWriter w;
  ZbmStartStream(w);
  const uint8_t ab[] = {0x41, 0x42};
  ZbmPutLiteralRun(w, ab, 2);
  ZbmPutBackReference(w, 2, 2);
  ZbmPutEnd(w);
  EXPECT_EQ(ZbmBitCount(w), 1u + 24u + 18u + 8u);
  EXPECT_EQ(Finish(w), (Bytes{0x01, 0x20, 0xA1, 0x41, 0x00, 0x40, 0x00}));
}

TEST(ZbmStream, EndTokenAloneDecodesToNothingWhateverTheUnusedBit) {
  for (const Bytes& s : {Bytes{0x00, 0x00}, Bytes{0x80, 0x00}}) {
    Decoded d = Decode(s);
    EXPECT_EQ(d.refusal, nullptr);
    EXPECT_TRUE(d.out.empty());
  }
}

TEST(ZbmStream, ZeroLengthReferenceTakesEighteenBitsAndWritesNothing) {
  // If the decoder took any other number of bits for it, the literal after
  // it would come out wrong or the stream would not end. It reads nothing,
  // so a distance past the output written so far (or before any output at
  // all) is no reason to refuse it.
  const uint8_t ab[] = {'A', 'B'}, c[] = {'C'};
  for (size_t before : {0u, 2u}) {
    for (uint32_t distance : {0u, 1u, 2u, 3u, kZbmMaxDistance}) {
      ZbmBitWriter w;
      ZbmStartStream(w);
      if (before) ZbmPutLiteralRun(w, ab, before);
      ZbmPutBackReference(w, 0, distance);
      ZbmPutLiteralRun(w, c, 1);
      ZbmPutEnd(w);
      Decoded d = Decode(Finish(w));
      EXPECT_EQ(d.refusal, nullptr) << before << " " << distance;
      Bytes expected(ab, ab + before);
      expected.push_back('C');
      EXPECT_EQ(d.out, expected) << before << " " << distance;
    }
  }
}

TEST(ZbmStream, OverlappingReferenceIsABlockMoveNotARepeat) {
  // After "ABC", length 6 from distance 2 takes "BC" and then four bytes of
  // the buffer not yet written (zeros, whatever it holds), where a forward byte copy
  // would give "BCBCBC".
  const uint8_t abc[] = {'A', 'B', 'C'};
  ZbmBitWriter w;
  ZbmStartStream(w);
  ZbmPutLiteralRun(w, abc, 3);
  ZbmPutBackReference(w, 6, 2);
  ZbmPutEnd(w);
  Decoded d = Decode(Finish(w));
  EXPECT_EQ(d.refusal, nullptr);
  EXPECT_EQ(d.out, (Bytes{'A', 'B', 'C', 'B', 'C', 0, 0, 0, 0}));

  // Distance 0: zeros, whatever the buffer held there; the buffer past the
  // output is neither read nor written.
  Bytes buffer(16, 0xEE);
  ZbmBitWriter z;
  ZbmStartStream(z);
  ZbmPutLiteralRun(z, abc, 1);
  ZbmPutBackReference(z, 5, 0);
  ZbmPutEnd(z);
  Bytes s = Finish(z);
  ZbmDecodeResult r = DecodeZbmStream(s.data(), s.data() + s.size(), buffer.data(), buffer.data() + buffer.size());
  EXPECT_EQ(r.refusal, nullptr);
  EXPECT_EQ(r.decodedLength, 6u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 7), (Bytes{'A', 0, 0, 0, 0, 0, 0xEE}));
}

TEST(ZbmStream, LiteralRunsOfEveryLengthAtEveryReachableBitPosition) {
  // Tokens are 8 + 8n or 18 bits, so after the unused bit a literal's bytes
  // start at bit positions 1, 3, 5 or 7 within a byte; the prefix of literal
  // runs moves the run across the reader's word boundaries too.
  std::mt19937 random(7);
  for (int references = 0; references < 4; references++) {
    for (size_t prefix = 0; prefix < 9; prefix++) {
      for (uint32_t length = 1; length <= kZbmMaxLength; length++) {
        Bytes expected;
        ZbmBitWriter w;
        ZbmStartStream(w);
        for (int i = 0; i < references; i++) ZbmPutBackReference(w, 0, 0);
        Bytes head(prefix);
        for (uint8_t& b : head) b = static_cast<uint8_t>(random());
        if (prefix) ZbmPutLiteralRun(w, head.data(), prefix);
        Bytes run(length);
        for (uint8_t& b : run) b = static_cast<uint8_t>(random());
        ZbmPutLiteralRun(w, run.data(), length);
        ZbmPutEnd(w);
        expected = head;
        expected.insert(expected.end(), run.begin(), run.end());
        Decoded d = Decode(Finish(w));
        ASSERT_EQ(d.refusal, nullptr) << references << " " << prefix << " " << length;
        ASSERT_EQ(d.out, expected) << references << " " << prefix << " " << length;
      }
    }
  }
}

struct StreamRefusal {
  const char* name;
  Bytes stream;
  size_t limit;
  const char* refusal;
  size_t decodedBefore;  // bytes written before the refusal
};

Bytes Stream(void (*build)(ZbmBitWriter&)) {
  ZbmBitWriter w;
  ZbmStartStream(w);
  build(w);
  return Finish(w);
}

const uint8_t kFive[] = {1, 2, 3, 4, 5};

TEST(ZbmStream, RefusesStreamsThatLeaveTheirBuffers) {
  const StreamRefusal cases[] = {
      {"no stream byte", {}, 64, kZbmStreamPastEnd, 0},
      {"seven bits only", {0x00}, 64, kZbmStreamPastEnd, 0},
      {"literal cut short",
       Stream([](ZbmBitWriter& w) {
         ZbmPutBits(w, 0, 1);
         ZbmPutBits(w, 5, 7);
         ZbmPutBits(w, 0x0102, 16);
       }),
       64, kZbmStreamPastEnd, 0},
      {"no end token", Stream([](ZbmBitWriter& w) { ZbmPutLiteralRun(w, kFive, 5); }), 64, kZbmStreamPastEnd, 5},
      {"distance cut short",
       Stream([](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 5);
         ZbmPutBits(w, 1, 1);
         ZbmPutBits(w, 3, 7);
         ZbmPutBits(w, 1, 2);
       }),
       64, kZbmStreamPastEnd, 5},
      {"distance 1 with no output", Stream([](ZbmBitWriter& w) {
         ZbmPutBackReference(w, 1, 1);
         ZbmPutEnd(w);
       }),
       64, kZbmDistanceTooFar, 0},
      {"distance one past the output", Stream([](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 5);
         ZbmPutBackReference(w, 2, 6);
         ZbmPutEnd(w);
       }),
       64, kZbmDistanceTooFar, 5},
      {"one-byte reference at the farthest distance", Stream([](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 2);
         ZbmPutBackReference(w, 1, 1023);
         ZbmPutEnd(w);
       }),
       64, kZbmDistanceTooFar, 2},
      {"literal past the limit", Stream([](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 5);
         ZbmPutEnd(w);
       }),
       4, kZbmOutputOverflow, 0},
      {"reference past the limit", Stream([](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 3);
         ZbmPutBackReference(w, 3, 3);
         ZbmPutEnd(w);
       }),
       5, kZbmOutputOverflow, 3},
      {"long zero-distance reference past the limit", Stream([](ZbmBitWriter& w) {
         ZbmPutBackReference(w, 127, 0);
         ZbmPutEnd(w);
       }),
       126, kZbmOutputOverflow, 0},
  };
  for (const StreamRefusal& c : cases) {
    Decoded d = Decode(c.stream, c.limit);
    EXPECT_STREQ(d.refusal, c.refusal) << c.name;
    EXPECT_EQ(d.out.size(), c.decodedBefore) << c.name;
  }
}

TEST(ZbmStream, OutputMayFillTheLimitExactly) {
  Decoded literal = Decode(Stream([](ZbmBitWriter& w) {
                             ZbmPutLiteralRun(w, kFive, 5);
                             ZbmPutEnd(w);
                           }),
                           5);
  EXPECT_EQ(literal.refusal, nullptr);
  EXPECT_EQ(literal.out, (Bytes{1, 2, 3, 4, 5}));
  Decoded reference = Decode(Stream([](ZbmBitWriter& w) {
                               ZbmPutLiteralRun(w, kFive, 3);
                               ZbmPutBackReference(w, 3, 3);
                               ZbmPutEnd(w);
                             }),
                             6);
  EXPECT_EQ(reference.refusal, nullptr);
  EXPECT_EQ(reference.out, (Bytes{1, 2, 3, 1, 2, 3}));
}

TEST(ZbmStream, NeverReadsTheBytesAfterTheStreamEnd) {
  // The end token's last bits lie in the seventh byte. With the stream ending
  // one byte earlier, the 00 that follows in memory must not complete it.
  Bytes memory = {0x01, 0x20, 0xA1, 0x41, 0x00, 0x40, 0x00, 0x00, 0x00};
  Bytes out(16, 0);
  ZbmDecodeResult r = DecodeZbmStream(memory.data(), memory.data() + 6, out.data(), out.data() + out.size());
  EXPECT_STREQ(r.refusal, kZbmStreamPastEnd);
  r = DecodeZbmStream(memory.data(), memory.data() + 7, out.data(), out.data() + out.size());
  EXPECT_EQ(r.refusal, nullptr);
  EXPECT_EQ(r.decodedLength, 4u);
}

// Tokens that the decoder moves in blocks of a fixed size when the buffer
// past the output is its scratch: what those moves store past the end of a
// token must never show in the output, not even to an overlapping
// back-reference (whose bytes past the output are zeros), and nothing is
// stored past the limit. Each case's tokens are followed by
// 254 bytes of literal runs (or, after an end token, by as many bytes that
// are not read), so that they lie far from the ends of both buffers.
Bytes Ramp(size_t n, uint8_t step) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(1 + i * step);
  return b;
}

TEST(ZbmStream, FixedSizeMovesLeaveNothingPastTheirTokens) {
  const Bytes forty = Ramp(40, 3), full = Ramp(127, 5), tail = Ramp(254, 7);
  struct Case {
    const char* name;
    void (*tokens)(ZbmBitWriter&);
    Bytes expected;          // the output of the case's tokens, before the tail
    bool ended;              // the tokens end the stream themselves
    const char* refusal;
  };
  const Case cases[] = {
      {"one-byte literal, then a reference overlapping it",
       [](ZbmBitWriter& w) {
         const uint8_t seven[] = {7};
         ZbmPutLiteralRun(w, seven, 1);
         ZbmPutBackReference(w, 20, 1);
       },
       [] {
         Bytes e(21, 0);
         e[0] = e[1] = 7;
         return e;
       }(),
       false, nullptr},
      {"distance 0 after a literal",
       [](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 3);
         ZbmPutBackReference(w, 10, 0);
       },
       [] {
         Bytes e(13, 0);
         e[0] = 1, e[1] = 2, e[2] = 3;
         return e;
       }(),
       false, nullptr},
      {"short reference, then one overlapping it",
       [](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 5);
         ZbmPutBackReference(w, 3, 5);
         ZbmPutBackReference(w, 40, 2);
       },
       [] {
         Bytes e = {1, 2, 3, 4, 5, 1, 2, 3, 2, 3};
         e.resize(48, 0);
         return e;
       }(),
       false, nullptr},
      {"long reference, then one overlapping it by half",
       [](ZbmBitWriter& w) {
         const Bytes run = Ramp(40, 3);
         ZbmPutLiteralRun(w, run.data(), run.size());
         ZbmPutBackReference(w, 40, 40);
         ZbmPutBackReference(w, 127, 64);
       },
       [&] {
         Bytes e = forty;
         e.insert(e.end(), forty.begin(), forty.end());
         e.insert(e.end(), e.begin() + 16, e.end());
         e.resize(80 + 127, 0);
         return e;
       }(),
       false, nullptr},
      {"longest literal and longest reference",
       [](ZbmBitWriter& w) {
         const Bytes run = Ramp(127, 5);
         ZbmPutLiteralRun(w, run.data(), run.size());
         ZbmPutBackReference(w, 127, 127);
         ZbmPutBackReference(w, 9, 200);
       },
       [&] {
         Bytes e = full;
         e.insert(e.end(), full.begin(), full.end());
         e.insert(e.end(), e.begin() + 54, e.begin() + 63);
         return e;
       }(),
       false, nullptr},
      {"zero-length reference reaching before the output",
       [](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 1);
         ZbmPutBackReference(w, 0, kZbmMaxDistance);
       },
       Bytes{1}, false, nullptr},
      {"end token right after a short literal",
       [](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 2);
         ZbmPutEnd(w);
       },
       Bytes{1, 2}, true, nullptr},
      {"reference before the output",
       [](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, kFive, 2);
         ZbmPutBackReference(w, 2, 3);
       },
       Bytes{1, 2}, false, kZbmDistanceTooFar},
  };
  constexpr size_t kLimit = 1024, kGuard = 64;
  for (const Case& c : cases) {
    ZbmBitWriter w;
    ZbmStartStream(w);
    c.tokens(w);
    Bytes expected = c.expected;
    if (c.ended) {
      for (size_t i = 0; i < tail.size(); i++) ZbmPutBits(w, tail[i], 8);
    } else {
      ZbmPutLiteralRun(w, tail.data(), 127);
      ZbmPutLiteralRun(w, tail.data() + 127, 127);
      ZbmPutEnd(w);
      if (c.refusal == nullptr) expected.insert(expected.end(), tail.begin(), tail.end());
    }
    const Bytes& stream = w.bytes;
    for (ZbmOutputContents contents : {ZbmOutputScratch, ZbmOutputExact}) {
      // Not zeros: the output must not depend on what the buffer held.
      Bytes buffer(kLimit, 0x5C);
      buffer.resize(kLimit + kGuard, 0xA5);  // past the limit: must stay as it is
      ZbmDecodeResult r = DecodeZbmStream(stream.data(), stream.data() + stream.size(), buffer.data(),
                                          buffer.data() + kLimit, contents);
      EXPECT_EQ(r.refusal, c.refusal) << c.name << " " << contents;
      EXPECT_EQ(r.decodedLength, expected.size()) << c.name << " " << contents;
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected)
          << c.name << " " << contents;
      // Scratch lets the moves store past the output, but never past the
      // limit; exact stores nothing past the output.
      const size_t untouchedFrom = contents == ZbmOutputExact ? expected.size() : kLimit;
      for (size_t i = untouchedFrom; i < kLimit; i++) ASSERT_EQ(buffer[i], 0x5C) << c.name << " at " << i;
      for (size_t i = kLimit; i < kLimit + kGuard; i++) ASSERT_EQ(buffer[i], 0xA5) << c.name << " at " << i;
    }
  }
}

// A back-reference as the decoder must give it: a block move of length
// bytes from distance bytes back, whose bytes past the output written so
// far are zeros.
void AppendBlockMove(Bytes& out, size_t length, size_t distance) {
  const size_t from = out.size() - distance;
  for (size_t i = 0; i < length; i++) out.push_back(i < distance ? out[from + i] : 0);
}

// Back-references of every length class the fast moves tell apart (up to
// 8, 16, 32 and more bytes) at distances equal to their length, one above
// and one below it (overlapping), and at the smallest distances, where a
// move of 8 or 16 bytes would otherwise reach past the output. Each one
// comes after 200 bytes of literals, so that the fast moves take it, and
// is read back at once by a reference to its last bytes.
TEST(ZbmStream, ShortAndLongReferencesAtTheirLengthClassEdges) {
  const Bytes head = Ramp(200, 11), tail = Ramp(254, 7);
  const size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 96, 126, 127};
  for (size_t length : lengths) {
    const size_t distances[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, length - 1, length, length + 1, 200};
    for (size_t distance : distances) {
      if (distance == 0 || distance > head.size()) continue;
      ZbmBitWriter w;
      ZbmStartStream(w);
      ZbmPutLiteralRun(w, head.data(), 100);
      ZbmPutLiteralRun(w, head.data() + 100, 100);
      ZbmPutBackReference(w, static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
      const size_t again = length < 8 ? length : 8;
      ZbmPutBackReference(w, static_cast<uint32_t>(again), static_cast<uint32_t>(again));
      ZbmPutLiteralRun(w, tail.data(), 127);
      ZbmPutLiteralRun(w, tail.data() + 127, 127);
      ZbmPutEnd(w);
      Bytes expected = head;
      AppendBlockMove(expected, length, distance);
      AppendBlockMove(expected, again, again);
      expected.insert(expected.end(), tail.begin(), tail.end());
      for (ZbmOutputContents contents : {ZbmOutputScratch, ZbmOutputExact}) {
        Bytes buffer(2048, 0x5C);  // not zeros: what the buffer held must not show
        ZbmDecodeResult r = DecodeZbmStream(w.bytes.data(), w.bytes.data() + w.bytes.size(), buffer.data(),
                                            buffer.data() + buffer.size(), contents);
        ASSERT_EQ(r.refusal, nullptr) << length << " from " << distance;
        ASSERT_EQ(r.decodedLength, expected.size()) << length << " from " << distance;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected)
            << length << " from " << distance << " " << contents;
      }
    }
  }
}

// The same tokens wherever the fast moves stop: the output limit and the
// bytes after the stream's end token move the point where the decoder
// turns to the checked tokens across every token, and the first tokens
// reach back as far as the output goes (8 bytes written, then 9).
TEST(ZbmStream, SameOutputWhereverTheFastMovesStop) {
  const Bytes run = Ramp(127, 13);
  ZbmBitWriter w;
  ZbmStartStream(w);
  ZbmPutLiteralRun(w, run.data(), 8);
  ZbmPutBackReference(w, 8, 8);   // 8 bytes written, reaching back to the start
  ZbmPutBackReference(w, 3, 16);  // 16 written
  ZbmPutBackReference(w, 5, 2);   // overlapping
  ZbmPutLiteralRun(w, run.data(), 127);
  ZbmPutBackReference(w, 4, 4);
  ZbmPutBackReference(w, 16, 17);
  ZbmPutBackReference(w, 33, 33);
  ZbmPutLiteralRun(w, run.data() + 1, 65);
  ZbmPutBackReference(w, 127, 127);
  ZbmPutBackReference(w, 7, 1);
  ZbmPutLiteralRun(w, run.data() + 2, 9);
  ZbmPutBackReference(w, 9, 9);
  ZbmPutEnd(w);
  Bytes expected(run.begin(), run.begin() + 8);
  AppendBlockMove(expected, 8, 8);
  AppendBlockMove(expected, 3, 16);
  AppendBlockMove(expected, 5, 2);
  expected.insert(expected.end(), run.begin(), run.end());
  AppendBlockMove(expected, 4, 4);
  AppendBlockMove(expected, 16, 17);
  AppendBlockMove(expected, 33, 33);
  expected.insert(expected.end(), run.begin() + 1, run.begin() + 66);
  AppendBlockMove(expected, 127, 127);
  AppendBlockMove(expected, 7, 1);
  expected.insert(expected.end(), run.begin() + 2, run.begin() + 11);
  AppendBlockMove(expected, 9, 9);

  for (size_t padding : {size_t{0}, size_t{64}, size_t{200}}) {
    Bytes stream = w.bytes;
    stream.resize(stream.size() + padding, 0xFF);  // never read as tokens
    for (size_t limit = expected.size(); limit <= expected.size() + 200; limit++) {
      Bytes buffer(limit, 0x5C);
      ZbmDecodeResult r = DecodeZbmStream(stream.data(), stream.data() + stream.size(), buffer.data(),
                                          buffer.data() + limit, ZbmOutputScratch);
      ASSERT_EQ(r.refusal, nullptr) << padding << " " << limit;
      ASSERT_EQ(r.decodedLength, expected.size()) << padding << " " << limit;
      ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected)
          << padding << " " << limit;
    }
  }
}

// --- the header ---

Bytes Header(uint32_t decodedSize, uint32_t streamOffset, size_t size) {
  Bytes file = WrapZbmStream({}, decodedSize);
  WriteLe32(file.data() + kZbmStreamOffsetAt, streamOffset);
  file.resize(size, 0);
  return file;
}

TEST(ZbmHeaderCheck, RefusesShortFilesOtherSignaturesAndOffsetsOutsideTheFile) {
  struct Case {
    const char* name;
    Bytes file;
    const char* refusal;
  };
  Bytes bmp = MakeBmp(PlainBmpSpec(2, 2, 24));
  Bytes almost = Header(100, 14, 16);
  almost[5] = 0x01;
  const Case cases[] = {
      {"empty", {}, kZbmShortFile},
      {"first signature byte", Bytes(kZbmSignature, kZbmSignature + 1), kZbmShortFile},
      {"five signature bytes", Bytes(kZbmSignature, kZbmSignature + 5), kZbmShortFile},
      {"five other bytes", {'h', 'e', 'l', 'l', 'o'}, kZbmHeaderIdError},
      {"signature prefix, then another byte", {0x61, 0x6D, 0x70, 0x5F, 0x02}, kZbmHeaderIdError},
      {"one other byte", {0x62}, kZbmHeaderIdError},
      {"signature only", Bytes(kZbmSignature, kZbmSignature + 6), kZbmShortFile},
      {"thirteen bytes", Header(100, 14, 13), kZbmShortFile},
      {"plain BMP", bmp, kZbmHeaderIdError},
      {"last signature byte differs", almost, kZbmHeaderIdError},
      {"header alone", Header(100, 14, 14), kZbmOffsetOutsideFile},
      {"offset at the end", Header(100, 20, 20), kZbmOffsetOutsideFile},
      {"offset far out", Header(100, 0xFFFFFFFFu, 20), kZbmOffsetOutsideFile},
      {"offset on the last byte", Header(100, 19, 20), nullptr},
      {"offset inside the header", Header(100, 3, 20), nullptr},
  };
  for (const Case& c : cases) {
    ZbmHeader h{};
    EXPECT_STREQ(CheckZbmHeader(c.file.data(), c.file.size(), &h), c.refusal) << c.name;
  }
  ZbmHeader h{};
  Bytes file = Header(0x12345678u, 19, 20);
  ASSERT_EQ(CheckZbmHeader(file.data(), file.size(), &h), nullptr);
  EXPECT_EQ(h.decodedSize, 0x12345678u);
  EXPECT_EQ(h.streamOffset, 19u);
}

TEST(ZbmOutputBuffer, DeclaredSizePlusTenInSixtyFourBitsNeverBelowTheInvertedBytes) {
  const size_t big = size_t{1} << 40;  // the stream could give far more than declared
  EXPECT_EQ(ZbmOutputCapacity({0xFFFFFFFFu, 14}, big), 0xFFFFFFFFull + 10);
  EXPECT_EQ(ZbmOutputCapacity({0xFFFFFFF7u, 14}, big), 0x100000001ull);
  EXPECT_EQ(ZbmOutputCapacity({1000, 14}, big), 1010u);
  EXPECT_EQ(ZbmOutputCapacity({90, 14}, big), 100u);
  EXPECT_EQ(ZbmOutputCapacity({0, 14}, big), 100u);
  EXPECT_EQ(ZbmOutputLimit({0, 14}, 100), 10u);
  EXPECT_EQ(ZbmOutputLimit({95, 14}, 105), 105u);
  EXPECT_EQ(ZbmOutputLimit({0xFFFFFFFFu, 14}, 700), 700u);
}

TEST(ZbmOutputBuffer, CappedAtWhatTheStreamCanGiveButNeverBelowIt) {
  // The most productive stream: back-references of 127 bytes, 18 bits each.
  for (uint32_t count = 0; count <= 60; count++) {
    ZbmBitWriter w;
    ZbmStartStream(w);
    for (uint32_t i = 0; i < count; i++) ZbmPutBackReference(w, 127, 0);
    ZbmPutEnd(w);
    Bytes file = WrapZbmStream(w.bytes, 0xFFFFFFFFu);
    ZbmHeader h{};
    ASSERT_EQ(CheckZbmHeader(file.data(), file.size(), &h), nullptr);
    uint64_t capacity = ZbmOutputCapacity(h, file.size());
    uint64_t produced = 127ull * count;
    EXPECT_GE(capacity, produced) << count;
    EXPECT_LE(capacity, produced + 3 * 127 + 100) << count;  // a small file allocates little

    Bytes out(static_cast<size_t>(capacity), 0);
    uint64_t limit = ZbmOutputLimit(h, capacity);
    ZbmDecodeResult r = DecodeZbmStream(file.data() + h.streamOffset, file.data() + file.size(), out.data(),
                                        out.data() + limit);
    EXPECT_EQ(r.refusal, nullptr) << count;
    EXPECT_EQ(r.decodedLength, produced) << count;
  }
}

// --- the encoder ---

Bytes Pattern(size_t size, size_t period) {
  Bytes b(size);
  for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>((i % period) * 37 + 5);
  return b;
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(size);
  for (uint8_t& x : b) x = static_cast<uint8_t>(random());
  return b;
}

// Encodes, checks the header and every token, decodes into a buffer sized
// as the reader sizes it, and compares.
void RoundTrip(const std::string& name, const Bytes& original) {
  Bytes file = EncodeZbm(original.data(), original.size());
  ZbmHeader h{};
  ASSERT_EQ(CheckZbmHeader(file.data(), file.size(), &h), nullptr) << name;
  EXPECT_EQ(h.decodedSize, original.size()) << name;
  EXPECT_EQ(h.streamOffset, kZbmHeaderSize) << name;

  std::vector<ZbmToken> tokens;
  Bytes stream(file.begin() + kZbmHeaderSize, file.end());
  ASSERT_TRUE(WalkZbmTokens(stream.data(), stream.size(), &tokens)) << name;
  size_t position = 0;
  for (const ZbmToken& t : tokens) {
    if (t.copy) {
      // Two bytes by reference (18 bits) beat two literal bytes between two
      // references (24 bits); one byte never does (16 bits as a literal).
      EXPECT_GE(t.length, 2u) << name;
      EXPECT_GE(t.distance, t.length) << name << " at " << position;
      EXPECT_LE(t.distance, position) << name << " at " << position;
    }
    position += t.length;
  }
  EXPECT_EQ(position, original.size()) << name;
  EXPECT_LE(stream.size(), (8 * original.size() + 8 * (original.size() / 127 + 1) + 9 + 7) / 8) << name;

  uint64_t capacity = ZbmOutputCapacity(h, file.size());
  Bytes out(static_cast<size_t>(capacity), 0);
  ZbmDecodeResult r = DecodeZbmStream(file.data() + h.streamOffset, file.data() + file.size(), out.data(),
                                      out.data() + ZbmOutputLimit(h, capacity));
  ASSERT_EQ(r.refusal, nullptr) << name;
  ASSERT_EQ(r.decodedLength, original.size()) << name;
  for (size_t i = 0; i < kZbmInvertedBytes; i++) out[i] = static_cast<uint8_t>(~out[i]);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin())) << name;
}

TEST(ZbmEncoder, RoundTripsBmpImagesOfEveryDepth) {
  for (uint16_t bits : {1, 2, 4, 8, 16, 24, 32}) {
    for (int32_t width : {1, 3, 9, 17, 64, 333}) {
      for (int32_t height : {1, 2, 31}) {
        BmpSpec bmpSpec = PlainBmpSpec(width, height, bits);
        if (bits == 16 && width == 17) {
          bmpSpec.compression = BI_BITFIELDS;
          bmpSpec.masks = {0xF800, 0x07E0, 0x001F};
        }
        RoundTrip(std::to_string(bits) + "bpp " + std::to_string(width) + "x" + std::to_string(height),
                  MakeBmp(bmpSpec));
      }
    }
  }
}

Bytes Twice(Bytes b) {
  b.insert(b.end(), b.begin(), b.end());
  return b;
}

TEST(ZbmEncoder, RoundTripsByteSequences) {
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"99 bytes", Pattern(99, 3)},
      {"100 bytes", Pattern(100, 3)},
      {"101 bytes", Pattern(101, 3)},
      {"noise", Noise(5000, 1)},
      {"flat", Bytes(100000, 0x42)},
      {"noise repeated 1023 back (the farthest distance)", Twice(Noise(1023, 3))},
      {"noise repeated 1024 back (too far)", Twice(Noise(1024, 4))},
  };
  // Repeating periods around the length limits.
  for (size_t period : {1, 2, 3, 4, 126, 127, 128, 200, 1023})
    cases.push_back({"period " + std::to_string(period), Pattern(3000, period)});
  for (const Case& c : cases) RoundTrip(c.name, c.bytes);
}

TEST(ZbmEncoder, UsesBackReferencesOnRepetitiveImages) {
  Bytes flat(100000, 0x42);
  EXPECT_LT(EncodeZbm(flat.data(), flat.size()).size(), 100000u * 18 / 8 / 127 + 200);
  // Noise repeated five times 900 bytes apart: literals for the first copy
  // (and for the 100 bytes that travel inverted, so do not match), then
  // back-references.
  Bytes noise = Noise(900, 5), copies;
  for (int i = 0; i < 5; i++) copies.insert(copies.end(), noise.begin(), noise.end());
  Bytes file = EncodeZbm(copies.data(), copies.size());
  EXPECT_LT(file.size(), 1000u + 1000u / 127 + 1 + (3600u / 127 + 1) * 18 / 8 + 20);
}

}  // namespace

// --- a stream decoded a part at a time ---

namespace {

// Each picture's stream as it is, with a limit that it passes (more
// output than that, found parts after the first), cut inside a later token,
// and with bytes after its end token, which are never read.
struct StreamCase {
  std::string name;
  Bytes stream;
  size_t limit;
};
std::vector<StreamCase> StreamCases(std::initializer_list<Bytes> pictures) {
  std::vector<StreamCase> cases;
  for (const Bytes& data : pictures) {
    Bytes file = EncodeZbm(data.data(), data.size());
    Bytes stream(file.begin() + kZbmHeaderSize, file.end());
    const std::string size = std::to_string(data.size());
    cases.push_back({"whole " + size, stream, data.size() + kZbmOutputSlack});
    cases.push_back({"limit " + size, stream, data.size() / 2 + 3});
    cases.push_back({"cut " + size, Bytes(stream.begin(), stream.begin() + stream.size() * 2 / 3),
                     data.size() + kZbmOutputSlack});
    Bytes trailing = stream;
    trailing.insert(trailing.end(), 300, 0xFF);
    cases.push_back({"trailing " + size, trailing, data.size() + kZbmOutputSlack});
  }
  return cases;
}

// Decodes stream a part at a time into a block of part bytes, keeping the
// last kZbmMaxDistance bytes of the output in front of each part, as the
// converter does; gives what the whole decoder gives into limit bytes.
Decoded DecodeInParts(const Bytes& stream, size_t limit, size_t part) {
  Bytes block(part, 0xA5);
  Bytes all;
  ZbmStreamCursor cursor = ZbmStreamStart(stream.data());
  size_t base = 0, held = 0;  // the output's bytes before block[0], and those in it
  for (;;) {
    const size_t room = limit - base;
    uint8_t* end = block.data() + std::min(part, room);
    ZbmPartResult r = DecodeZbmPart(&cursor, stream.data() + stream.size(), block.data(), block.data() + held, end,
                                    nullptr);
    if (r.out != nullptr) all.insert(all.end(), block.data() + held, r.out);
    if (r.refusal != nullptr) return {r.refusal, all};
    if (r.ended) return {nullptr, all};
    if (room <= part) return {kZbmOutputOverflow, all};
    const size_t reached = static_cast<size_t>(r.out - block.data());
    held = std::min<size_t>(kZbmMaxDistance, base + reached);
    memmove(block.data(), r.out - held, held);
    base += reached - held;
  }
}

}  // namespace

TEST(ZbmStreamParts, GiveTheWholeStreamsBytesAndRefusals) {
  const std::vector<StreamCase> cases = StreamCases(
      {Noise(9000, 5), Pattern(20000, 3), Pattern(20000, 700), Twice(Noise(1023, 6)), Bytes(30000, 0x42)});
  for (const StreamCase& c : cases) {
    const Decoded whole = Decode(c.stream, c.limit);
    for (size_t part : {size_t{kZbmMaxDistance + kZbmMaxLength + 1}, size_t{1500}, size_t{4096}}) {
      const Decoded parts = DecodeInParts(c.stream, c.limit, part);
      EXPECT_EQ(parts.refusal, whole.refusal) << c.name << " in parts of " << part;
      if (whole.refusal == nullptr) {
        EXPECT_TRUE(parts.out == whole.out) << c.name << " in parts of " << part;
      }
    }
  }
}

// --- input that comes a piece at a time ---

namespace {

// Decodes stream as DecodeInParts does, with the stream itself handed over
// `piece` bytes at a time into an input buffer that keeps only the bytes of
// the token the last call stopped before, as a loader fed by its host does.
Decoded DecodeInPieces(const Bytes& stream, size_t limit, size_t part, size_t piece) {
  Bytes block(part, 0xA5);
  Bytes all;
  Bytes input;
  size_t fed = 0;  // bytes of the stream handed over so far
  ZbmStreamCursor cursor = {nullptr, 0};
  size_t at = 0;  // the cursor's byte in input
  unsigned bit = ZbmStreamStart(stream.data()).bit;
  size_t base = 0, held = 0;
  for (;;) {
    // The kept bytes first, then the next piece, in a fresh buffer, so
    // that nothing can lean on where the bytes were before.
    const size_t take = std::min(piece, stream.size() - fed);
    Bytes next(input.begin() + static_cast<ptrdiff_t>(at), input.end());
    next.insert(next.end(), stream.begin() + static_cast<ptrdiff_t>(fed),
                stream.begin() + static_cast<ptrdiff_t>(fed + take));
    fed += take;
    input.swap(next);
    const bool last = fed == stream.size();
    cursor = {input.data(), bit};
    for (;;) {
      const size_t room = limit - base;
      uint8_t* end = block.data() + std::min(part, room);
      ZbmPieceResult r =
          DecodeZbmPiece(&cursor, input.data() + input.size(), last, block.data(), block.data() + held, end);
      all.insert(all.end(), block.data() + held, r.out);
      if (r.refusal != nullptr) return {r.refusal, all};
      if (r.ended) return {nullptr, all};
      const size_t reached = static_cast<size_t>(r.out - block.data());
      held = std::min<size_t>(kZbmMaxDistance, base + reached);
      memmove(block.data(), r.out - held, held);
      base += reached - held;
      if (r.inputWanted) {
        EXPECT_FALSE(last);
        EXPECT_LT(input.size() - static_cast<size_t>(cursor.in - input.data()), kZbmLongestToken);
        break;
      }
      if (room <= part) return {kZbmOutputOverflow, all};
    }
    at = static_cast<size_t>(cursor.in - input.data());
    bit = cursor.bit;
  }
}

}  // namespace

TEST(ZbmStreamPieces, GiveTheWholeStreamsBytesAndRefusalsForEveryPieceSize) {
  const std::vector<StreamCase> cases =
      StreamCases({Noise(5000, 7), Pattern(9000, 3), Twice(Noise(1023, 8)), Bytes(20000, 0x42)});
  for (const StreamCase& c : cases) {
    const Decoded whole = Decode(c.stream, c.limit);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{128}, size_t{129}, size_t{1000}, c.stream.size()}) {
      const Decoded pieces = DecodeInPieces(c.stream, c.limit, 4096, piece);
      EXPECT_EQ(pieces.refusal, whole.refusal) << c.name << " in pieces of " << piece;
      if (whole.refusal == nullptr) {
        EXPECT_TRUE(pieces.out == whole.out) << c.name << " in pieces of " << piece;
      }
    }
  }
}

// The encoder's parse is the smallest that the format allows: its size
// equals the exhaustive optimum on small inputs, it never loses to the
// greedy parse, and every stream it writes decodes back, through the
// decoder and through the bit-at-a-time reader, to the input. The quick
// parse (--fast) decodes back the same way, with the same kinds of tokens,
// and stays within 1.5 % of the optimum on the benchmark pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "support/bench_images.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_reference_parse.h"
#include "support/zbm_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Inverted100(Bytes b) {
  for (size_t i = 0; i < b.size() && i < kZbmInvertedBytes; i++) b[i] = static_cast<uint8_t>(~b[i]);
  return b;
}

using Encoder = std::function<std::vector<uint8_t>(const uint8_t*, size_t)>;

// Encodes input and checks the file: header, both decoders, the tokens.
// Returns the file.
Bytes EncodeAndCheck(const std::string& name, const Bytes& input, Encoder encode = EncodeZbm) {
  Bytes file = encode(input.data(), input.size());
  ZbmHeader header;
  EXPECT_EQ(CheckZbmHeader(file.data(), file.size(), &header), nullptr) << name;
  EXPECT_EQ(header.decodedSize, input.size()) << name;
  EXPECT_EQ(header.streamOffset, kZbmHeaderSize) << name;
  Bytes carried = Inverted100(input);

  Bytes out(input.size() + kZbmOutputSlack, 0);
  ZbmDecodeResult r = DecodeZbmStream(file.data() + kZbmHeaderSize, file.data() + file.size(), out.data(),
                                      out.data() + out.size());
  EXPECT_EQ(r.refusal, nullptr) << name;
  EXPECT_EQ(r.decodedLength, input.size()) << name;
  EXPECT_TRUE(std::equal(carried.begin(), carried.end(), out.begin())) << name << ": decoder";

  Bytes slow(input.size() + kZbmOutputSlack, 0);
  int64_t n = DecodeZbmBitwise(file.data(), file.size(), slow.data(), slow.size());
  EXPECT_EQ(n, static_cast<int64_t>(input.size())) << name;
  EXPECT_TRUE(std::equal(carried.begin(), carried.end(), slow.begin())) << name << ": bit-at-a-time reader";

  // Tokens that any decoder reads the same way: a back-reference never
  // reaches below its own length or before the start, and has a length;
  // and the stream ends exactly with its end token.
  std::vector<ZbmToken> tokens;
  EXPECT_TRUE(WalkZbmTokens(file.data() + kZbmHeaderSize, file.size() - kZbmHeaderSize, &tokens)) << name;
  size_t written = 0;
  for (const ZbmToken& t : tokens) {
    if (t.copy) {
      EXPECT_GE(t.length, 1u) << name;
      EXPECT_GE(t.distance, t.length) << name << " at " << written;
      EXPECT_LE(t.distance, written) << name << " at " << written;
    }
    written += t.length;
  }
  return file;
}

size_t OptimumFileSize(const Bytes& input) {
  Bytes carried = Inverted100(input);
  return kZbmHeaderSize + ExhaustiveOptimumStreamBytes(carried.data(), carried.size());
}

Bytes Noise(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(random() % static_cast<uint32_t>(alphabet));
  return b;
}

Bytes Periodic(size_t n, size_t period) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(0x30 + (i % period) * 7);
  return b;
}

// Runs of one byte, of the given lengths, alternating between two values.
Bytes Runs(std::initializer_list<size_t> lengths) {
  Bytes b;
  uint8_t value = 0x11;
  for (size_t n : lengths) {
    b.insert(b.end(), n, value);
    value = static_cast<uint8_t>(value ^ 0x5A);
  }
  return b;
}

// Spans of 24-bit colours, as rows of flat graphics carry them: each a
// random length of one colour from a small palette (greys among them, a
// run of one byte value), so that earlier spans of a colour are often
// shorter or longer than the current one.
Bytes ColourSpans(size_t n, uint32_t seed) {
  static const uint8_t palette[][3] = {{240, 240, 240}, {32, 32, 32}, {36, 144, 216}, {216, 36, 36}, {36, 37, 36}};
  std::mt19937 random(seed);
  Bytes b;
  while (b.size() < n) {
    const uint8_t* colour = palette[random() % 5];
    size_t pixels = 1 + random() % (random() % 2 ? 12 : 160);
    for (size_t i = 0; i < pixels; i++) b.insert(b.end(), colour, colour + 3);
  }
  b.resize(n);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct Case {
  std::string name;
  Bytes input;
};

// Small inputs of every kind the parses meet: noise, runs and periods
// around the format's limits, colour spans, small pictures, mixtures.
std::vector<Case> SmallCases() {
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {7}},
      {"two equal bytes", {7, 7}},
      {"three equal bytes", {7, 7, 7}},
      {"noise", Noise(700, 1)},
      {"two-letter noise", Noise(900, 2, 2)},
      {"four-letter noise", Noise(900, 3, 4)},
      // A copy 1023 back is the farthest; 1024 back is out of reach.
      {"noise twice, 1023 apart", Concat({Noise(1023, 4), Noise(300, 4)})},
      {"noise twice, 1024 apart", Concat({Noise(1024, 5), Noise(300, 5)})},
      // The longest run and reference are 127: runs around that and its
      // multiples, and lengths that only a distance at least as long serves.
      {"run of 127", Runs({127})},
      {"run of 128", Runs({128})},
      {"run of 255", Runs({255})},
      {"run of 1500", Runs({1500})},
      {"short runs", Runs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2, 2, 3, 3, 1, 1})},
      {"runs around the limits", Runs({126, 1, 127, 2, 128, 3, 254, 4, 255, 5})},
      {"a run, a gap, the run again", Runs({40, 3, 40, 1, 40, 200, 40})},
      {"literal runs of 127 and 128 between copies",
       Concat({Noise(64, 6), Noise(127, 7), Noise(64, 6), Noise(128, 8), Noise(64, 6)})},
  };
  for (size_t period : {2, 3, 4, 5, 6, 7, 63, 64, 126, 127, 128, 129, 300})
    cases.push_back({"period " + std::to_string(period), Periodic(1200, period)});
  for (uint32_t seed = 1; seed <= 12; seed++)
    cases.push_back({"colour spans seed " + std::to_string(seed), ColourSpans(3000, seed)});
  // Small pictures of the three kinds the benchmarks use.
  const BenchPicture kinds[] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8};
  const char* kindNames[] = {"photo", "flat", "8-bit"};
  for (int k = 0; k < 3; k++)
    for (int side : {5, 12, 23})
      for (uint32_t seed : {1u, 2u})
        cases.push_back({std::string(kindNames[k]) + " " + std::to_string(side) + " seed " + std::to_string(seed),
                         MakeBenchBmp(kinds[k], side, side * 2 / 3 + 1, seed)});
  // Random mixtures: noise, copies from near and far, runs.
  std::mt19937 random(11);
  for (int i = 0; i < 40; i++) {
    Bytes b;
    while (b.size() < 1500) {
      uint32_t what = random() % 4;
      if (what == 0 || b.size() < 8) {
        Bytes n = Noise(1 + random() % 40, random(), 1 + random() % 6);
        b.insert(b.end(), n.begin(), n.end());
      } else if (what == 1) {
        b.insert(b.end(), 1 + random() % 150, static_cast<uint8_t>(random() % 3));
      } else {
        size_t d = 1 + random() % std::min<size_t>(b.size(), 1100), len = 1 + random() % 140;
        for (size_t j = 0; j < len; j++) b.push_back(b[b.size() - d]);
      }
    }
    cases.push_back({"mixture " + std::to_string(i), b});
  }

  return cases;
}

TEST(ZbmOptimalEncoder, SizeEqualsTheExhaustiveOptimum) {
  const std::vector<Case> cases = SmallCases();
  for (const Case& c : cases) {
    Bytes file = EncodeAndCheck(c.name, c.input);
    EXPECT_EQ(file.size(), OptimumFileSize(c.input)) << c.name;
  }
}

// The reference itself, against a search that tries every token sequence
// and decodes each complete candidate with the bit-at-a-time reader.
TEST(ZbmOptimalEncoder, ExhaustiveOptimumAgreesWithTryingEveryTokenSequence) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 300; trial++) {
    size_t n = random() % 8;
    Bytes target = Noise(n, random(), 1 + static_cast<int>(random() % 3));
    size_t smallest = SIZE_MAX;
    ZbmBitWriter writer;
    ZbmStartStream(writer);
    std::function<void(size_t)> search = [&](size_t at) {
      if (at == n) {
        ZbmBitWriter done = writer;
        ZbmPutEnd(done);
        Bytes file = WrapZbmStream(done.bytes, static_cast<uint32_t>(n));
        Bytes out(n + 16, 0);
        ASSERT_EQ(DecodeZbmBitwise(file.data(), file.size(), out.data(), out.size()), static_cast<int64_t>(n));
        ASSERT_TRUE(std::equal(target.begin(), target.end(), out.begin()));
        smallest = std::min(smallest, done.bytes.size());
        return;
      }
      ZbmBitWriter saved = writer;
      for (size_t k = 1; at + k <= n && k <= kZbmMaxLength; k++) {
        ZbmPutLiteralRun(writer, target.data() + at, k);
        search(at + k);
        writer = saved;
      }
      for (size_t d = 1; d <= at && d <= kZbmMaxDistance; d++)
        for (size_t len = 1; len <= d && at + len <= n; len++) {
          if (!std::equal(target.begin() + static_cast<long>(at - d), target.begin() + static_cast<long>(at - d + len),
                          target.begin() + static_cast<long>(at)))
            break;
          ZbmPutBackReference(writer, static_cast<uint32_t>(len), static_cast<uint32_t>(d));
          search(at + len);
          writer = saved;
        }
    };
    search(0);
    EXPECT_EQ(ExhaustiveOptimumStreamBytes(target.data(), n), smallest) << "trial " << trial;
    // Below 100 bytes the whole input travels inverted.
    Bytes input = Inverted100(target);
    EXPECT_EQ(EncodeZbm(input.data(), input.size()).size(), kZbmHeaderSize + smallest) << "trial " << trial;
  }
}

TEST(ZbmOptimalEncoder, NeverLargerThanTheGreedyParseOnLargerPictures) {
  const BenchPicture kinds[] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8};
  for (int k = 0; k < 3; k++) {
    Bytes bmp = MakeBenchBmp(kinds[k], 512, 96, 3);
    std::string name = "picture " + std::to_string(k);
    Bytes file = EncodeAndCheck(name, bmp);
    EXPECT_LE(file.size(), EncodeZbmGreedy(bmp.data(), bmp.size()).size()) << name;
  }
}

// The search for matches split into chunks that two threads share writes
// the same file as one search over the whole image: where two chunks meet,
// the matches below go on until they agree with the ones above. The places
// where chunks meet fall inside long runs, copies from the farthest
// distance, noise, colour spans and pictures; a chunk whose matches were
// taken before its tables held a whole window, or before they agreed,
// would give another stream (or a larger one).
TEST(ZbmOptimalEncoder, SameFileWhateverTheNumberOfChunks) {
  Bytes farCopies;
  const Bytes block = Noise(1023, 41);
  for (int i = 0; i < 60; i++) farCopies.insert(farCopies.end(), block.begin(), block.end());
  const BenchPicture kinds[] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8};
  std::vector<Case> cases = {
      {"run of 100000", Runs({100000})},
      {"noise 60000", Noise(60000, 42)},
      {"four-letter noise 60000", Noise(60000, 43, 4)},
      {"period 3, 60000", Periodic(60000, 3)},
      {"period 127, 60000", Periodic(60000, 127)},
      {"period 1000, 60000", Periodic(60000, 1000)},
      {"a block of noise copied from 1023 back, again and again", farCopies},
      {"colour spans 150000", ColourSpans(150000, 44)},
      {"noise, a run over the middle, noise", Concat({Noise(20000, 45), Runs({30000}), Noise(20000, 46)})},
      {"too small to split", Noise(3000, 47)},
  };
  for (int k = 0; k < 3; k++)
    cases.push_back({"picture " + std::to_string(k) + " 300 x 200", MakeBenchBmp(kinds[k], 300, 200, 9)});
  for (const Case& c : cases) {
    const Bytes one = EncodeZbmInChunks(c.input.data(), c.input.size(), 1);
    for (uint32_t chunks : {2u, 3u, 4u, 7u})
      EXPECT_EQ(EncodeZbmInChunks(c.input.data(), c.input.size(), chunks), one) << c.name << " in " << chunks << " chunks";
  }
  // From 1 MiB on EncodeZbm itself splits the search.
  const Bytes large = MakeBenchBmp(BenchPicture::FlatGraphics24, 700, 512, 5);
  ASSERT_GE(large.size(), size_t{1} << 20);
  EXPECT_EQ(EncodeZbm(large.data(), large.size()), EncodeZbmInChunks(large.data(), large.size(), 1));
}

// An image parsed a segment at a time gives the file of one parse over the
// whole image: the matches near a segment's start reach back into the one
// before (a finder whose tables miss that window, or that starts without
// the match carried in, finds shorter ones), no back-reference chosen in a
// segment runs past its cut, the places past the tokens written are parsed
// again with the matches found for them, and the look past the cut makes
// the tokens before it those of the whole parse but for ties. In a run
// longer than the look past the tokens' phase can differ, and a cut then
// costs at most one token, 18 bits: the whole parse's token over the cut,
// split there, is a path no cheaper than the segments' on either side.
// The cuts fall in long runs, copies from the farthest distance, noise,
// colour spans and pictures; segments a little longer than a chunk, or
// many chunks.
TEST(ZbmOptimalEncoder, SameFileWhenParsedASegmentAtATime) {
  Bytes farCopies;
  const Bytes block = Noise(1023, 51);
  for (int i = 0; i < 400; i++) farCopies.insert(farCopies.end(), block.begin(), block.end());
  std::vector<Case> cases = {
      {"runs of 70000 to 130001", Runs({70000, 99999, 130001, 100003, 75000})},
      {"noise 400000", Noise(400000, 52)},
      {"period 3, 400000", Periodic(400000, 3)},
      {"period 1000, 400000", Periodic(400000, 1000)},
      {"a block of noise copied from 1023 back, again and again", farCopies},
      {"colour spans 400000", ColourSpans(400000, 53)},
      {"noise and runs by turns", Concat({Noise(90000, 54), Runs({40000}), Noise(90000, 55), Runs({150000})})},
  };
  const BenchPicture kinds[] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8};
  for (int k = 0; k < 3; k++)
    cases.push_back({"picture " + std::to_string(k) + " 400 x 400", MakeBenchBmp(kinds[k], 400, 400, 11)});
  for (const Case& c : cases) {
    const Bytes whole = EncodeZbmInChunks(c.input.data(), c.input.size(), 1);
    for (uint32_t segment : {70001u, 200000u}) {
      for (uint32_t chunks : {1u, 4u}) {
        const std::string name =
            c.name + " in segments of " + std::to_string(segment) + ", " + std::to_string(chunks) + " chunks";
        const Encoder inSegments = [segment, chunks](const uint8_t* bmp, size_t size) {
          return EncodeZbmInSegments(bmp, size, chunks, segment);
        };
        const size_t cuts = (c.input.size() - 1) / segment;
        EXPECT_LE(EncodeAndCheck(name, c.input, inSegments).size(), whole.size() + (18 * cuts + 7) / 8) << name;
      }
    }
  }
}

TEST(ZbmFastEncoder, DecodesBackToTheInputWithTokensEveryDecoderReadsAlike) {
  std::vector<Case> cases = SmallCases();
  // Larger ones, where the skipping over noise and the long runs set in.
  cases.push_back({"noise 200000", Noise(200000, 21)});
  cases.push_back({"run of 100000", Runs({100000})});
  cases.push_back({"noise, then a long run, then noise again", Concat({Noise(5000, 22), Runs({3000}), Noise(5000, 22)})});
  cases.push_back({"colour spans 100000", ColourSpans(100000, 23)});
  for (size_t period : {1, 2, 3, 5, 126, 127, 128, 200, 1023, 1024})
    cases.push_back({"period " + std::to_string(period) + " long", Periodic(20000, period)});
  // From 1 MiB on the image is parsed in eighths, whose streams follow one
  // another at any bit: the places where they meet fall in noise, in a run
  // (over the middle), in colour spans and in a pattern of 3.
  const size_t mib = size_t{1} << 20;
  cases.push_back({"noise of 1 MiB and a little", Noise(mib + 7, 24)});
  cases.push_back({"noise, a run over the middle, noise",
                   Concat({Noise(mib / 2 - 3000, 25), Runs({6000}), Noise(mib / 2, 26)})});
  cases.push_back({"colour spans of 1 MiB and more", ColourSpans(mib + 1001, 27)});
  cases.push_back({"period 3 of 1 MiB and more", Periodic(mib + 3, 3)});
  const BenchPicture kinds[] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8};
  for (int k = 0; k < 3; k++)
    cases.push_back({"picture " + std::to_string(k) + " 300 x 200", MakeBenchBmp(kinds[k], 300, 200, 9)});
  for (const Case& c : cases) {
    Bytes file = EncodeAndCheck(c.name + " (fast)", c.input, EncodeZbmFast);
    // Never smaller than the optimum (a smaller file would mean a stream
    // the optimum missed, or one that only seemed to decode).
    EXPECT_GE(file.size(), EncodeZbm(c.input.data(), c.input.size()).size()) << c.name;
  }
}

// The bound that --help states, on the benchmark pictures themselves.
TEST(ZbmFastEncoder, WithinOneAndAHalfPercentOfTheOptimumOnTheBenchPictures) {
  const BenchPicture kinds[] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8};
  for (int k = 0; k < 3; k++) {
    Bytes bmp = MakeBenchBmp(kinds[k], 2048, 2048);
    const std::string name = "bench picture " + std::to_string(k);
    const size_t optimum = EncodeZbm(bmp.data(), bmp.size()).size();
    const size_t fast = EncodeAndCheck(name, bmp, EncodeZbmFast).size();
    EXPECT_LE(static_cast<double>(fast), 1.015 * static_cast<double>(optimum)) << name << ": " << fast << " against " << optimum;
  }
}

}  // namespace

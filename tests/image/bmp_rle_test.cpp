// DecodeBmpRle on streams made op by op: each escape, clipping at a row's
// end and at the image's end, deltas that leave the image, streams that
// stop short, and absolute runs with and without their padding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/bmp_rle.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Picture = std::vector<std::vector<uint8_t>>;  // indices, first decoded row first

// The block an uncompressed BMP holds for the picture: missing pixels and
// rows are 0, every row padded to its word.
Bytes Pack(const Picture& picture, int32_t width, int32_t height, int bitCount) {
  const uint32_t rowSize = BmpRowSize(width, static_cast<uint16_t>(bitCount));
  Bytes block(static_cast<size_t>(rowSize) * height, 0);
  for (size_t y = 0; y < picture.size(); y++) {
    for (size_t x = 0; x < picture[y].size(); x++) {
      uint8_t* row = &block[y * rowSize];
      if (bitCount == 8)
        row[x] = picture[y][x];
      else
        row[x / 2] |= static_cast<uint8_t>(x % 2 ? picture[y][x] & 0x0F : picture[y][x] << 4);
    }
  }
  return block;
}

struct RleCase {
  std::string name;
  int bitCount;
  int32_t width;
  int32_t height;
  Bytes stream;
  Picture picture;
};

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xEE;

// Decoded into a block with guard bytes on both sides, filled with junk
// first: the block must come out exactly as Pack says, the guards intact.
Bytes Decode(const RleCase& c) {
  const uint32_t rowSize = BmpRowSize(c.width, static_cast<uint16_t>(c.bitCount));
  const size_t size = static_cast<size_t>(rowSize) * c.height;
  Bytes room(kGuard + size + kGuard, kGuardByte);
  // The stream in a block of its own size, so that a read past its end
  // shows under the sanitizers.
  Bytes stream = c.stream;
  const uint8_t* in = stream.empty() ? nullptr : stream.data();
  DecodeBmpRle(in, in + stream.size(),
               RleRows{room.data() + kGuard, rowSize, static_cast<uint32_t>(c.width),
                       static_cast<uint32_t>(c.height), c.bitCount});
  for (size_t i = 0; i < kGuard; i++) {
    EXPECT_EQ(room[i], kGuardByte) << c.name << ": written before the block";
    EXPECT_EQ(room[kGuard + size + i], kGuardByte) << c.name << ": written after the block";
  }
  return Bytes(room.begin() + kGuard, room.begin() + kGuard + static_cast<ptrdiff_t>(size));
}

RleStream S8() { return RleStream(8); }
RleStream S4() { return RleStream(4); }
Bytes Cut(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

std::vector<RleCase> FormCases() {
  return {
      {"empty stream", 8, 3, 2, {}, {}},
      {"encoded run", 8, 5, 1, S8().Run(3, 7).EndOfImage().bytes, {{7, 7, 7}}},
      {"runs side by side", 8, 6, 1, S8().Run(2, 1).Run(3, 2).Run(1, 3).bytes, {{1, 1, 2, 2, 2, 3}}},
      {"end of line goes to the next row's start", 8, 4, 3, S8().Run(1, 5).EndOfLine().Run(2, 6).bytes,
       {{5}, {6, 6}}},
      {"end of image stops", 8, 3, 2, S8().Run(1, 5).EndOfImage().Run(3, 9).EndOfLine().Run(3, 9).bytes, {{5}}},
      {"delta right and up", 8, 5, 2, S8().Run(1, 1).Delta(2, 1).Run(1, 2).bytes, {{1}, {0, 0, 0, 2}}},
      {"delta of 0 moves nothing", 8, 3, 1, S8().Run(1, 1).Delta(0, 0).Run(1, 2).bytes, {{1, 2}}},
      // Runs are cut at the row's end and never wrap into the next row.
      {"run past the row's end", 8, 5, 2, S8().Run(7, 9).bytes, {{9, 9, 9, 9, 9}}},
      {"run after a cut run stays cut", 8, 5, 2, S8().Run(6, 1).Run(2, 2).EndOfLine().Run(1, 3).bytes,
       {{1, 1, 1, 1, 1}, {3}}},
      {"run of 255", 8, 300, 1, S8().Run(255, 4).Run(255, 5).bytes,
       {[] {
         std::vector<uint8_t> r(300, 4);
         for (size_t i = 255; i < 300; i++) r[i] = 5;
         return r;
       }()}},
      {"delta past the row's end", 8, 3, 2, S8().Delta(5, 0).Run(1, 4).EndOfLine().Run(1, 5).bytes, {{}, {5}}},
      {"delta past the last row", 8, 2, 2, S8().Run(1, 3).Delta(0, 9).Run(2, 4).bytes, {{3}}},
      {"delta to the last row's end", 8, 2, 2, S8().Delta(1, 1).Run(3, 6).bytes, {{}, {0, 6}}},
      {"end of line past the last row", 8, 2, 1, S8().EndOfLine().Run(2, 4).bytes, {}},
      // Absolute runs: one byte a pixel, the odd ones padded to a word.
      {"odd absolute run and its pad", 8, 5, 1, S8().Absolute({1, 2, 3}).Run(1, 9).bytes, {{1, 2, 3, 9}}},
      {"even absolute run, no pad", 8, 6, 1, S8().Absolute({1, 2, 3, 4}).Run(1, 9).bytes, {{1, 2, 3, 4, 9}}},
      {"absolute run past the row's end", 8, 3, 2, S8().Absolute({1, 2, 3, 4, 5}).EndOfLine().Run(1, 7).bytes,
       {{1, 2, 3}, {7}}},
      {"absolute run after a delta past the end", 8, 2, 1, S8().Delta(3, 0).Absolute({1, 2, 3}).bytes, {}},
      // Streams that stop short: what is there is decoded, the rest stays 0.
      {"count without its value", 8, 3, 1, {2}, {}},
      {"run, then half an escape", 8, 3, 1, Cut(S8().Run(1, 5).EndOfLine().bytes, 1), {{5}}},
      {"delta without its offsets", 8, 3, 2, Cut(S8().Run(1, 3).Delta(0, 1).Run(1, 4).bytes, 4), {{3}}},
      {"delta with one offset", 8, 3, 2, Cut(S8().Run(1, 3).Delta(1, 1).bytes, 1), {{3}}},
      {"absolute run cut inside", 8, 5, 1, Cut(S8().Absolute({1, 2, 3, 4, 5}).bytes, 4), {{1, 2}}},
      {"absolute run without its pad", 8, 4, 2, Cut(S8().Absolute({1, 2, 3}).bytes, 1), {{1, 2, 3}}},
      // Four bits: runs alternate the two halves, high first; absolute
      // runs hold two pixels a byte.
      {"4-bit run alternates", 4, 6, 1, S4().Run(5, 0x12).bytes, {{1, 2, 1, 2, 1}}},
      {"4-bit run at an odd pixel", 4, 4, 1, S4().Run(1, 0x10).Run(2, 0x23).bytes, {{1, 2, 3}}},
      {"4-bit run past an odd width", 4, 3, 2, S4().Run(4, 0xAB).EndOfLine().Run(1, 0xC0).bytes,
       {{0xA, 0xB, 0xA}, {0xC}}},
      {"4-bit absolute run of 3 in 2 bytes", 4, 5, 1, S4().Absolute({1, 2, 3}).Run(1, 0xF0).bytes,
       {{1, 2, 3, 0xF}}},
      {"4-bit absolute run of 5 and its pad", 4, 7, 1, S4().Absolute({1, 2, 3, 4, 5}).Run(1, 0xA0).bytes,
       {{1, 2, 3, 4, 5, 0xA}}},
      {"4-bit absolute run of 8, no pad", 4, 9, 1, S4().Absolute({1, 2, 3, 4, 5, 6, 7, 8}).Run(1, 0x90).bytes,
       {{1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {"4-bit absolute run past the row's end", 4, 3, 2,
       S4().Absolute({1, 2, 3, 4, 5}).EndOfLine().Run(1, 0x70).bytes, {{1, 2, 3}, {7}}},
      {"4-bit absolute run cut inside", 4, 6, 1, Cut(S4().Absolute({1, 2, 3, 4, 5, 6}).bytes, 3), {{1, 2}}},
      {"4-bit delta and end of line", 4, 4, 2, S4().Delta(3, 0).Run(1, 0x50).EndOfLine().Run(2, 0x66).bytes,
       {{0, 0, 0, 5}, {6, 6}}},
  };
}

TEST(BmpRle, DecodesEachFormIntoTheRows) {
  for (const RleCase& c : FormCases()) {
    EXPECT_EQ(Decode(c), Pack(c.picture, c.width, c.height, c.bitCount)) << c.name;
  }
}

// A picture of runs, ramps and single pixels, encoded by the test encoder.
RleCase EncodedPicture(int bits, int32_t width, int32_t height) {
  Picture picture(height, std::vector<uint8_t>(static_cast<size_t>(width)));
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      picture[y][x] = static_cast<uint8_t>(((x / 9) % 2 ? x * 7 + y : y * 3 + 1) & (bits == 8 ? 0xFF : 0x0F));
  const Bytes rows = Pack(picture, width, height, bits);
  return RleCase{"picture", bits, width, height, EncodeRle(rows, width, height, bits), picture};
}

// The whole picture comes back.
TEST(BmpRle, WholePictureComesBack) {
  for (int bits : {8, 4}) {
    for (int32_t width : {1, 2, 7, 64, 301}) {
      const RleCase c = EncodedPicture(bits, width, 5);
      EXPECT_EQ(Decode(c), Pack(c.picture, width, 5, bits)) << bits << "-bit, " << width << " wide";
    }
  }
}

// ---- a row at a time --------------------------------------------------------

// The rows the row decoder gives, one after another into a block as
// DecodeBmpRle's, checking that they come in order, each once, and that
// nothing is written past the row buffer.
struct Collected {
  Bytes rows;
  uint32_t next = 0;
  size_t rowBytes = 0;
  uint32_t stopAfter = UINT32_MAX;  // rowDone returns 0 on this row
  bool outOfOrder = false;
};

int Collect(void* context, uint32_t y, const uint8_t* row) {
  Collected* c = static_cast<Collected*>(context);
  if (y != c->next) c->outOfOrder = true;
  c->next = y + 1;
  c->rows.insert(c->rows.end(), row, row + c->rowBytes);
  return y == c->stopAfter ? 0 : 1;
}

// The stream fed in the pieces that start at each of cuts.
Collected DecodeInPieces(const RleCase& c, const std::vector<size_t>& cuts, uint32_t stopAfter = UINT32_MAX) {
  const uint32_t rowSize = BmpRowSize(c.width, static_cast<uint16_t>(c.bitCount));
  Bytes row(kGuard + rowSize + kGuard, kGuardByte);
  Collected got;
  got.rowBytes = rowSize;
  got.stopAfter = stopAfter;
  RleRowDecoder d;
  StartRleRows(&d, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), c.bitCount, row.data() + kGuard,
               rowSize);
  int going = 1;
  for (size_t i = 0; i < cuts.size(); i++) {
    const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : c.stream.size();
    // Each piece in a block of its own size, so that a read past its end
    // shows under the sanitizers.
    const Bytes piece(c.stream.begin() + static_cast<ptrdiff_t>(cuts[i]),
                      c.stream.begin() + static_cast<ptrdiff_t>(end));
    if (going)
      going = FeedRleRows(&d, piece.data(), piece.data() + piece.size(), Collect, &got);
    else
      EXPECT_EQ(FeedRleRows(&d, piece.data(), piece.data() + piece.size(), Collect, &got), 0) << c.name;
  }
  EXPECT_EQ(FinishRleRows(&d, Collect, &got), going && stopAfter == UINT32_MAX ? 1 : 0) << c.name;
  for (size_t i = 0; i < kGuard; i++) {
    EXPECT_EQ(row[i], kGuardByte) << c.name << ": written before the row";
    EXPECT_EQ(row[kGuard + rowSize + i], kGuardByte) << c.name << ": written after the row";
  }
  EXPECT_FALSE(got.outOfOrder) << c.name;
  return got;
}

// Every case and picture, cut in two at each place, and a byte at a time:
// the rows are DecodeBmpRle's, exactly height of them.
TEST(BmpRle, EverySplitGivesTheSameRows) {
  std::vector<RleCase> cases = FormCases();
  for (int bits : {8, 4})
    for (int32_t width : {7, 301}) cases.push_back(EncodedPicture(bits, width, 4));
  for (const RleCase& c : cases) {
    const Bytes whole = Decode(c);
    std::vector<size_t> eachByte;
    for (size_t at = 0; at < c.stream.size(); at++) eachByte.push_back(at);
    Collected got = DecodeInPieces(c, eachByte);
    EXPECT_EQ(got.rows, whole) << c.name << ", a byte at a time";
    for (size_t cut = 0; cut <= c.stream.size(); cut++) {
      got = DecodeInPieces(c, {0, cut});
      EXPECT_EQ(got.rows, whole) << c.name << ", cut at " << cut;
      EXPECT_EQ(got.next, static_cast<uint32_t>(c.height)) << c.name << ", cut at " << cut;
    }
  }
}

// A rowDone that returns 0 stops the decoder: no row after it, and every
// later call returns 0.
TEST(BmpRle, RowDoneStopsTheDecoder) {
  const RleCase c = EncodedPicture(8, 40, 6);
  const Bytes whole = Decode(c);
  for (uint32_t stop : {0u, 2u, 5u}) {
    const Collected got = DecodeInPieces(c, {0, c.stream.size() / 3, c.stream.size() / 2}, stop);
    EXPECT_EQ(got.next, stop + 1);
    EXPECT_EQ(got.rows, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>((stop + 1) * got.rowBytes)));
  }
}

// ---- stopped and taken up again ----------------------------------------------

// A first pass that puts no pixel anywhere (rowBytes 0) stopped every few
// rows by FeedRleRowsUpTo, its state copied at each stop; then each
// segment decoded again from its copy (ResumeRleRows into a row filled with
// junk first) up to the next: the same rows as one decode, each once, in
// order, and every stop after a code that ended a row.
TEST(BmpRle, SegmentsTakenUpAgainFromStopsGiveTheSameRows) {
  std::vector<RleCase> cases = FormCases();
  for (int bits : {8, 4}) {
    for (int32_t width : {7, 301}) cases.push_back(EncodedPicture(bits, width, 9));
    RleCase skips = EncodedPicture(bits, 33, 600);
    RleStream s(bits);
    for (int i = 0; i < 20; i++)
      s.Run(5, 0x31).Delta(2, static_cast<uint8_t>(i * 13)).Absolute({1, 2, 3}).EndOfLine();
    skips.stream = s.bytes;
    skips.name = "skips";
    cases.push_back(skips);
  }
  for (const RleCase& c : cases) {
    const Bytes whole = Decode(c);
    const uint32_t rowSize = BmpRowSize(c.width, static_cast<uint16_t>(c.bitCount));
    const uint32_t width = static_cast<uint32_t>(c.width);
    const Bytes stream = c.stream;
    const uint8_t* begin = stream.data();
    const uint8_t* end = begin + stream.size();
    for (uint32_t every : {1u, 2u, 5u}) {
      struct Stop {
        RleRowDecoder state;
        const uint8_t* at;
      };
      uint8_t noRow = 0;
      RleRowDecoder d;
      StartRleRows(&d, width, static_cast<uint32_t>(c.height), c.bitCount, &noRow, 0);
      std::vector<Stop> stops = {{d, begin}};
      for (const uint8_t* in = begin; !d.ended && in < end;) {
        const uint32_t stopY = d.y + every;
        in = FeedRleRowsUpTo(&d, in, end, stopY, [](void*, uint32_t, const uint8_t*) { return 1; }, nullptr);
        if (d.ended || d.y < stopY) break;
        EXPECT_EQ(d.codeBytes, 0) << c.name;
        EXPECT_EQ(d.runLeft, 0u) << c.name;
        stops.push_back({d, in});
      }
      Collected got;
      got.rowBytes = rowSize;
      for (size_t i = 0; i < stops.size(); i++) {
        Bytes row(rowSize, 0x5C);
        ResumeRleRows(&d, stops[i].state, width, row.data(), rowSize);
        const bool last = i + 1 == stops.size();
        const uint8_t* stopped =
            FeedRleRowsUpTo(&d, stops[i].at, end, last ? UINT32_MAX : stops[i + 1].state.y, Collect, &got);
        if (last) {
          EXPECT_EQ(FinishRleRows(&d, Collect, &got), 1) << c.name;
        } else {
          EXPECT_EQ(stopped, stops[i + 1].at) << c.name << ", segment " << i;
        }
      }
      EXPECT_EQ(got.rows, whole) << c.name << ", stopped every " << every << " rows";
      EXPECT_FALSE(got.outOfOrder) << c.name;
    }
  }
}

}  // namespace

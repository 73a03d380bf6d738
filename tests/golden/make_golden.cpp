// make_golden FOLDER: writes the ZBM files of the golden corpus into
// FOLDER, each made with the project's encoder from a BMP image made in
// code: one of each depth, layout, bit-field kind, run-length kind and row
// edge that the core reads (NAME.zbm), and files it refuses, each for
// another reason (refused-NAME.zbm). What each must give (NAME.bmp and
// NAME.png, or refused-NAME.txt) is written beside them by regenerate.sh.
#include <cstdio>
#include <string>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/zbm_files.h"
#include "support/zbm_stream_builder.h"

namespace {

struct Case {
  std::string name;
  std::vector<uint8_t> zbm;
};

// A palette of n entries, none of them of the default ramp, so that a
// picture read with the wrong table shows.
std::vector<RGBQUAD> Palette(size_t n) {
  std::vector<RGBQUAD> colors;
  for (size_t i = 0; i < n; i++) {
    RGBQUAD c;
    c.rgbBlue = static_cast<BYTE>(200 - i * 5);
    c.rgbGreen = static_cast<BYTE>(i * 29 + 7);
    c.rgbRed = static_cast<BYTE>(i * 83 + 40);
    c.rgbReserved = 0;
    colors.push_back(c);
  }
  return colors;
}

uint8_t Diagonal(int32_t x, int32_t y) { return static_cast<uint8_t>(x + 3 * y); }
uint8_t UnderThree(int32_t x, int32_t y) { return static_cast<uint8_t>((x + y) % 3); }
uint8_t UnderFive(int32_t x, int32_t y) { return static_cast<uint8_t>((x + y) % 5); }
uint8_t Bands(int32_t x, int32_t y) { return static_cast<uint8_t>((x / 4 + y) % 3 * 5 + 1); }

// The rows of a 2-bit picture: four pixels a byte, the leftmost in the top
// bits (IndexRows makes those of 4 and 8 bits).
std::vector<uint8_t> TwoBitRows(int32_t width, int32_t height, uint8_t (*index)(int32_t x, int32_t y)) {
  const uint32_t rowSize = BmpRowSize(width, 2);
  std::vector<uint8_t> rows(static_cast<size_t>(rowSize) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      rows[static_cast<size_t>(y) * rowSize + static_cast<size_t>(x / 4)] |=
          static_cast<uint8_t>((index(x, y) & 3) << (6 - 2 * (x % 4)));
  return rows;
}

// An indexed picture of width x height with the pixels index gives.
BmpSpec Indexed(int32_t width, int32_t height, uint16_t bitCount, uint8_t (*index)(int32_t, int32_t),
                size_t colors) {
  BmpSpec layout = PlainBmpSpec(width, height, bitCount);
  layout.colors = Palette(colors);
  layout.pixels = bitCount == 2 ? TwoBitRows(width, height, index) : IndexRows(width, height, bitCount, index);
  return layout;
}

// A run-length picture: stream is its whole BI_RLE8 or BI_RLE4 data.
std::vector<uint8_t> RunLength(int32_t width, int32_t height, const RleStream& stream) {
  BmpSpec layout = PlainBmpSpec(width, height, static_cast<uint16_t>(stream.bitCount));
  layout.compression = stream.bitCount == 8 ? BI_RLE8 : BI_RLE4;
  layout.colors = Palette(stream.bitCount == 8 ? 256 : 16);
  layout.pixels = stream.bytes;
  return ZbmOf(layout);
}

// Codes of every kind, bottom row first: a run, an absolute run of an odd
// count (padded to a word), a delta across and up, a run to the end of the
// row, an end of line in mid-row, and an end of bitmap that leaves the
// rows above it cleared.
RleStream EveryCode(int bits) {
  RleStream s(bits);
  s.Run(5, bits == 8 ? 9 : 0x9A).Absolute({1, 2, 3, 4, 5}).Delta(3, 1).Run(4, bits == 8 ? 200 : 0x3C);
  s.EndOfLine().Run(2, bits == 8 ? 17 : 0x77).Absolute({6, 7, 8, 9, 10, 11, 12}).EndOfLine();
  s.Run(11, bits == 8 ? 33 : 0xE1).EndOfImage();
  return s;
}

// Data that ends with no end of bitmap, inside an absolute run.
RleStream CutShort(int bits) {
  RleStream s(bits);
  s.Run(7, bits == 8 ? 40 : 0x45).Absolute({9, 8, 7}).EndOfLine().Run(3, bits == 8 ? 41 : 0x12);
  s.bytes.insert(s.bytes.end(), {0, 9, bits == 8 ? uint8_t{5} : uint8_t{0x56}});
  return s;
}

// A banded picture encoded whole: every row in runs and absolute runs, an
// end of line each, an end of bitmap last.
std::vector<uint8_t> Encoded(int bits) {
  RleStream s(bits);
  s.bytes = EncodeRle(IndexRows(33, 3, bits, Bands), 33, 3, bits);
  return RunLength(33, 3, s);
}

// Codes that reach past the picture: a run and an absolute run longer
// than the row, a delta above the top row.
RleStream PastEdges(int bits) {
  RleStream s(bits);
  s.Run(12, bits == 8 ? 50 : 0x5B).EndOfLine().Absolute({1, 2, 3, 4, 5, 6, 7, 8, 9}).EndOfLine();
  s.Delta(2, 5).Run(3, bits == 8 ? 60 : 0x66).EndOfImage();
  return s;
}

std::vector<Case> AcceptedCases() {
  BmpSpec info108 = Indexed(7, 5, 8, Diagonal, 256);
  info108.infoSize = 108;
  BmpSpec info124 = BitFieldsBmpSpec(7, 5, 16, {0xF800, 0x07E0, 0x001F});
  info124.infoSize = 124;
  std::vector<Case> cases = {
      // 2-bit images are read with 16 colour entries: their table and
      // rows must hold 64 bytes.
      {"2bit-33x5", ZbmOf(PlainBmpSpec(33, 5, 2))},
      {"2bit-33x6-short-palette", ZbmOf(Indexed(33, 6, 2, UnderThree, 3))},
      {"4bit-7x5", ZbmOf(Indexed(7, 5, 4, Diagonal, 16))},
      {"4bit-33x3-short-palette", ZbmOf(Indexed(33, 3, 4, UnderFive, 5))},
      // Indices past a short table take the colours of the bytes after it.
      {"4bit-33x3-index-past-table", ZbmOf(Indexed(33, 3, 4, Diagonal, 5))},
      {"8bit-7x5", ZbmOf(Indexed(7, 5, 8, Diagonal, 256))},
      // 8-bit ones with 256: a short table needs rows of the rest.
      {"8bit-33x7-short-palette", ZbmOf(Indexed(33, 7, 8, Diagonal, 200))},
      {"8bit-7x5-info108", ZbmOf(info108)},
      {"8bit-7x5-bitfields", ZbmOf(BitFieldsBmpSpec(7, 5, 8, {0x7C00, 0x03E0, 0x001F}))},
      {"16bit-7x5-555", ZbmOf(PlainBmpSpec(7, 5, 16))},
      {"16bit-33x3-555", ZbmOf(PlainBmpSpec(33, 3, 16))},
      {"16bit-7x5-555-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 16, {0x7C00, 0x03E0, 0x001F}))},
      {"16bit-7x5-565-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 16, {0xF800, 0x07E0, 0x001F}))},
      {"16bit-7x5-565-info124", ZbmOf(info124)},
      {"16bit-7x5-444-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 16, {0x0F00, 0x00F0, 0x000F}))},
      {"16bit-7x5-bgr565-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 16, {0x001F, 0x07E0, 0xF800}))},
      {"16bit-7x5-zero-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 16, {0, 0, 0}))},
      {"24bit-7x5", ZbmOf(PlainBmpSpec(7, 5, 24))},
      {"24bit-33x3", ZbmOf(PlainBmpSpec(33, 3, 24))},
      {"24bit-1x1", ZbmOf(PlainBmpSpec(1, 1, 24))},
      {"32bit-7x5", ZbmOf(PlainBmpSpec(7, 5, 32))},
      {"32bit-7x5-888-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}))},
      {"32bit-7x5-bgr-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}))},
      {"32bit-7x5-101010-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}))},
      {"32bit-7x5-zero-masks", ZbmOf(BitFieldsBmpSpec(7, 5, 32, {0, 0, 0}))},
      {"rle8-33x3-encoded", Encoded(8)},
      {"rle4-33x3-encoded", Encoded(4)},
      {"rle8-21x5-every-code", RunLength(21, 5, EveryCode(8))},
      {"rle4-21x5-every-code", RunLength(21, 5, EveryCode(4))},
      {"rle8-7x3-past-edges", RunLength(7, 3, PastEdges(8))},
      {"rle4-7x3-past-edges", RunLength(7, 3, PastEdges(4))},
      {"rle8-13x3-cut-short", RunLength(13, 3, CutShort(8))},
      {"rle4-13x3-cut-short", RunLength(13, 3, CutShort(4))},
  };
  return cases;
}

std::vector<uint8_t> WithLe32(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  WriteLe32(bytes.data() + at, value);
  return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// A ZBM file of the stream that write puts after the unused first bit.
template <typename Write>
std::vector<uint8_t> Stream(uint32_t decodedSize, Write write) {
  ZbmBitWriter w;
  ZbmStartStream(w);
  write(w);
  return WrapZbmStream(w.bytes, decodedSize);
}

std::vector<Case> RefusedCases() {
  const std::vector<uint8_t> bmp24 = MakeBmp(PlainBmpSpec(7, 5, 24));
  const std::vector<uint8_t> zbm24 = ZbmOf(bmp24);
  BmpSpec core = PlainBmpSpec(7, 5, 24);
  core.infoSize = 12;
  BmpSpec rle4On8 = PlainBmpSpec(7, 5, 8);
  rle4On8.compression = BI_RLE4;
  BmpSpec hugeRle = PlainBmpSpec(20000, 20000, 8);
  hugeRle.compression = BI_RLE8;
  hugeRle.pixels = RleStream(8).EndOfLine().EndOfImage().bytes;
  BmpSpec rleOffset = PlainBmpSpec(7, 5, 8);
  rleOffset.compression = BI_RLE8;
  rleOffset.pixels = RleStream(8).Run(7, 1).EndOfImage().bytes;
  BmpSpec tooLarge = PlainBmpSpec(70000, 70000, 24);
  tooLarge.pixels.assign(64, 0);
  BmpSpec noMasks = PlainBmpSpec(1, 1, 16);
  noMasks.compression = BI_BITFIELDS;
  const std::vector<uint8_t> literal = {1, 2, 3, 4, 5, 6, 7, 8};
  return {
      {"refused-bad-signature", bmp24},
      {"refused-short-header", Cut(zbm24, 9)},
      {"refused-offset-outside-file", WithLe32(zbm24, 10, static_cast<uint32_t>(zbm24.size()))},
      {"refused-stream-past-end", Cut(zbm24, zbm24.size() - 3)},
      {"refused-distance-too-far", Stream(200, [&](ZbmBitWriter& w) {
         ZbmPutLiteralRun(w, literal.data(), literal.size());
         ZbmPutBackReference(w, 4, 9);
         ZbmPutEnd(w);
       })},
      {"refused-output-overflow", WithLe32(zbm24, 6, static_cast<uint32_t>(bmp24.size() - 11))},
      {"refused-not-bmp", ZbmOf(std::vector<uint8_t>(120, 0x5A))},
      {"refused-header-outside-image", ZbmOf(Cut(bmp24, 30))},
      {"refused-core-header", ZbmOf(core)},
      {"refused-1bit", ZbmOf(PlainBmpSpec(7, 5, 1))},
      {"refused-bit-count-7", ZbmOf(PlainBmpSpec(7, 5, 7))},
      {"refused-rle4-on-8bit", ZbmOf(rle4On8)},
      {"refused-top-down", ZbmOf(PlainBmpSpec(7, -5, 24))},
      {"refused-zero-width", ZbmOf(PlainBmpSpec(0, 5, 24))},
      {"refused-too-large", ZbmOf(tooLarge)},
      {"refused-2bit-table-outside-image", ZbmOf(PlainBmpSpec(33, 3, 2))},
      {"refused-8bit-table-outside-image", ZbmOf(Indexed(33, 3, 8, UnderFive, 5))},
      {"refused-masks-outside-image", ZbmOf(noMasks)},
      {"refused-rows-outside-image", ZbmOf(Cut(bmp24, bmp24.size() - 1))},
      {"refused-rle-offset-outside-image", ZbmOf(WithLe32(MakeBmp(rleOffset), 10, 4000))},
      {"refused-rle-too-short", ZbmOf(hugeRle)},
  };
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_golden FOLDER\n");
    return 2;
  }
  std::vector<Case> cases = AcceptedCases();
  for (Case& c : RefusedCases()) cases.push_back(c);
  for (const Case& c : cases) {
    const std::string path = std::string(argv[1]) + "/" + c.name + ".zbm";
    if (!Write(path, c.zbm)) {
      fprintf(stderr, "make_golden: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

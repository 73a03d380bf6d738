// The portable PNG decisions, without a codec: what a PNG header may claim,
// and how delivered PNG samples become BMP pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "png/png_rows.h"
#include "png/png_to_bmp.h"
#include "support/bmp_builder.h"

namespace {

// A PNG file start: signature and IHDR (its CRC left 0: the header reader
// leaves CRCs to the decoder), padded to size bytes.
// A BMP image that ZBmake2 takes: 2-bit images carry 16 colour entries.
std::vector<uint8_t> LoadableBmp(int32_t width, int32_t height, uint16_t bits) {
  BmpSpec s = PlainBmpSpec(width, height, bits);
  if (bits == 2) s.colors = DefaultColors(4);
  return MakeBmp(s);
}

// Width and height land at offsets 16 and 20, depth at 24 and colour type at 25. The tests below
// change or cut the result at these offsets, so the layout must stay fixed.
std::vector<uint8_t> PngStart(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, size_t size = 64) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores numbers high byte first: a width of 4 goes out as 00 00 00 04.
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(v >> shift));
  // Depth and colour type, three zero bytes for compression, filter and interlace, then the four
  // CRC bytes; the header now ends at byte 33.
  f.insert(f.end(), {depth, colorType, 0, 0, 0, 0, 0, 0, 0});
  // Padding only ever lengthens the file. A size below 33 still gives the whole header, so a test
  // that wants a cut file has to shorten the result itself.
  f.resize(size > f.size() ? size : f.size(), 0);
  return f;
}

TEST(PngHeader, RefusalsNameTheFault) {
  struct Case {
    const char* fault;
    std::vector<uint8_t> file;
    const char* reason;  // empty: accepted
  };
  std::vector<uint8_t> notFirst = PngStart(4, 4, 8, PngRgb);
  // Offset 12 is the chunk type, after 8 signature bytes and 4 length bytes. The length stays 13,
  // so only the type can cause the refusal.
  memcpy(&notFirst[12], "PLTE", 4);
  std::vector<uint8_t> badSignature = PngStart(4, 4, 8, PngRgb);
  badSignature[1] = 'Q';
  std::vector<uint8_t> cut = PngStart(4, 4, 8, PngRgb);
  // 20 bytes end just after the width: 8 of signature, 4 of length, 4 of type and 4 of width.
  cut.resize(20);
  const Case cases[] = {
      {"plain RGB", PngStart(4, 4, 8, PngRgb), ""},
      {"grey of 2 bits", PngStart(4, 4, 2, PngGrey), ""},
      {"zero width", PngStart(0, 4, 8, PngRgb), "image of zero size"},
      {"zero height", PngStart(4, 0, 8, PngIndexed), "image of zero size"},
      {"width past 2^31 - 1", PngStart(0x80000000u, 1, 8, PngRgb), "image size out of range"},
      {"RGB of 4 bits", PngStart(4, 4, 4, PngRgb), "bad colour type and bit depth"},
      {"indexed of 16 bits", PngStart(4, 4, 16, PngIndexed), "bad colour type and bit depth"},
      {"colour type 5", PngStart(4, 4, 8, 5), "bad colour type and bit depth"},
      {"IHDR not first", notFirst, "no header chunk first"},
      {"bad signature", badSignature, "no PNG signature"},
      {"cut inside IHDR", cut, "file ends inside the header"},
  };
  for (const Case& c : cases) {
    PngHeader header;
    // The reason is compared in full, so rewording a message in the reader means changing the
    // table too.
    EXPECT_EQ(ReadPngHeader(c.file.data(), c.file.size(), &header), c.reason) << c.fault;
  }
}

TEST(PngHeader, ClaimsBeyondWhatTheFileCanInflateAreRefused) {
  struct Case {
    uint32_t width, height;
    uint8_t depth, colorType;
    // Only this number reaches the check; no file of that size is built, so the 1 GiB cases cost
    // nothing.
    uint64_t fileSize;
    bool accepted;
  };
  // Deflate expands at most about 1032 to 1, so 100 bytes can give roughly 103 KB, far below the 3
  // MB claimed. For the row limit, 8192 pixels of 8 bytes are 65,536 bytes, and 8192 such rows are
  // exactly 512 MiB. That case must pass although a filter byte per row would add 8,192 bytes,
  // while one more row must fail.
  const Case cases[] = {
      {100, 100, 8, PngRgb, 1000, true},            // 30,100 bytes from 1,000: well inside deflate's reach
      {1000, 1000, 8, PngRgb, 100, false},          // 3 MB from 100 bytes: more than deflate can give
      {0x7FFFFFFF, 0x7FFFFFFF, 8, PngRgba, 70, false},
      {1, 0x7FFFFFFF, 1, PngGrey, 1u << 20, false},  // 2 bytes a row, 4 GiB of rows
      {16384, 16384, 8, PngRgba, 1u << 30, false},   // inflatable, but 1 GiB of pixels
      {8192, 8193, 16, PngRgba, 1u << 30, false},    // just over 512 MiB of rows
      {8192, 8192, 16, PngRgba, 1u << 30, true},     // 512 MiB of rows, a 256 MiB BMP
      {4096, 4096, 8, PngRgba, 1u << 20, true},      // 64 MiB from 1 MiB
  };
  for (const Case& c : cases) {
    PngHeader header = {c.width, c.height, c.depth, c.colorType, 0};
    std::string why = CheckPngClaim(header, c.fileSize);
    EXPECT_EQ(why.empty(), c.accepted) << c.width << " x " << c.height << " in " << c.fileSize << ": " << why;
  }
}

// One delivered row of samples into a BMP; its first pixel row as bytes.
std::vector<uint8_t> FirstBmpRow(const DecodedPng& png, const std::vector<uint8_t>& rows,
                                 std::vector<uint8_t>* whole = nullptr) {
  // Red, green and blue differ within each entry, so a swapped channel shows. No entry is black,
  // which lets a test tell these four from the filler entries after them.
  PngColor palette[4] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};
  std::vector<uint8_t> bmp = MakeBmpFromPng(png, rows.data(), palette, 4);
  if (whole) *whole = bmp;
  // Offset 10 of a BMP file holds the position of the pixel data, which moves with the size of the
  // colour table.
  const uint32_t offset = ReadLe32(&bmp[10]);
  // The bottom row is the first in the file; a one-row image's is its only row.
  return std::vector<uint8_t>(bmp.begin() + offset, bmp.end());
}

DecodedPng Delivered(PngPixelKind kind, uint8_t bits, uint32_t width, bool little = false, bool blueFirst = false) {
  DecodedPng png = {width, 1, kind, bits, little, blueFirst, 0};
  // The stride is worked out from the finished description, so it is filled in last and starts as
  // 0.
  png.stride = DecodedPngRowBytes(png);
  return png;
}

TEST(PngToBmp, SamplesScaleAsPngDefines) {
  struct Case {
    const char* what;
    DecodedPng png;
    std::vector<uint8_t> row;
    std::vector<uint8_t> expected;  // the BMP row's first bytes
  };
  // Packed samples are read from the high bits down: 0x1B is 00 01 10 11, so grey gives 0, 85,
  // 170, 255. As indices at width 3 it gives 0, 1, 2, stored as nibbles 01 20, with the fourth
  // sample left out. 16-bit samples are cut, not rounded: 0x11FF must become 0x11, where rounding
  // would give 0x12. Index 250 passes through although the palette has four entries.
  const Case cases[] = {
      {"grey 1 bit: 0 and 1 are black and white", Delivered(PngPixelKind::Grey, 1, 4), {0xA0}, {0xFF, 0, 0xFF, 0}},
      {"grey 2 bits: steps of 85", Delivered(PngPixelKind::Grey, 2, 4), {0x1B}, {0, 0x55, 0xAA, 0xFF}},
      {"grey 4 bits: steps of 17", Delivered(PngPixelKind::Grey, 4, 2), {0x3F}, {0x33, 0xFF}},
      {"grey 16 bits: the high byte", Delivered(PngPixelKind::Grey, 16, 2), {0x80, 0xFF, 0x01, 0x00}, {0x80, 0x01}},
      {"grey 16 bits low byte first", Delivered(PngPixelKind::Grey, 16, 2, true), {0xFF, 0x80, 0x00, 0x01},
       {0x80, 0x01}},
      {"RGB in blue-green-red order", Delivered(PngPixelKind::Rgb, 8, 1), {1, 2, 3}, {3, 2, 1}},
      {"RGB delivered blue first stays", Delivered(PngPixelKind::Rgb, 8, 1, false, true), {3, 2, 1}, {3, 2, 1}},
      {"RGB 16 bits: high bytes", Delivered(PngPixelKind::Rgb, 16, 1), {0x11, 0xFF, 0x22, 0xFF, 0x33, 0xFF},
       {0x33, 0x22, 0x11}},
      {"RGBA keeps alpha in the fourth byte", Delivered(PngPixelKind::Rgba, 8, 1), {1, 2, 3, 0x7F}, {3, 2, 1, 0x7F}},
      {"grey with alpha: grey in three, alpha in the fourth", Delivered(PngPixelKind::GreyAlpha, 8, 1), {9, 200},
       {9, 9, 9, 200}},
      {"grey with alpha 16 bits", Delivered(PngPixelKind::GreyAlpha, 16, 1), {9, 1, 200, 2}, {9, 9, 9, 200}},
      {"indexed 1 bit widened into nibbles", Delivered(PngPixelKind::Indexed, 1, 4), {0x50}, {0x01, 0x01}},
      {"indexed 2 bits widened into nibbles", Delivered(PngPixelKind::Indexed, 2, 3), {0x1B}, {0x01, 0x20}},
      {"indexed 8 bits as they are", Delivered(PngPixelKind::Indexed, 8, 2), {3, 250}, {3, 250}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row = FirstBmpRow(c.png, c.row);
    // Only the leading bytes are compared, because BMP rows are padded to four bytes: two 8-bit
    // pixels are followed by two bytes of padding.
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.expected.size()), c.expected) << c.what;
  }
}

TEST(PngToBmp, HeaderTableAndRowOrder) {
  struct Case {
    PngPixelKind kind;
    uint8_t bits;
    uint16_t bmpDepth;
    uint32_t colors;
  };
  const Case cases[] = {{PngPixelKind::Indexed, 1, 4, 16},  {PngPixelKind::Indexed, 4, 4, 16},
                        {PngPixelKind::Indexed, 8, 8, 256}, {PngPixelKind::Grey, 16, 8, 256},
                        {PngPixelKind::Rgb, 8, 24, 0},      {PngPixelKind::Rgba, 16, 32, 0},
                        {PngPixelKind::GreyAlpha, 8, 32, 0}};
  for (const Case& c : cases) {
    DecodedPng png = {3, 2, c.kind, c.bits, false, false, 0};
    png.stride = DecodedPngRowBytes(png);
    std::vector<uint8_t> rows(png.stride * 2, 0);
    // 0x80 stays visible after each conversion in the table: it is index 1 at 1 bit, index 8 at 4
    // bits, and the high byte of a 16-bit sample, since these are delivered high byte first.
    rows[0] = 0x80;  // the top row's first sample set, the bottom row's clear
    std::vector<uint8_t> bmp;
    FirstBmpRow(png, rows, &bmp);
    const uint32_t offset = ReadLe32(&bmp[10]);
    EXPECT_EQ(ReadLe16(&bmp[28]), c.bmpDepth);
    EXPECT_EQ(ReadLe32(&bmp[46]), c.colors);
    // 54 is the 14-byte file header plus the 40-byte info header; 16 colours put the pixels at
    // 118, 256 colours at 1078.
    EXPECT_EQ(offset, 54 + 4 * c.colors);
    EXPECT_EQ(ReadLe32(&bmp[2]), bmp.size());
    EXPECT_EQ(static_cast<int32_t>(ReadLe32(&bmp[22])), 2) << "bottom-up";
    // Rows round up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 is
    // 3 words, or 12 bytes.
    const uint32_t rowBytes = (3 * c.bmpDepth + 31) / 32 * 4;
    EXPECT_EQ(bmp.size(), offset + 2 * rowBytes);
    // The top row lands last in the file.
    auto set = [&](size_t at) { return std::any_of(&bmp[at], &bmp[at] + rowBytes, [](uint8_t b) { return b != 0; }); };
    EXPECT_FALSE(set(offset)) << static_cast<int>(c.bmpDepth);
    EXPECT_TRUE(set(offset + rowBytes)) << static_cast<int>(c.bmpDepth);
    if (c.kind == PngPixelKind::Indexed) {
      // BMP table entries are stored blue, green, red, reserved, so red is at offset 2 of the
      // entry.
      EXPECT_EQ(bmp[54 + 4 * 1 + 2], 40) << "palette entry 1, red";
      EXPECT_EQ(bmp[54 + 4 * 4], 0) << "entries past the palette black";
    }
    if (c.kind == PngPixelKind::Grey) EXPECT_EQ(bmp[54 + 4 * 200 + 1], 200) << "grey ramp";
  }
}

// Rows go out top first: the storage's last row first for a bottom-up
// record, its first row first for a top-down one.
TEST(PngRows, TopRowFirstInEitherRowOrder) {
  for (uint16_t bits : {2, 4, 8, 16, 24, 32}) {
    // At an odd width of 7, the 2-bit and 4-bit rows end in a partly used byte, and the stored
    // rows need padding that must not reach the PNG row.
    std::vector<uint8_t> bmp = LoadableBmp(7, 5, bits);
    std::vector<std::vector<uint8_t>> made[2];
    for (int topDown = 0; topDown < 2; topDown++) {
      std::unique_ptr<ImageRecord> record(new ImageRecord());
      ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), topDown), 1);
      PngLayout layout;
      ASSERT_TRUE(ChoosePngLayout(*record, &layout));
      for (uint32_t y = 0; y < layout.height; y++) {
        std::vector<uint8_t> row(layout.rowBytes);
        MakePngRow(*record, layout, y, PngChannelOrder::Rgb, row.data());
        made[topDown].push_back(row);
      }
      ReleaseSurface(nullptr, record.get());
    }
    // Both records hold the same file bytes, but the flag makes one picture the other upside down.
    // Once one list is reversed, the rows must match byte for byte.
    std::reverse(made[1].begin(), made[1].end());
    EXPECT_EQ(made[0], made[1]) << bits << " bits";
    EXPECT_NE(made[0].front(), made[0].back()) << "rows that differ, so that order shows";
  }
}

TEST(PngRows, LayoutPerDepth) {
  struct Case {
    uint16_t bits;
    uint8_t colorType, bitDepth;
    uint16_t paletteSize;
    size_t rowBytes;  // at width 7
  };
  // Row sizes carry neither BMP padding nor a filter byte: 7 pixels of 2 bits are 14 bits, so 2
  // bytes. The 2-bit PNG takes 4 palette entries although the BMP carries 16, and 32-bit images
  // come out as RGB without alpha.
  const Case cases[] = {{2, PngIndexed, 2, 4, 2},   {4, PngIndexed, 4, 16, 4},  {8, PngIndexed, 8, 256, 7},
                        {16, PngRgb, 8, 0, 21},     {24, PngRgb, 8, 0, 21},     {32, PngRgb, 8, 0, 21}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bmp = LoadableBmp(7, 3, c.bits);
    std::unique_ptr<ImageRecord> record(new ImageRecord());
    ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0), 1);
    PngLayout layout;
    ASSERT_TRUE(ChoosePngLayout(*record, &layout));
    EXPECT_EQ(layout.colorType, c.colorType) << c.bits;
    EXPECT_EQ(layout.bitDepth, c.bitDepth) << c.bits;
    EXPECT_EQ(layout.paletteSize, c.paletteSize) << c.bits;
    EXPECT_EQ(layout.rowBytes, c.rowBytes) << c.bits;
    if (c.colorType == PngIndexed) {
      // The unused low bits of a row's last byte are cleared.
      std::vector<uint8_t> row(layout.rowBytes);
      // With the stored bits all set, any bit left over at the end of the PNG row would show as 1
      // unless MakePngRow clears it.
      memset(record->pixels, 0xFF, record->header.biSizeImage);
      MakePngRow(*record, layout, 0, PngChannelOrder::Rgb, row.data());
      // At 2 bits, 14 % 8 leaves 6 used bits, and 0xFF00 >> 6 cut to a byte is 0xFC. At 4 bits the
      // result is 0xF0; at 8 bits nothing is left over and the byte stays 0xFF.
      const unsigned used = (7 * c.bits) % 8;
      EXPECT_EQ(row.back(), used ? static_cast<uint8_t>(0xFF00u >> used) : 0xFF) << c.bits;
    }
    ReleaseSurface(nullptr, record.get());
  }
  // A zeroed record stands for a viewer with nothing loaded; the layout choice must report
  // failure, which is why callers test its result before making rows.
  ImageRecord empty = {};
  PngLayout layout;
  EXPECT_FALSE(ChoosePngLayout(empty, &layout)) << "no image";
}

}  // namespace

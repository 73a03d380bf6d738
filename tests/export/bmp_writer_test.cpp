// The BMP writer: the files it makes, byte by byte, and what a failed
// write leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "image/pixel_rows.h"
#include "image/image_record.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A record as ZBmake2 leaves it, built here from its fields: the rows lie
// in memory in the order that direction says.
struct TestImage {
  // The record is on the heap and its pixels pointer leads into storage. Returning or moving a
  // TestImage hands over both heap blocks without relocating them, so the pointer stays good;
  // resizing storage afterwards could break it.
  std::unique_ptr<ImageRecord> record{new ImageRecord()};
  std::vector<uint8_t> storage;
};

// Rounds a row up to whole 4-byte units, as BMP rows need. For width 17 at 4 bits: 68 + 31 = 99,
// 99 / 32 = 3, times 4 gives 12 bytes. The product is formed in int, so width times bits must stay
// within that range.
uint32_t RowSize(int32_t width, int bits) { return static_cast<uint32_t>((width * bits + 31) / 32 * 4); }

// rowsTopFirst: the picture's rows, top row first, each RowSize bytes.
TestImage MakeImage(int depth, int32_t width, int32_t height, const std::vector<uint8_t>& rowsTopFirst,
                    bool topDown = false, uint32_t compression = BI_RGB, std::vector<uint32_t> masks = {},
                    const std::vector<RGBQUAD>& table = {}) {
  TestImage image;
  ImageRecord& r = *image.record;
  const uint32_t row = RowSize(width, depth);
  // EXPECT, since the ASSERT macros return without a value and cannot be used in a function that
  // returns an image. The copying below therefore still runs after a mismatch, and callers must
  // pass exactly height rows of RowSize bytes.
  EXPECT_EQ(rowsTopFirst.size(), static_cast<size_t>(row) * height);
  image.storage.resize(rowsTopFirst.size());
  for (int32_t y = 0; y < height; y++) {
    // A bottom-up record keeps the last row first: with height 3, picture row 0 goes to slot 2 and
    // row 2 to slot 0. Top-down keeps the slots as they are.
    int32_t at = topDown ? y : height - 1 - y;
    memcpy(&image.storage[static_cast<size_t>(at) * row], &rowsTopFirst[static_cast<size_t>(y) * row], row);
  }
  // A 2-bit image counts 16 colours, not 4, so it shares the 4-bit table size. Depths above 8 have
  // no table and a count of 0.
  int colours = depth == 8 ? 256 : (depth == 4 || depth == 2) ? 16 : 0;
  r.depth = depth;
  r.direction = topDown ? -1 : 1;
  r.width = width;
  r.height = height;
  r.header.biSize = 40;
  r.header.biWidth = width;
  // Only the header's height carries the sign for direction; r.height stays positive, and
  // r.direction repeats the direction as -1 or 1.
  r.header.biHeight = topDown ? -height : height;
  r.header.biPlanes = 1;
  r.header.biBitCount = static_cast<WORD>(depth);
  r.header.biCompression = compression;
  r.header.biSizeImage = row * static_cast<uint32_t>(height);
  r.header.biClrUsed = r.header.biClrImportant = static_cast<DWORD>(colours);
  // The table goes in before the masks because both share the start of colors: three masks cover
  // the 12 bytes of entries 0 to 2. The 8-bit bit-field test relies on the masks winning there.
  for (size_t i = 0; i < table.size(); i++) r.colors[i] = table[i];
  if (!masks.empty()) memcpy(r.colors, masks.data(), 4 * masks.size());
  r.pixels = image.storage.data();
  return image;
}

// The file that the writer must make, put together field by field.
std::vector<uint8_t> ExpectedFile(int bits, int32_t width, int32_t height, uint32_t colourCount,
                                  const std::vector<RGBQUAD>& table, const std::vector<uint8_t>& rowsTopFirst) {
  // Built without calling the writer, so that a mistake in the writer cannot also slip into the
  // expectation. The table must hold at least colourCount entries, and the rows must be in the
  // file's own depth, already converted.
  const uint32_t row = RowSize(width, bits);
  // 54 is the 14-byte file header plus the 40-byte info header. With 256 colours the pixels start
  // at 54 + 1024 = 1078, with 16 at 118, with none at 54.
  const uint32_t offBits = 54 + 4 * colourCount;
  // Starting from zeros also fixes what the fields not set below must be: the reserved words and
  // the resolution are expected to be 0 in the file.
  std::vector<uint8_t> f(offBits + static_cast<size_t>(row) * height, 0);
  f[0] = 'B';
  f[1] = 'M';
  WriteLe32(&f[2], static_cast<uint32_t>(f.size()));
  WriteLe32(&f[10], offBits);
  WriteLe32(&f[14], 40);
  WriteLe32(&f[18], static_cast<uint32_t>(width));
  // The height is written positive whatever the record's direction was, which marks the file as
  // bottom-up.
  WriteLe32(&f[22], static_cast<uint32_t>(height));
  WriteLe16(&f[26], 1);
  WriteLe16(&f[28], static_cast<uint16_t>(bits));
  WriteLe32(&f[30], BI_RGB);
  WriteLe32(&f[34], row * static_cast<uint32_t>(height));
  WriteLe32(&f[46], colourCount);
  WriteLe32(&f[50], colourCount);
  for (uint32_t i = 0; i < colourCount; i++) memcpy(&f[54 + 4 * i], &table[i], 4);
  for (int32_t y = 0; y < height; y++)  // bottom row first
    memcpy(&f[offBits + static_cast<size_t>(y) * row], &rowsTopFirst[static_cast<size_t>(height - 1 - y) * row], row);
  return f;
}

// Repeatable filler bytes. i * 29 alone would repeat every 256 bytes; the i >> 3 term adds 32 for
// each 256 and stretches the period to 2048, so displaced rows or blocks are likely to show. With
// seed 7, byte 0 is 7 and byte 256 is 39.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 3));
  return v;
}

// Entries are in the order blue, green, red, reserved. Green falls by one per entry, so no two
// entries are alike and a shifted table shows. Entry 100 has blue 300 wrapped to 44, green 155 and
// red 100 ^ 0x5A = 62.
std::vector<RGBQUAD> Table(int n, uint8_t reserved) {
  std::vector<RGBQUAD> t(n);
  for (int i = 0; i < n; i++) t[i] = {static_cast<BYTE>(i * 3), static_cast<BYTE>(255 - i), static_cast<BYTE>(i ^ 0x5A), reserved};
  return t;
}

// Folder entries other than the ones named: temporary files left behind.
std::vector<std::string> OtherEntries(const std::string& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  // Only the folder's own entries are listed, not what lies in subfolders. A name in expected that
  // is absent is not reported, so an empty result proves nothing extra is there, not that the
  // expected files exist.
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    bool known = false;
    for (const auto& x : expected) known = known || x == name;
    if (!known) others.push_back(name);
  }
  return others;
}

// CapturedBoxes is shared by the whole program, so it is emptied before each test; a test that
// writes several files and counts boxes must clear it again itself. Tests append file names
// straight to folder, which therefore has to end in a separator.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCaptured();
    folder = MakeScratchFolder("writer");
  }
  std::string folder;
};

// --- Files at each depth -------------------------------------------------

struct DepthCase {
  int depth;
  int32_t width;
  int32_t height;
  uint8_t reserved;  // fourth byte of each colour entry in the record
};

class WriterDepthTest : public WriterTest, public ::testing::WithParamInterface<DepthCase> {};

// The same picture is stored both ways round and compared with one expected file, so a row-order
// mistake in either path shows. The header is copied before the call because a save must leave a
// BI_RGB record's header as it was, including the sign of biHeight.
TEST_P(WriterDepthTest, BottomUpAndTopDownRecordsGiveTheSameBottomUpFile) {
  const DepthCase c = GetParam();
  const int colours = c.depth == 8 ? 256 : c.depth <= 4 ? 16 : 0;
  const std::vector<RGBQUAD> table = Table(colours, c.reserved);
  const std::vector<uint8_t> rows = Pattern(static_cast<size_t>(RowSize(c.width, c.depth)) * c.height, 7);
  const std::vector<uint8_t> expected = ExpectedFile(c.depth, c.width, c.height, colours, table, rows);

  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down record" : "bottom-up record");
    TestImage image = MakeImage(c.depth, c.width, c.height, rows, topDown, BI_RGB, {}, table);
    const BITMAPINFOHEADER before = image.record->header;
    std::string path = folder + (topDown ? "down.bmp" : "up.bmp");
    ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
    std::vector<uint8_t> written = ReadFileBytes(path);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(ReadLe32(&written[2]), written.size());
    EXPECT_EQ(memcmp(&before, &image.record->header, sizeof before), 0) << "the record's header is as before";
  }
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_EQ(OtherEntries(folder, {"up.bmp", "down.bmp"}), std::vector<std::string>{});
}

// The sizes are chosen so that rows need different amounts of fill. For example, the 2-bit case
// has 10 bits per row, stored in 4 bytes, which makes a file of 118 + 3 * 4 = 130 bytes; the
// 24-bit case has 9 bytes in rows of 12, giving 54 + 36 = 90.
INSTANTIATE_TEST_SUITE_P(Depths, WriterDepthTest,
                         ::testing::Values(DepthCase{2, 5, 3, 0},    // fresh record: fourth byte 0
                                           DepthCase{4, 9, 2, 1},    // row 8 bytes, marked by the palette
                                           DepthCase{4, 17, 3, 1},   // row 12 bytes
                                           DepthCase{8, 1, 4, 1},    // 1078-byte offset, row 4 bytes
                                           DepthCase{24, 3, 3, 0},   // row 12 bytes, no table
                                           DepthCase{32, 2, 3, 0}));

TEST_F(WriterTest, EightBitFileHasItsTableAndPixelsAt1078) {
  // The same through the loading code: ZBmake2 marks the entries with 1.
  BmpSpec bmpSpec = PlainBmpSpec(7, 5, 8);
  std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0), 1);
  std::string path = folder + "eight.bmp";
  ASSERT_EQ(WriteBmp(nullptr, path.c_str(), record.get()), 1);
  std::vector<uint8_t> f = ReadFileBytes(path);
  // Seven pixels of one byte round up to a row of 8, so five rows take 40 bytes and the file 1118.
  ASSERT_EQ(f.size(), 1078u + 8 * 5);
  EXPECT_EQ(ReadLe32(&f[10]), 1078u);
  EXPECT_EQ(static_cast<int32_t>(ReadLe32(&f[22])), 5);
  for (int i = 0; i < 256; i++) {
    const uint8_t* entry = &f[54 + 4 * i];
    const uint8_t* source = &bmp[BmpColorTableOffset(bmpSpec) + 4 * i];
    // Only blue, green and red are compared with the source; the fourth byte is checked by itself,
    // as the loader sets it to 1 whatever the source had.
    ASSERT_EQ(memcmp(entry, source, 3), 0) << "entry " << i;
    ASSERT_EQ(entry[3], 1) << "entry " << i;
  }
  // The whole pixel block, fill included, is compared without turning the rows over, since source
  // and written file both run from the bottom row up.
  EXPECT_EQ(memcmp(&f[1078], &bmp[BmpPixelOffset(bmpSpec)], 40), 0);
  // This record was filled by ZBmake2, so it goes through ReleaseSurface before the unique_ptr
  // deletes it. Records from MakeImage skip that step because their pixels belong to TestImage's
  // storage.
  ReleaseSurface(nullptr, record.get());
}

// --- 16-bit images -------------------------------------------------------

std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  // Low byte first, as pixel words lie in a BMP: 0xF800 becomes 0x00, 0xF8.
  std::vector<uint8_t> b;
  for (uint16_t w : words) {
    b.push_back(static_cast<uint8_t>(w));
    b.push_back(static_cast<uint8_t>(w >> 8));
  }
  return b;
}

// A 3 x 2 image: rows of 8 bytes (6 of pixels, 2 fill); written rows are 12.
const std::vector<uint8_t> kTop16 = [] {
  // The fourth word of each row is fill. It is 0xEEEE rather than 0 so that converting or copying
  // it by mistake would show, as the written rows must end in zero bytes.
  std::vector<uint8_t> r = Words({0xFFFF, 0xF800, 0x07E0, 0xEEEE});
  std::vector<uint8_t> s = Words({0x001F, 0x7FFF, 0x8000, 0xEEEE});
  r.insert(r.end(), s.begin(), s.end());
  return r;
}();

// The expected file for a 3 x 2 image at 24 bits: 9 pixel bytes and 3 of fill make rows of 12, so
// 54 + 24 = 78 bytes. Each row passed in must hold 9 bytes. Compression stays at 0, which is
// BI_RGB.
std::vector<uint8_t> File24(const std::vector<uint8_t>& topRow, const std::vector<uint8_t>& bottomRow) {
  std::vector<uint8_t> f(54 + 24, 0);
  f[0] = 'B';
  f[1] = 'M';
  WriteLe32(&f[2], 78);
  WriteLe32(&f[10], 54);
  WriteLe32(&f[14], 40);
  WriteLe32(&f[18], 3);
  WriteLe32(&f[22], 2);
  WriteLe16(&f[26], 1);
  WriteLe16(&f[28], 24);
  WriteLe32(&f[34], 24);
  memcpy(&f[54], bottomRow.data(), 9);  // 3 fill bytes, 0
  memcpy(&f[66], topRow.data(), 9);
  return f;
}

struct Layout16Case {
  const char* name;
  uint32_t compression;
  std::vector<uint32_t> masks;
  std::vector<uint8_t> topRow;     // blue, green, red of 0xFFFF, 0xF800, 0x07E0
  std::vector<uint8_t> bottomRow;  // of 0x001F, 0x7FFF, 0x8000
};

// Channels are shifted up, not stretched, so full 5-bit white is 0xF8 and not 0xFF. Read as 5-6-5,
// 0x7FFF has red 15, giving 0x78, and green 63, giving 0xFC. Read as 5-5-5 the top bit is dropped,
// so 0x7FFF gives three times 0xF8 and 0x8000 is black.
TEST_F(WriterTest, SixteenBitPixelsBecomeTwentyFourBitInBothLayouts) {
  const std::vector<Layout16Case> cases = {
      {"5-6-5", BI_BITFIELDS, {0xF800, 0x07E0, 0x001F},
       {0xF8, 0xFC, 0xF8, 0x00, 0x00, 0xF8, 0x00, 0xFC, 0x00},
       {0xF8, 0x00, 0x00, 0xF8, 0xFC, 0x78, 0x00, 0x00, 0x80}},
      {"5-5-5 (BI_RGB)", BI_RGB, {},
       {0xF8, 0xF8, 0xF8, 0x00, 0x00, 0xF0, 0x00, 0xF8, 0x08},
       {0xF8, 0x00, 0x00, 0xF8, 0xF8, 0xF8, 0x00, 0x00, 0x00}},
      {"5-5-5 (bit fields)", BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F},
       {0xF8, 0xF8, 0xF8, 0x00, 0x00, 0xF0, 0x00, 0xF8, 0x08},
       {0xF8, 0x00, 0x00, 0xF8, 0xF8, 0xF8, 0x00, 0x00, 0x00}},
  };
  for (const Layout16Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> expected = File24(c.topRow, c.bottomRow);
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
      TestImage image = MakeImage(16, 3, 2, kTop16, topDown, c.compression, c.masks);
      // The copy covers the record's own bytes, such as the header and the pixel pointer. The
      // pixels that the pointer leads to are not part of the comparison.
      const ImageRecord before = *image.record;
      std::string path = folder + "sixteen.bmp";
      ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
      EXPECT_EQ(ReadFileBytes(path), expected);
      EXPECT_EQ(memcmp(&before, image.record.get(), sizeof before), 0) << "the record is not changed";
    }
  }
  EXPECT_TRUE(CapturedBoxes.empty());
}

// Converted images far larger than one write, of widths whose rows end in
// fill bytes and of a row larger than a write by itself: every pixel is
// the one its word gives, every fill byte 0, bottom row first, from either
// kind of record.
TEST_F(WriterTest, ConvertedRowsOfLargeImagesAreEveryPixelAndFill) {
  struct Case {
    const char* name;
    int depth;
    int32_t width, height;
    uint32_t compression;
    std::vector<uint32_t> masks;
  };
  // At 3 bytes a pixel, width 1001 gives 3003 bytes in a row of 3004, width 702 gives 2106 in
  // 2108, width 3 gives 9 in 12, and width 90001 gives 270003 in 270004. The 32-bit rows of 3108
  // bytes need no fill.
  const Case cases[] = {
      {"16: 5-5-5, fill of 1", 16, 1001, 300, BI_RGB, {}},
      {"16: 5-6-5, fill of 2", 16, 702, 500, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
      {"16: 5-5-5, a row of 3 pixels", 16, 3, 70000, BI_RGB, {}},
      {"16: 5-5-5, rows larger than a write", 16, 90001, 7, BI_RGB, {}},
      {"32: blue-green-red order", 32, 777, 400, BI_BITFIELDS, {0x000000FF, 0x0000FF00, 0x00FF0000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t inRow = RowSize(c.width, c.depth);
    // 16-bit images are written at 24 bits and 32-bit ones stay at 32, so the row sizes on the two
    // sides differ and each offset below uses its own.
    const int outBits = c.depth == 16 ? 24 : 32;
    const uint32_t outRow = RowSize(c.width, outBits);
    const std::vector<uint8_t> rows = Pattern(static_cast<size_t>(inRow) * c.height, 7);
    // The written rows, top first, pixel by pixel.
    std::vector<uint8_t> written(static_cast<size_t>(outRow) * c.height, 0);
    for (int32_t y = 0; y < c.height; y++) {
      for (int32_t x = 0; x < c.width; x++) {
        const uint8_t* in = &rows[static_cast<size_t>(y) * inRow + static_cast<size_t>(x) * (c.depth / 8)];
        uint8_t* out = &written[static_cast<size_t>(y) * outRow + static_cast<size_t>(x) * (outBits / 8)];
        if (c.depth == 16) {
          const uint32_t p = ReadLe16(in);
          // The size is tested first because a BI_RGB case has no masks to index. The green mask
          // alone then tells the layouts apart, since these cases use only 5-6-5 masks or none at
          // depth 16.
          const bool is565 = c.masks.size() == 3 && c.masks[1] == 0x07E0;
          out[0] = static_cast<uint8_t>((p & 0x1F) << 3);
          out[1] = static_cast<uint8_t>(is565 ? ((p >> 5) & 0x3F) << 2 : ((p >> 5) & 0x1F) << 3);
          out[2] = static_cast<uint8_t>(is565 ? ((p >> 11) & 0x1F) << 3 : ((p >> 10) & 0x1F) << 3);
        } else {
          out[0] = in[2];  // blue is the word's third byte, red its first
          out[1] = in[1];
          out[2] = in[0];
          // No mask covers the fourth byte, so a converted pixel gets 0 there and not what the
          // record held.
          out[3] = 0;
        }
      }
    }
    const std::vector<uint8_t> expected = ExpectedFile(outBits, c.width, c.height, 0, {}, written);
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
      TestImage image = MakeImage(c.depth, c.width, c.height, rows, topDown, c.compression, c.masks);
      const std::string path = folder + "large.bmp";
      ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
      EXPECT_TRUE(ReadFileBytes(path) == expected);
    }
  }
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(WriterTest, SixteenBitRowConversionTakesEachLayoutsFields) {
  // The Part's pixel words, one row each way.
  const std::vector<uint8_t> row = Words({0xFFFF, 0xF800, 0x07E0, 0x001F, 0x7FFF, 0x7C00, 0x03E0, 0x8000});
  uint8_t out[24];
  // Eight pixels make exactly 24 bytes, so no fill comes into it. For 0x7C00 as 5-6-5, green is 32
  // shifted to 0x80 and red 15 shifted to 0x78; as 5-5-5 the same word is pure red, 0xF8.
  ConvertRow16To24(row.data(), out, 8, Layout565);
  const uint8_t expected565[24] = {0xF8, 0xFC, 0xF8, 0, 0, 0xF8, 0, 0xFC, 0, 0xF8, 0, 0, 0xF8, 0xFC, 0x78,
                                   0, 0x80, 0x78, 0, 0x7C, 0x00, 0, 0, 0x80};
  EXPECT_EQ(memcmp(out, expected565, 24), 0);
  ConvertRow16To24(row.data(), out, 8, Layout555);
  const uint8_t expected555[24] = {0xF8, 0xF8, 0xF8, 0, 0, 0xF0, 0, 0xF8, 0x08, 0xF8, 0, 0, 0xF8, 0xF8, 0xF8,
                                   0, 0, 0xF8, 0, 0xF8, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(out, expected555, 24), 0);
}

// --- Bit fields ------------------------------------------------------------

struct MaskCase {
  const char* name;
  int depth;
  std::vector<uint32_t> masks;  // red, green, blue; empty: BI_RGB
  uint32_t pixel;
  std::vector<uint8_t> bytes;  // the pixel in the file
  bool keepsMasks;             // the record is still BI_BITFIELDS afterwards
};

// Each channel ends with its field's highest bit at bit 7: shorter fields get zeros below, longer
// ones lose their low bits. In 2-3-1, the pixel 0xFC00 gives blue 1 as 0x80, green 7 as 0xE0 and
// red 3 as 0xC0. In 10-10-10, blue 3 is below what eight bits can keep and becomes 0.
TEST_F(WriterTest, BitFieldPixelsKeepTheirColoursInTheFile) {
  const std::vector<MaskCase> cases = {
      // The standard masks, written as before.
      {"16: 5-6-5", 16, {0xF800, 0x07E0, 0x001F}, 0xFFFF, {0xF8, 0xFC, 0xF8}, true},
      {"16: 5-5-5", 16, {0x7C00, 0x03E0, 0x001F}, 0xFFFF, {0xF8, 0xF8, 0xF8}, true},
      {"16: BI_RGB", 16, {}, 0x7C00, {0x00, 0x00, 0xF8}, false},
      {"32: standard, pixel word unchanged", 32, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0xAA112233,
       {0x33, 0x22, 0x11, 0xAA}, false},
      {"32: BI_RGB", 32, {}, 0xAA112233, {0x33, 0x22, 0x11, 0xAA}, false},
      // Other masks: converted per pixel.
      {"16: 4-4-4-4", 16, {0x0F00, 0x00F0, 0x000F}, 0xF8C4, {0x40, 0xC0, 0x80}, true},
      {"16: 2-3-1", 16, {0xC000, 0x3800, 0x0400}, 0xFC00, {0x80, 0xE0, 0xC0}, true},
      {"16: 5-6-5 blue first", 16, {0x001F, 0x07E0, 0xF800}, 0xF800, {0xF8, 0x00, 0x00}, true},
      {"16: no red", 16, {0x0000, 0x07E0, 0x001F}, 0xFFFF, {0xF8, 0xFC, 0x00}, true},
      {"16: 6-5-5", 16, {0xFC00, 0x03E0, 0x001F}, 0x8421, {0x08, 0x08, 0x84}, true},
      {"32: blue-green-red order", 32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0xAA112233,
       {0x11, 0x22, 0x33, 0x00}, true},
      {"32: red in the top byte", 32, {0xFF000000, 0x00FF0000, 0x0000FF00}, 0x11223344,
       {0x33, 0x22, 0x11, 0x00}, true},
      {"32: 10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, (0x3FFu << 20) | (0x200u << 10) | 0x003u,
       {0x00, 0x80, 0xFF, 0x00}, true},
      // Three masks of 0: no fields, the depth's default layout.
      {"16: all masks 0", 16, {0, 0, 0}, 0x7FFF, {0xF8, 0xF8, 0xF8}, true},
      {"16: all masks 0, 5-5-5 channels", 16, {0, 0, 0}, 0x7C1F, {0xF8, 0x00, 0xF8}, true},
      {"32: all masks 0", 32, {0, 0, 0}, 0xAA112233, {0x33, 0x22, 0x11, 0xAA}, false},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rows(4, 0);
    WriteLe32(rows.data(), c.pixel);
    // One pixel fills a 4-byte row at either depth. At 16 bits the upper half of the word lands on
    // the fill bytes, which are kept at 0.
    if (c.depth == 16) rows[2] = rows[3] = 0;
    // An empty mask list means BI_RGB, while a list of three zeros still marks the record
    // BI_BITFIELDS. The two must stay distinct for the cases at the end of the table.
    TestImage image = MakeImage(c.depth, 1, 1, rows, false, c.masks.empty() ? BI_RGB : BI_BITFIELDS, c.masks);
    const std::string path = folder + "mask.bmp";
    // The second round starts from the record as the first left it. That matters for the cases in
    // which the save changes the record to BI_RGB: the pixels must still come out the same.
    for (int round = 0; round < 2; round++) {  // a second save gives the same file
      SCOPED_TRACE(round == 0 ? "first save" : "second save");
      ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
      std::vector<uint8_t> f = ReadFileBytes(path);
      const int outBits = c.depth == 16 ? 24 : 32;
      // 54 bytes of headers plus one row of 4: three pixel bytes and one of fill at 24 bits, or
      // four pixel bytes at 32.
      ASSERT_EQ(f.size(), 58u);
      EXPECT_EQ(ReadLe32(&f[2]), 58u);
      EXPECT_EQ(ReadLe32(&f[10]), 54u);
      EXPECT_EQ(ReadLe16(&f[28]), outBits);
      EXPECT_EQ(ReadLe32(&f[30]), static_cast<uint32_t>(BI_RGB));
      EXPECT_EQ(ReadLe32(&f[34]), 4u);
      EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 54 + c.bytes.size()), c.bytes);
      EXPECT_EQ(image.record->header.biCompression, c.keepsMasks ? static_cast<DWORD>(BI_BITFIELDS) : BI_RGB);
    }
    // The channel rule by itself.
    if (c.masks.size() == 3 && c.keepsMasks && (c.masks[0] | c.masks[1] | c.masks[2]) != 0) {
      // Masks are listed red, green, blue but file bytes run blue, green, red, so the indexes
      // cross over. A single mask of 0 must give 0, as in the case without red. Three zeros are
      // kept out by the condition, because there the colours come from the default layout and not
      // from the masks.
      EXPECT_EQ(MaskedChannel(c.pixel, c.masks[2]), c.bytes[0]);
      EXPECT_EQ(MaskedChannel(c.pixel, c.masks[1]), c.bytes[1]);
      EXPECT_EQ(MaskedChannel(c.pixel, c.masks[0]), c.bytes[2]);
    }
  }
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(WriterTest, StandardThirtyTwoBitMasksTurnTheRecordIntoBiRgbForGood) {
  // And the masks are not written: the file has no table, its pixels the
  // words as they are, the fourth byte included.
  std::vector<uint8_t> rows = Pattern(2 * 4 * 2, 3);
  // The record is top-down so that both effects on the header can be told apart: the change of
  // biCompression stays after the save, while the negative biHeight must be back.
  TestImage image = MakeImage(32, 2, 2, rows, true, BI_BITFIELDS, {0x00FF0000, 0x0000FF00, 0x000000FF});
  std::string path = folder + "32.bmp";
  ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
  EXPECT_EQ(ReadFileBytes(path), ExpectedFile(32, 2, 2, 0, {}, rows));
  EXPECT_EQ(image.record->header.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(image.record->header.biHeight, -2) << "biHeight given back";
}

TEST_F(WriterTest, ConvertedThirtyTwoBitRowsGoBottomUpFromATopDownRecord) {
  std::vector<uint8_t> rows(2 * 4 * 2);
  // The first three words each fill one channel, so a swapped channel or a moved pixel shows. The
  // last is grey, which reads the same in either channel order but still marks its place.
  const uint32_t words[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00808080};  // top row, then bottom row
  for (int i = 0; i < 4; i++) WriteLe32(&rows[4 * i], words[i]);
  const std::vector<uint32_t> bgr = {0x000000FF, 0x0000FF00, 0x00FF0000};
  std::vector<uint8_t> files[2];
  for (bool topDown : {false, true}) {
    TestImage image = MakeImage(32, 2, 2, rows, topDown, BI_BITFIELDS, bgr);
    std::string path = folder + (topDown ? "down.bmp" : "up.bmp");
    ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
    // The bool serves as index: 0 holds the file from the bottom-up record, 1 the one from the
    // top-down record.
    files[topDown] = ReadFileBytes(path);
    EXPECT_EQ(image.record->header.biHeight, topDown ? -2 : 2);
  }
  EXPECT_EQ(files[0], files[1]);
  // With red in the lowest byte, the word 0x000000FF is red and is written as 00 00 FF 00, while
  // 0x00FF0000 is blue and is written as FF 00 00 00. The bottom row's two pixels come first.
  const uint8_t bottomThenTop[16] = {0xFF, 0x00, 0x00, 0, 0x80, 0x80, 0x80, 0,   // 0x00FF0000, 0x00808080
                                     0x00, 0x00, 0xFF, 0, 0x00, 0xFF, 0x00, 0};  // 0x000000FF, 0x0000FF00
  ASSERT_EQ(files[0].size(), 70u);
  EXPECT_EQ(memcmp(&files[0][54], bottomThenTop, 16), 0);
}

TEST_F(WriterTest, EightBitBitFieldRecordIsWrittenAsBiRgbWithItsTable) {
  // Masks over the first three entries stay there, as entries.
  std::vector<uint8_t> rows = Pattern(4 * 2, 1);
  std::vector<RGBQUAD> table = Table(256, 1);
  TestImage image = MakeImage(8, 3, 2, rows, false, BI_BITFIELDS, {0x11223344, 0x55667788, 0x99AABBCC}, table);
  // MakeImage laid the masks over entries 0 to 2 of the record, so those 12 bytes are copied back
  // into the expected table. The masks have to reach the file as ordinary colour entries.
  memcpy(&table[0], image.record->colors, 12);
  std::string path = folder + "8.bmp";
  ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
  EXPECT_EQ(ReadFileBytes(path), ExpectedFile(8, 3, 2, 256, table, rows));
  EXPECT_EQ(image.record->header.biCompression, static_cast<DWORD>(BI_RGB));
}

// A loaded image marked BI_BITFIELDS with three masks of 0 is shown as
// its depth's default layout; its file is the one of the same rows marked
// BI_RGB, never black.
TEST_F(WriterTest, LoadedImageWithAllZeroMasksIsSavedAsItsDefaultLayout) {
  for (uint16_t depth : {16, 32}) {
    SCOPED_TRACE(depth);
    BmpSpec plain = PlainBmpSpec(5, 3, depth);
    BmpSpec zeroMasks = plain;
    zeroMasks.compression = BI_BITFIELDS;
    zeroMasks.masks = {0, 0, 0};
    std::vector<uint8_t> files[2];
    int n = 0;
    // Both files start from the same spec apart from compression and masks. Each is read back
    // before the next save writes over the same path, so the comparison needs no fixed pixel
    // values.
    for (const BmpSpec* bmpSpec : {&plain, &zeroMasks}) {
      std::unique_ptr<ImageRecord> record(new ImageRecord());
      std::vector<uint8_t> bmp = MakeBmp(*bmpSpec);
      ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0), 1);
      const std::string path = folder + "loaded.bmp";
      ASSERT_EQ(WriteBmp(nullptr, path.c_str(), record.get()), 1);
      files[n++] = ReadFileBytes(path);
      ReleaseSurface(nullptr, record.get());
    }
    EXPECT_EQ(files[0], files[1]);
  }
  EXPECT_TRUE(CapturedBoxes.empty());
}

// --- No image, failures ----------------------------------------------------

TEST_F(WriterTest, NoImageOrWrongDepthMakesNoFileAndShowsNothing) {
  std::unique_ptr<ImageRecord> empty(new ImageRecord());
  std::string path = folder + "none.bmp";
  EXPECT_EQ(WriteBmp(nullptr, path.c_str(), empty.get()), 0);
  // A 24-bit record passed straight to the 16-bit writer must be turned down by its depth. Like
  // the record without pixels, it gives 0 with no message box, unlike the failures in the tests
  // below.
  TestImage image = MakeImage(24, 1, 1, std::vector<uint8_t>(4, 9));
  EXPECT_EQ(WriteBmp16As24(nullptr, path.c_str(), image.record.get()), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(CapturedBoxes.empty());
  // Stricter than checking the target path alone: a temporary file under another name would fail
  // here too.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(WriterTest, MissingFolderIsAnOpenFailureAndMakesNoFile) {
  TestImage eight = MakeImage(8, 2, 2, Pattern(8, 0));
  TestImage sixteen = MakeImage(16, 2, 2, Pattern(8, 0));
  // Two depths, because 8-bit rows go out as they are and 16-bit rows are converted; both routes
  // must report the failure alike. Clearing inside the loop makes the count of one box apply to
  // each record.
  for (ImageRecord* record : {eight.record.get(), sixteen.record.get()}) {
    ClearCaptured();
    std::string path = folder + "missing/a.BMP";
    // The window handle is only a marker value, compared below to see that the message box gets
    // the caller's window as its owner.
    EXPECT_EQ(WriteBmp(reinterpret_cast<HWND>(0x1234), path.c_str(), record), 0);
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open write file [" + path + "]");
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
    EXPECT_EQ(CapturedBoxes[0].style, static_cast<unsigned>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(CapturedBoxes[0].owner, reinterpret_cast<HWND>(0x1234));
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST_F(WriterTest, ReplacesAnExistingFile) {
  std::string path = folder + "old.bmp";
  // The old file is 5000 bytes and the new one 54 + 24 = 78, so bytes left over from the old one
  // would show in the comparison.
  WriteFileBytes(path, std::vector<uint8_t>(5000, 0xEE));
  std::vector<uint8_t> rows = Pattern(12 * 2, 4);
  TestImage image = MakeImage(24, 3, 2, rows);
  ASSERT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 1);
  EXPECT_EQ(ReadFileBytes(path), ExpectedFile(24, 3, 2, 0, {}, rows));
  EXPECT_EQ(OtherEntries(folder, {"old.bmp"}), std::vector<std::string>{});
}

TEST_F(WriterTest, TargetThatCannotBeReplacedIsAnOpenFailure) {
  // A folder stands where the file should go: the finished file cannot
  // take its place, and is not left behind.
  std::string path = folder + "taken.bmp";
  fs::create_directory(path);
  // The subfolder keeps the target from being an empty folder, which a plain remove could clear
  // out of the way, and its survival shows that the folder was left alone.
  fs::create_directory(path + "/inside");
  TestImage image = MakeImage(24, 1, 1, Pattern(4, 0));
  EXPECT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open write file [" + path + "]");
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
  EXPECT_EQ(OtherEntries(folder, {"taken.bmp"}), std::vector<std::string>{});
}

// Files cannot grow past limit bytes while it is set: a full disk without
// a disk. The signal that the limit would raise is ignored, so the write
// itself fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit returns
    // an error that the writer can report.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    small.rlim_cur = limit;
    ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal handler does; the other way round, a write in between
    // could still hit the small limit and end the process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  // A constructor cannot use the ASSERT macros, so the result is kept for the test to check before
  // it relies on the limit.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

struct FullDiskCase {
  const char* name;
  int depth;
  int32_t width;
  int32_t height;
  rlim_t limit;
};

TEST_F(WriterTest, FullDiskIsAWriteFailureAndKeepsTheFileThatStoodThere) {
  // The first two files would each be 54 + 100 * 900 = 90054 bytes against a limit of 20000. The
  // third would be 1078 + 16 = 1094 bytes against 200.
  const std::vector<FullDiskCase> cases = {
      // The pixel block's one write comes up short.
      {"24-bit, short block write", 24, 300, 100, 20000},
      // The 16-bit rows: one of the row writes comes up short.
      {"16-bit rows", 16, 300, 100, 20000},
      // Everything fits in the stream's buffer: only the close finds out.
      {"small file, failed close", 8, 4, 4, 200},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCaptured();
    std::string path = folder + "keep.bmp";
    const std::vector<uint8_t> old = Pattern(3000, 77);
    // The old file has to be written before the limit is set: its 3000 bytes would not fit under
    // the 200 of the last case.
    WriteFileBytes(path, old);
    TestImage image = MakeImage(c.depth, c.width, c.height,
                                Pattern(static_cast<size_t>(RowSize(c.width, c.depth)) * c.height, 5));
    int result;
    {
      // The limit holds for the whole process, so it lives in a block of its own around the save.
      // It is lifted before the checks below run, and also when the ASSERT leaves the test early.
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      result = WriteBmp(nullptr, path.c_str(), image.record.get());
    }
    EXPECT_EQ(result, 0);
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_EQ(CapturedBoxes[0].text, "File Write Error : at write file [" + path + "]");
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(OtherEntries(folder, {"keep.bmp"}), std::vector<std::string>{});
  }
}

TEST_F(WriterTest, FullTmpfsIsAWriteFailureAndKeepsTheFileThatStoodThere) {
  const std::string disk = folder + "disk";
  fs::create_directory(disk);
  // Mounting needs rights that a normal user lacks, so a refusal skips the test instead of failing
  // it.
  if (mount("q4v-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): needs root and mount rights";
  // Declared only after the mount has worked, so it unmounts exactly what was mounted, and its
  // destructor also runs when an ASSERT returns early.
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{disk};
  const std::string path = disk + "/a.BMP";
  // The old file's 20000 bytes fit on the 65536-byte disk. The new file would not fit even on an
  // empty one, so the failure does not depend on the space the old file takes.
  const std::vector<uint8_t> old = Pattern(20000, 1);
  WriteFileBytes(path, old);
  // 200 x 200 at 24 bits: 120054 bytes, more than the disk holds.
  TestImage image = MakeImage(24, 200, 200, Pattern(600 * 200, 2));
  EXPECT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Write Error : at write file [" + path + "]");
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_EQ(OtherEntries(disk, {"a.BMP"}), std::vector<std::string>{});
}

TEST_F(WriterTest, RecordWhoseRowsLeaveThePixelBlockIsRefusedWithoutAFile) {
  // Top-down rows are read by the row size; a block too small for them
  // is never read past.
  TestImage image = MakeImage(24, 4, 4, Pattern(12 * 4, 0), true);
  // Four rows of 12 bytes need 48, but the header now gives the block only 36, so the fourth row
  // would begin right at its end. The storage itself still holds 48 bytes; only the stated size is
  // short, and the refusal has to come from that.
  image.record->header.biSizeImage = 12 * 3;
  std::string path = folder + "short.bmp";
  EXPECT_EQ(WriteBmp(nullptr, path.c_str(), image.record.get()), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Write Error : at write file [" + path + "]");
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace

// The GDI surface of the image record: the DIB section, the memory
// context, the palette and their release, checked through GDI itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gdi_check.h"
#include "image/image_record.h"
#include "support/bmp_builder.h"
#include "support/image_record_expect.h"
#include "support/win32_box_watch.h"

namespace {

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = MakeOwnerWindow();
    ASSERT_NE(window_, nullptr);
    memset(&record_, 0, sizeof record_);
  }
  void TearDown() override {
    ReleaseSurface(window_, &record_);
    DestroyWindow(window_);
  }

  // ZBmake2 on the BMP image bmp, with every box read and closed.
  int Make(const std::vector<uint8_t>& bmp, int topDown = 0) {
    BeginBoxWatch();
    int result = ZBmake2(window_, &record_, bmp.data(), bmp.size(), topDown);
    boxes_ = EndBoxWatch();
    return result;
  }

  void ExpectLoaded(int depth) {
    EXPECT_EQ(record_.depth, depth);
    EXPECT_EQ(GetObjectType(record_.memoryDc), static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_EQ(GetObjectType(record_.bitmap), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_TRUE(Alive(record_.previousBitmap));
    EXPECT_EQ(GetCurrentObject(record_.memoryDc, OBJ_BITMAP), record_.bitmap);
    EXPECT_TRUE(boxes_.empty());
  }

  HWND window_ = nullptr;
  ImageRecord record_;
  std::vector<WatchedBox> boxes_;
};

struct SurfaceCase {
  const char* name;
  BmpSpec bmpSpec;
  int topDown;
};

std::string CaseName(const SurfaceCase& c) { return c.name; }
void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

class SurfaceCaseTest : public SurfaceTest, public ::testing::WithParamInterface<SurfaceCase> {};

// Each depth that GDI can hold: the DIB section has the record's layout,
// holds the image's rows byte for byte, and shows the right colours.
TEST_P(SurfaceCaseTest, SurfaceHoldsTheRowsAndShowsTheirColours) {
  const SurfaceCase& c = GetParam();
  std::vector<uint8_t> bmp = MakeBmp(c.bmpSpec);
  ASSERT_EQ(Make(bmp, c.topDown), 1);
  ExpectLoaded(c.bmpSpec.bitCount);

  const int width = c.bmpSpec.width, height = c.bmpSpec.height;
  const uint32_t rowSize = BmpRowSize(width, c.bmpSpec.bitCount);
  const uint8_t* rows = bmp.data() + BmpPixelOffset(c.bmpSpec);

  DIBSECTION section = {};
  ASSERT_EQ(GetObjectA(record_.bitmap, sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmBits, record_.pixels);
  EXPECT_EQ(section.dsBm.bmWidth, width);
  EXPECT_EQ(section.dsBm.bmHeight, height);
  EXPECT_EQ(section.dsBm.bmWidthBytes, static_cast<LONG>(rowSize));
  EXPECT_EQ(section.dsBmih.biBitCount, c.bmpSpec.bitCount);
  EXPECT_EQ(section.dsBmih.biSizeImage, rowSize * height);

  ASSERT_NE(record_.pixels, nullptr);
  EXPECT_EQ(0, memcmp(record_.pixels, rows, rowSize * height));

  if (c.bmpSpec.bitCount != 16) {
    const RGBQUAD* table = c.bmpSpec.bitCount <= 8 ? reinterpret_cast<const RGBQUAD*>(bmp.data() + BmpColorTableOffset(c.bmpSpec)) : nullptr;
    EXPECT_EQ(ReadSurfaceColors(record_.memoryDc, width, height),
              ExpectedColors(rows, width, height, c.bmpSpec.bitCount, c.topDown == 0, table));
  }
  if (c.bmpSpec.compression == BI_BITFIELDS) {
    EXPECT_EQ(section.dsBmih.biCompression, static_cast<DWORD>(BI_BITFIELDS));
    EXPECT_EQ(section.dsBitfields[0], c.bmpSpec.masks[0]);
    EXPECT_EQ(section.dsBitfields[1], c.bmpSpec.masks[1]);
    EXPECT_EQ(section.dsBitfields[2], c.bmpSpec.masks[2]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SurfaceCaseTest,
    ::testing::Values(SurfaceCase{"Depth4Width9", PlainBmpSpec(9, 2, 4), 0},   // row size 8
                      SurfaceCase{"Depth4Width17", PlainBmpSpec(17, 3, 4), 0}, // row size 12
                      SurfaceCase{"Depth8Width1", PlainBmpSpec(1, 1, 8), 0},   // row size 4
                      SurfaceCase{"Depth8", PlainBmpSpec(13, 7, 8), 0},
                      SurfaceCase{"Depth8Header124", WithInfoSize(PlainBmpSpec(6, 5, 8), 124), 0},
                      SurfaceCase{"Depth16", PlainBmpSpec(5, 4, 16), 0},
                      SurfaceCase{"Depth16Masks565", Bmp565Spec(7, 3), 0},
                      SurfaceCase{"Depth24Width3", PlainBmpSpec(3, 2, 24), 0},  // row size 12
                      SurfaceCase{"Depth32", PlainBmpSpec(5, 3, 32), 0},
                      SurfaceCase{"Depth8TopDown", PlainBmpSpec(4, 3, 8), 1},
                      SurfaceCase{"Depth24TopDown", PlainBmpSpec(5, 4, 24), 1}),
    [](const ::testing::TestParamInfo<SurfaceCase>& info) { return CaseName(info.param); });

// Bit fields with three masks of 0: GDI makes no surface of such masks,
// so ZBmake2 takes them as the depth's default layout, and the surface
// shows what the same rows marked BI_RGB show.
TEST_F(SurfaceTest, AllZeroMasksShowTheDepthsDefaultLayout) {
  for (uint16_t depth : {16, 32}) {
    SCOPED_TRACE(depth);
    BmpSpec plain = PlainBmpSpec(6, 3, depth);
    ASSERT_EQ(Make(MakeBmp(plain)), 1);
    const std::vector<uint32_t> shown = ReadSurfaceColors(record_.memoryDc, 6, 3);
    ASSERT_EQ(shown.size(), 18u);
    ASSERT_NE(shown, std::vector<uint32_t>(18, 0u)) << "the rows must not be black to tell anything";

    BmpSpec zeroMasks = plain;
    zeroMasks.compression = BI_BITFIELDS;
    zeroMasks.masks = {0, 0, 0};
    ASSERT_EQ(Make(MakeBmp(zeroMasks)), 1);
    ExpectLoaded(depth);
    EXPECT_EQ(record_.header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(ReadSurfaceColors(record_.memoryDc, 6, 3), shown);
  }
}

// Palette images: a palette of 2^depth entries, all PC_RESERVED, and the
// surface's own colour table, both from the image's table.
TEST_F(SurfaceTest, PaletteAndSurfaceTableFollowTheColourTable) {
  for (uint16_t depth : {4, 8}) {
    SCOPED_TRACE(depth);
    BmpSpec bmpSpec = PlainBmpSpec(8, 2, depth);
    std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
    ASSERT_EQ(Make(bmp), 1);
    ExpectLoaded(depth);
    const UINT n = 1u << depth;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(bmp.data() + BmpColorTableOffset(bmpSpec));

    ASSERT_EQ(GetObjectType(record_.palette), static_cast<DWORD>(OBJ_PAL));
    PALETTEENTRY entries[256] = {};
    ASSERT_EQ(GetPaletteEntries(record_.palette, 0, 256, entries), n);
    RGBQUAD surfaceTable[256] = {};
    ASSERT_EQ(GetDIBColorTable(record_.memoryDc, 0, 256, surfaceTable), n);
    for (UINT i = 0; i < n; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(entries[i].peRed, table[i].rgbRed);
      EXPECT_EQ(entries[i].peGreen, table[i].rgbGreen);
      EXPECT_EQ(entries[i].peBlue, table[i].rgbBlue);
      EXPECT_EQ(entries[i].peFlags, PC_RESERVED);
      EXPECT_EQ(surfaceTable[i].rgbRed, table[i].rgbRed);
      EXPECT_EQ(surfaceTable[i].rgbGreen, table[i].rgbGreen);
      EXPECT_EQ(surfaceTable[i].rgbBlue, table[i].rgbBlue);
      EXPECT_EQ(record_.colors[i].rgbReserved, 1);
    }
  }
}

// Depths 16, 24 and 32 get no palette, and leave rgbReserved alone.
TEST_F(SurfaceTest, DirectColourImagesHaveNoPalette) {
  for (uint16_t depth : {16, 24, 32}) {
    SCOPED_TRACE(depth);
    ASSERT_EQ(Make(MakeBmp(PlainBmpSpec(4, 4, depth))), 1);
    ExpectLoaded(depth);
    EXPECT_EQ(record_.palette, nullptr);
    EXPECT_EQ(record_.colors[0].rgbReserved, 0);
  }
}

// Wine makes no surface of 2 bits per pixel: the report names the call,
// the memory context is gone, and the record is Empty.
TEST_F(SurfaceTest, TwoBitImageIsReportedAndLeavesTheRecordEmpty) {
  BmpSpec bmpSpec = PlainBmpSpec(5, 3, 2);
  bmpSpec.colors = DefaultColors(4);  // 2-bit images carry 16 entries here
  std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  EXPECT_EQ(Make(bmp), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Error!");
  EXPECT_EQ(boxes_[0].text, "内部エラーです（CreateDIBSection in ZBmake2）");
  EXPECT_TRUE(boxes_[0].errorIcon);
  EXPECT_TRUE(boxes_[0].okOnly);
  EXPECT_EQ(boxes_[0].owner, window_);

  ExpectNoImage(record_);
  // What CheckImage read of the refused image stays.
  EXPECT_EQ(record_.width, 5);
  EXPECT_EQ(record_.height, 3);
  EXPECT_EQ(record_.header.biBitCount, 2);
  EXPECT_EQ(record_.header.biClrUsed, 16u);
  EXPECT_EQ(record_.colors[15].rgbRed, bmpSpec.colors[15].rgbRed);
  EXPECT_EQ(record_.colors[15].rgbReserved, 0);  // no palette was built
  // A later image loads normally.
  ASSERT_EQ(Make(MakeBmp(PlainBmpSpec(5, 3, 8))), 1);
  ExpectLoaded(8);
}

// A new image, or a refused one, frees every object of the image before.
TEST_F(SurfaceTest, NextImageFreesThePreviousSurface) {
  ASSERT_EQ(Make(MakeBmp(PlainBmpSpec(6, 6, 8))), 1);
  ImageRecord before = record_;
  ASSERT_TRUE(Alive(before.palette));

  ASSERT_EQ(Make(MakeBmp(PlainBmpSpec(6, 6, 24))), 1);
  ExpectLoaded(24);
  EXPECT_FALSE(Alive(before.memoryDc));
  EXPECT_FALSE(Alive(before.bitmap));
  EXPECT_FALSE(Alive(before.palette));
  EXPECT_EQ(record_.palette, nullptr);
  // The 8-bit image's entries are still there, flagged by its palette.
  EXPECT_EQ(0, memcmp(record_.colors, before.colors, sizeof record_.colors));

  ImageRecord second = record_;
  std::vector<uint8_t> notBmp = MakeBmp(PlainBmpSpec(6, 6, 24));
  notBmp[0] = 'X';
  EXPECT_EQ(Make(notBmp), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, kNotSupportFile);
  EXPECT_EQ(record_.depth, 0);
  EXPECT_FALSE(Alive(second.memoryDc));
  EXPECT_FALSE(Alive(second.bitmap));
  EXPECT_EQ(record_.memoryDc, nullptr);
  EXPECT_EQ(record_.bitmap, nullptr);
}

TEST_F(SurfaceTest, ReleaseSurfaceFreesEveryObject) {
  ASSERT_EQ(Make(MakeBmp(PlainBmpSpec(4, 4, 4))), 1);
  ImageRecord loaded = record_;
  EXPECT_EQ(ReleaseSurface(window_, &record_), 1);
  EXPECT_FALSE(Alive(loaded.memoryDc));
  EXPECT_FALSE(Alive(loaded.bitmap));
  EXPECT_FALSE(Alive(loaded.palette));
  EXPECT_EQ(record_.memoryDc, nullptr);
  EXPECT_EQ(record_.bitmap, nullptr);
  EXPECT_EQ(record_.previousBitmap, nullptr);
  EXPECT_EQ(record_.palette, nullptr);
  EXPECT_EQ(record_.pixels, nullptr);
  EXPECT_EQ(record_.depth, 4);  // ZBmake2 sets it to 0 itself
  // A second release finds nothing to free.
  EXPECT_EQ(ReleaseSurface(window_, &record_), 1);
}

// An Empty record (depth 0) is left alone, whatever its handles hold.
TEST_F(SurfaceTest, ReleaseSurfaceOfEmptyRecordFreesNothing) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGPALETTE logical = {0x300, 1, {{1, 2, 3, 0}}};
  HPALETTE palette = CreatePalette(&logical);
  record_.depth = 0;
  record_.memoryDc = dc;
  record_.palette = palette;
  EXPECT_EQ(ReleaseSurface(window_, &record_), 1);
  EXPECT_TRUE(Alive(dc));
  EXPECT_TRUE(Alive(palette));
  EXPECT_EQ(record_.memoryDc, dc);
  EXPECT_EQ(record_.palette, palette);
  record_.memoryDc = nullptr;
  record_.palette = nullptr;
  DeleteDC(dc);
  DeleteObject(palette);
}

// BuildPalette again on a loaded image: the new colours reach the palette
// and the surface, and the old palette is deleted.
TEST_F(SurfaceTest, BuildPaletteReplacesThePaletteAndTheSurfaceTable) {
  BmpSpec bmpSpec = PlainBmpSpec(4, 1, 8);
  bmpSpec.pixels = {5, 5, 5, 5};
  ASSERT_EQ(Make(MakeBmp(bmpSpec)), 1);
  HPALETTE old = record_.palette;
  record_.colors[5] = RGBQUAD{0x30, 0x20, 0x10, 0};

  HPALETTE made = BuildPalette(&record_);
  EXPECT_EQ(made, record_.palette);
  EXPECT_EQ(GetObjectType(made), static_cast<DWORD>(OBJ_PAL));
  EXPECT_FALSE(Alive(old));
  PALETTEENTRY entry = {};
  ASSERT_EQ(GetPaletteEntries(made, 5, 1, &entry), 1u);
  EXPECT_EQ(entry.peRed, 0x10);
  EXPECT_EQ(entry.peGreen, 0x20);
  EXPECT_EQ(entry.peBlue, 0x30);
  EXPECT_EQ(entry.peFlags, PC_RESERVED);
  EXPECT_EQ(record_.colors[5].rgbReserved, 1);
  EXPECT_EQ(ReadSurfaceColors(record_.memoryDc, 4, 1), std::vector<uint32_t>(4, 0x102030u));
}

// Depths other than 4 and 8: nothing is made and nothing changes.
TEST_F(SurfaceTest, BuildPaletteLeavesOtherDepthsAlone) {
  LOGPALETTE logical = {0x300, 1, {{1, 2, 3, 0}}};
  for (int depth : {0, 2, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    HPALETTE palette = CreatePalette(&logical);
    record_.depth = depth;
    record_.palette = palette;
    ImageRecord before = record_;
    EXPECT_EQ(BuildPalette(&record_), nullptr);
    EXPECT_EQ(record_.palette, palette);
    EXPECT_TRUE(Alive(palette));
    EXPECT_EQ(0, memcmp(record_.colors, before.colors, sizeof record_.colors));
    record_.palette = nullptr;
    DeleteObject(palette);
  }
  record_.depth = 0;
}

// Without a memory context the palette is still made.
TEST_F(SurfaceTest, BuildPaletteWithoutMemoryContext) {
  record_.depth = 4;
  for (int i = 0; i < 16; i++) record_.colors[i] = RGBQUAD{static_cast<BYTE>(i), 0, static_cast<BYTE>(255 - i), 0};
  HPALETTE made = BuildPalette(&record_);
  ASSERT_NE(made, nullptr);
  PALETTEENTRY entries[256] = {};
  EXPECT_EQ(GetPaletteEntries(made, 0, 256, entries), 16u);
  EXPECT_EQ(entries[15].peBlue, 15);
  EXPECT_EQ(entries[15].peRed, 240);
  for (int i = 0; i < 16; i++) EXPECT_EQ(record_.colors[i].rgbReserved, 1);
  EXPECT_EQ(record_.colors[16].rgbReserved, 0);
  DeleteObject(made);
  record_.palette = nullptr;
  record_.depth = 0;
}

}  // namespace

// ZBmake2 on BMP images made in code: CheckImage and the record it fills,
// with the plain-memory surface and captured message boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/image_record_expect.h"
#include "support/rle_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A made-up, non-null handle value. The refusal test compares it with the owner of the captured
// box, which shows that the caller's window reaches the message.
HWND const kWindow = reinterpret_cast<HWND>(0x77);

// Each channel steps by its own stride, so swapped channels or a table read from the wrong place
// show up. With seed 9, entry 2 is blue 15, green 20, red 25; sums past 255 wrap. The reserved
// byte defaults to 0x77, a value the record is never expected to hold, so copying it from the
// image would fail a test.
std::vector<RGBQUAD> Colors(size_t n, uint8_t seed, uint8_t reserved = 0x77) {
  std::vector<RGBQUAD> c(n);
  for (size_t i = 0; i < n; i++) {
    c[i].rgbBlue = static_cast<BYTE>(seed + i * 3);
    c[i].rgbGreen = static_cast<BYTE>(seed + i * 5 + 1);
    c[i].rgbRed = static_cast<BYTE>(seed + i * 7 + 2);
    c[i].rgbReserved = reserved;
  }
  return c;
}

// The tests call Make repeatedly on one record, so a load usually starts with the previous image
// still in place, and colour entries it does not write carry over from earlier loads.
class ZBmake2Test : public ::testing::Test {
 protected:
  // The record must be zeroed before the first load, because ZBmake2 drops whatever image the
  // record already holds and stray bytes would look like one.
  void SetUp() override {
    memset(&record, 0, sizeof record);
    ClearCaptured();
  }
  // Runs after tests that end with a loaded image and after those that end without one;
  // ReleaseSurface leaves an empty record as it is.
  void TearDown() override { ReleaseSurface(kWindow, &record); }

  // An empty vector is passed on with size 0, and its data pointer may then be null; the refusal
  // case named "empty" depends on that call being accepted and answered with a message.
  int Make(const Bytes& image, int topDown = 0) {
    return ZBmake2(kWindow, &record, image.data(), image.size(), topDown);
  }

  ImageRecord record;
};

// An image ZBmake2 takes, and what the record must get from it beyond the
// image's own fields, worked out by hand from the BMP layout: the row size
// (width x bits up to whole 32-bit words), the colour count (16 for 2 and 4
// bits, 256 for 8, none above), where the colour table starts (after the
// 14-byte file header and the info header, never before byte 54), the
// bit-field mark kept, and a palette (4 and 8 bits only).
struct Accepted {
  std::string name;
  BmpSpec bmpSpec;
  uint32_t rowSize;
  int colours;
  uint32_t tableAt;  // 0: no table
  bool bitFields;
  bool palette;
  // Signed and wider than the field, because 0 is itself a size under test and -1 has to mean that
  // nothing is patched.
  int64_t statedInfoSize = -1;  // 0 or more: biSize patched to this after MakeBmp
};

// Everything a successful load must leave: the image's own fields as the
// image holds them, the rest as the case states.
void ExpectLoaded(const ImageRecord& r, const Bytes& image, const Accepted& c, const RGBQUAD* colorsBefore) {
  const std::string& name = c.name;
  int32_t width = static_cast<int32_t>(ReadLe32(&image[18]));
  int32_t height = static_cast<int32_t>(ReadLe32(&image[22]));
  uint16_t bits = ReadLe16(&image[28]);
  uint32_t offBits = ReadLe32(&image[10]);
  const int count = c.colours;

  EXPECT_EQ(r.depth, bits) << name;
  EXPECT_EQ(r.direction, 1) << name;
  EXPECT_EQ(r.width, width) << name;
  EXPECT_EQ(r.height, height) << name;
  const BITMAPINFOHEADER& h = r.header;
  EXPECT_EQ(h.biSize, 40u) << name;
  EXPECT_EQ(h.biWidth, width) << name;
  EXPECT_EQ(h.biHeight, height) << name;
  EXPECT_EQ(h.biPlanes, 1) << name;
  EXPECT_EQ(h.biBitCount, bits) << name;
  EXPECT_EQ(h.biCompression, c.bitFields ? static_cast<DWORD>(BI_BITFIELDS) : BI_RGB) << name;
  EXPECT_EQ(h.biSizeImage, c.rowSize * static_cast<uint32_t>(height)) << name;
  EXPECT_EQ(h.biXPelsPerMeter, 0) << name;
  EXPECT_EQ(h.biYPelsPerMeter, 0) << name;
  EXPECT_EQ(h.biClrUsed, static_cast<DWORD>(count)) << name;
  EXPECT_EQ(h.biClrImportant, static_cast<DWORD>(count)) << name;

  // The colour table from where the case puts it; rgbReserved never from
  // the image: 1 once a palette was built, else as it was.
  int first = c.bitFields ? 3 : 0;
  for (int i = first; i < count; i++) {
    const uint8_t* entry = &image[c.tableAt + 4 * i];
    EXPECT_EQ(r.colors[i].rgbBlue, entry[0]) << name << " entry " << i;
    EXPECT_EQ(r.colors[i].rgbGreen, entry[1]) << name << " entry " << i;
    EXPECT_EQ(r.colors[i].rgbRed, entry[2]) << name << " entry " << i;
    uint8_t reserved = c.palette ? 1 : colorsBefore[i].rgbReserved;
    EXPECT_EQ(r.colors[i].rgbReserved, reserved) << name << " entry " << i;
  }
  for (int i = count > first ? count : first; i < 256; i++)
    EXPECT_EQ(memcmp(&r.colors[i], &colorsBefore[i], 4), 0) << name << " entry " << i << " must not change";
  if (c.bitFields) {
    // The masks at byte 54, in the first three words (their fourth bytes
    // marked by a palette).
    uint32_t keep = c.palette ? 0x00FFFFFFu : 0xFFFFFFFFu;
    for (int i = 0; i < 3; i++) {
      uint32_t word;
      memcpy(&word, &r.colors[i], 4);
      EXPECT_EQ(word & keep, ReadLe32(&image[54 + 4 * i]) & keep) << name << " mask " << i;
    }
  }

  ASSERT_NE(r.pixels, nullptr) << name;
  EXPECT_EQ(memcmp(r.pixels, &image[offBits], h.biSizeImage), 0) << name;
  EXPECT_NE(r.memoryDc, nullptr) << name;
  EXPECT_NE(r.bitmap, nullptr) << name;
  EXPECT_NE(r.previousBitmap, nullptr) << name;
  EXPECT_EQ(r.palette != nullptr, c.palette) << name;
}

BmpSpec Layout(int32_t width, int32_t height, uint16_t bits, std::function<void(BmpSpec&)> more = nullptr) {
  BmpSpec s = PlainBmpSpec(width, height, bits);
  if (more) more(s);
  return s;
}

TEST_F(ZBmake2Test, TakesEveryAcceptedImage) {
  const std::vector<uint32_t> masks565 = {0xF800, 0x07E0, 0x001F};
  // name, image, row size, colours, table at, bit fields kept, palette
  const std::vector<Accepted> cases = {
      {"2-bit, 16 colours", Layout(16, 3, 2, [](BmpSpec& s) { s.colors = Colors(16, 9); }), 4, 16, 54, false, false},
      {"2-bit 17 wide", Layout(17, 2, 2, [](BmpSpec& s) { s.colors = Colors(16, 9); }), 8, 16, 54, false, false},
      {"4-bit 9x2", Layout(9, 2, 4), 8, 16, 54, false, true},
      {"4-bit 17 wide", Layout(17, 1, 4), 12, 16, 54, false, true},
      {"8-bit 1 wide", Layout(1, 1, 8), 4, 256, 54, false, true},
      {"8-bit 5x3", Layout(5, 3, 8, [](BmpSpec& s) { s.colors = Colors(256, 40); }), 8, 256, 54, false, true},
      {"16-bit 3 wide", Layout(3, 2, 16), 8, 0, 0, false, false},
      {"24-bit 3 wide", Layout(3, 2, 24), 12, 0, 0, false, false},
      {"24-bit 4 wide", Layout(4, 5, 24), 12, 0, 0, false, false},
      {"32-bit 1 wide", Layout(1, 1, 32), 4, 0, 0, false, false},
      {"32-bit 7x3", Layout(7, 3, 32), 28, 0, 0, false, false},
      // The colour table follows the info header whatever its size.
      {"8-bit, 108-byte header", Layout(6, 2, 8, [](BmpSpec& s) { s.infoSize = 108; }), 8, 256, 122, false, true},
      {"8-bit, 124-byte header", Layout(6, 2, 8, [](BmpSpec& s) { s.infoSize = 124; }), 8, 256, 138, false, true},
      {"4-bit, 124-byte header, gap",
       Layout(3, 3, 4, [](BmpSpec& s) {
         s.infoSize = 124;
         s.gapBeforePixels = 20;
       }),
       4, 16, 138, false, true},
      {"24-bit, gap before the pixels", Layout(2, 2, 24, [](BmpSpec& s) { s.gapBeforePixels = 7; }), 8, 0, 0, false,
       false},
      // A header that says it is shorter than 40 bytes (but not 12): the
      // fields still sit where a 40-byte one has them, the table after it.
      {"8-bit, biSize 16", Layout(5, 2, 8, [](BmpSpec& s) { s.colors = Colors(256, 30); }), 8, 256, 54, false, true,
       16},
      {"8-bit, biSize 0", Layout(5, 2, 8, [](BmpSpec& s) { s.colors = Colors(256, 60); }), 8, 256, 54, false, true, 0},
      {"4-bit, biSize 39", Layout(3, 2, 4, [](BmpSpec& s) { s.colors = Colors(16, 90); }), 4, 16, 54, false, true, 39},
      // Masks at byte 54: after a 40-byte header, or inside a larger one.
      {"16-bit bit fields", Layout(3, 2, 16, [&](BmpSpec& s) {
         s.compression = BI_BITFIELDS;
         s.masks = masks565;
       }),
       8, 0, 0, true, false},
      {"16-bit bit fields, gap", Layout(3, 2, 16, [&](BmpSpec& s) {
         s.compression = BI_BITFIELDS;
         s.masks = masks565;
         s.gapBeforePixels = 12;
       }),
       8, 0, 0, true, false},
      {"16-bit bit fields, 124-byte header, gap", Layout(3, 2, 16, [&](BmpSpec& s) {
         s.compression = BI_BITFIELDS;
         s.infoSize = 124;
         s.masks = {0x7C00, 0x03E0, 0x001F, 0};
         s.gapBeforePixels = 4;
       }),
       8, 0, 0, true, false},
      {"32-bit bit fields, 108-byte header", Layout(2, 2, 32, [](BmpSpec& s) {
         s.compression = BI_BITFIELDS;
         s.infoSize = 108;
         s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
       }),
       8, 0, 0, true, false},
      // The masks follow the 40-byte header and the table is read from
      // byte 54 all the same: its first three entries are the masks.
      {"8-bit marked bit fields", Layout(4, 2, 8, [](BmpSpec& s) {
         s.compression = BI_BITFIELDS;
         s.masks = {0x112233, 0x445566, 0x778899};
       }),
       4, 256, 54, true, true},
  };
  for (const Accepted& c : cases) {
    Bytes image = MakeBmp(c.bmpSpec);
    if (c.statedInfoSize >= 0) WriteLe32(&image[14], static_cast<uint32_t>(c.statedInfoSize));
    RGBQUAD before[256];
    for (int i = 0; i < 256; i++) record.colors[i] = {static_cast<BYTE>(i), 0x5A, 0x5B, 0x5C};
    memcpy(before, record.colors, sizeof before);
    ClearCaptured();
    ASSERT_EQ(Make(image), 1) << c.name;
    EXPECT_TRUE(CapturedBoxes.empty()) << c.name;
    ExpectLoaded(record, image, c, before);
  }
}

// Bit-field masks that are all 0 describe no fields: a 16- or 32-bit image
// is taken as BI_RGB of its depth (the masks go nowhere, colors keeps what
// it held); a palette image keeps the mark, the zero words over its first
// three entries.
TEST_F(ZBmake2Test, AllZeroMasksTakeTheDepthsDefaultLayout) {
  const struct {
    uint16_t bits;
    DWORD compression;
  } cases[] = {{16, BI_RGB}, {32, BI_RGB}, {8, BI_BITFIELDS}, {4, BI_BITFIELDS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Bytes image = MakeBmp(Layout(3, 2, c.bits, [](BmpSpec& s) {
      s.compression = BI_BITFIELDS;
      s.masks = {0, 0, 0};
    }));
    for (int i = 0; i < 256; i++) record.colors[i] = {static_cast<BYTE>(i), 0x5A, 0x5B, 0x5C};
    RGBQUAD before[256];
    memcpy(before, record.colors, sizeof before);
    ASSERT_EQ(Make(image), 1);
    EXPECT_TRUE(CapturedBoxes.empty());
    EXPECT_EQ(record.header.biCompression, c.compression);
    uint32_t firstWords[3];
    memcpy(firstWords, record.colors, sizeof firstWords);
    if (c.compression == BI_RGB) {
      EXPECT_EQ(memcmp(record.colors, before, sizeof before), 0);
    } else {
      for (uint32_t word : firstWords) EXPECT_EQ(word & 0x00FFFFFFu, 0u);
    }
    EXPECT_EQ(memcmp(record.pixels, &image[ReadLe32(&image[10])], record.header.biSizeImage), 0);
  }
}

// A run-length image gives the record that the uncompressed image of the
// same picture gives: header (BI_RGB, biSizeImage of the rows), colours,
// palette and the rows themselves, in either row order.
TEST_F(ZBmake2Test, RunLengthImagesGiveTheRecordOfTheirUncompressedPicture) {
  struct Case {
    std::string name;
    BmpSpec plain;                             // the picture, uncompressed
    std::function<Bytes(const Bytes& rows)> stream;  // its run-length data
    std::function<void(BmpSpec&)> more = nullptr;    // further changes to both
  };
  auto encoded = [](int32_t w, int32_t h, int bits) {
    return [=](const Bytes& rows) { return EncodeRle(rows, w, h, bits); };
  };
  auto flat = [](int32_t w, int32_t h, uint16_t bits, uint8_t value) {
    BmpSpec s = Layout(w, h, bits);
    s.pixels.assign(BmpRowSize(w, bits) * static_cast<size_t>(h), value);
    return s;
  };
  // The default rows with their padding (the bits past the width) cleared,
  // as the decoded rows have it.
  auto picture = [](int32_t w, int32_t h, uint16_t bits) {
    BmpSpec s = Layout(w, h, bits);
    s.pixels = DefaultPixels(s);
    const size_t rowSize = BmpRowSize(w, bits);
    for (int32_t y = 0; y < h; y++) {
      uint8_t* row = &s.pixels[static_cast<size_t>(y) * rowSize];
      const size_t used = (static_cast<size_t>(w) * bits + 7) / 8;
      for (size_t k = used; k < rowSize; k++) row[k] = 0;
      if (bits == 4 && w % 2) row[used - 1] &= 0xF0;
    }
    return s;
  };
  // The picture of the old fixture: two pixels of 5 in the bottom row.
  BmpSpec twoPixels = flat(16, 16, 8, 0);
  twoPixels.pixels[0] = twoPixels.pixels[1] = 5;
  const std::vector<Case> cases = {
      {"RLE8 5x3", picture(5, 3, 8), encoded(5, 3, 8)},
      {"RLE8 300x2, long runs", flat(300, 2, 8, 0x42), encoded(300, 2, 8)},
      {"RLE4 9x4", picture(9, 4, 4), encoded(9, 4, 4)},
      {"RLE4 1x1", picture(1, 1, 4), encoded(1, 1, 4)},
      {"RLE8, 124-byte header and a gap", picture(6, 2, 8), encoded(6, 2, 8), [](BmpSpec& s) {
         s.infoSize = 124;
         s.gapBeforePixels = 6;
       }},
      {"RLE8 stops at end of image, rest 0", twoPixels, [](const Bytes&) { return Bytes{0x02, 0x05, 0x00, 0x01}; }},
      {"RLE4, stream ends with the image", flat(4, 3, 4, 0), [](const Bytes&) { return Bytes{}; }},
      {"RLE8 with bytes after its end", picture(3, 2, 8), [](const Bytes& rows) {
         Bytes b = EncodeRle(rows, 3, 2, 8);
         b.insert(b.end(), {0x05, 0x07, 0x00, 0x00, 0x09});
         return b;
       }},
  };
  for (const Case& c : cases) {
    for (int topDown : {0, 1}) {
      SCOPED_TRACE(c.name + (topDown ? ", top-down" : ""));
      BmpSpec plain = c.plain;
      if (c.more) c.more(plain);
      Bytes plainImage = MakeBmp(plain);
      BmpSpec compressed = plain;
      compressed.compression = plain.bitCount == 8 ? BI_RLE8 : BI_RLE4;
      compressed.pixels = c.stream(Bytes(plainImage.begin() + BmpPixelOffset(plain), plainImage.end()));
      Bytes image = MakeBmp(compressed);
      if (compressed.pixels.empty()) image.resize(BmpPixelOffset(compressed));  // no data at all

      ASSERT_EQ(Make(plainImage, topDown), 1);
      ImageRecord want;
      memcpy(&want, &record, sizeof record);
      Bytes wantRows(record.pixels, record.pixels + record.header.biSizeImage);

      ClearCaptured();
      ASSERT_EQ(Make(image, topDown), 1);
      EXPECT_TRUE(CapturedBoxes.empty());
      EXPECT_EQ(record.depth, want.depth);
      EXPECT_EQ(record.width, want.width);
      EXPECT_EQ(record.height, want.height);
      EXPECT_EQ(record.direction, want.direction);
      EXPECT_EQ(record.header.biCompression, static_cast<DWORD>(BI_RGB));
      EXPECT_EQ(memcmp(&record.header, &want.header, sizeof record.header), 0);
      EXPECT_EQ(memcmp(record.colors, want.colors, sizeof record.colors), 0);
      ASSERT_NE(record.pixels, nullptr);
      EXPECT_EQ(Bytes(record.pixels, record.pixels + record.header.biSizeImage), wantRows);
      EXPECT_NE(record.palette, nullptr);
    }
  }
}

TEST_F(ZBmake2Test, ReadsOnlyWhatTheImageNeeds) {
  // Cut right after the pixel block: still whole.
  Bytes image = MakeBmp(Layout(5, 3, 24));
  image.push_back(0xEE);
  ASSERT_EQ(Make(image), 1);
  image.pop_back();
  ASSERT_EQ(Make(image), 1);
  // Pixels that the stated height does not need may be missing.
  Bytes tall = MakeBmp(Layout(5, 3, 24));
  WriteLe32(&tall[22], 2);
  tall.resize(tall.size() - 16);
  ASSERT_EQ(Make(tall), 1);
  EXPECT_EQ(record.header.biSizeImage, 32u);
}

TEST_F(ZBmake2Test, TopDownNegatesOnlyTheHeaderHeight) {
  Bytes image = MakeBmp(Layout(4, 3, 24));
  ASSERT_EQ(Make(image, 1), 1);
  EXPECT_EQ(record.direction, -1);
  EXPECT_EQ(record.height, 3);
  EXPECT_EQ(record.header.biHeight, -3);
  ASSERT_EQ(Make(image, 0), 1);
  EXPECT_EQ(record.direction, 1);
  EXPECT_EQ(record.header.biHeight, 3);
}

struct Refused {
  std::string name;
  Bytes image;
  const char* text;
};

// Takes its own copy, so the base images stay intact and patches can be nested. Four bytes are
// written, so at + 3 must lie inside the image.
Bytes Patched(Bytes b, size_t at, uint32_t value) {
  WriteLe32(&b[at], value);
  return b;
}
// The second argument is the size to keep, not the number of bytes to drop.
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

TEST_F(ZBmake2Test, RefusesImagesItCannotTake) {
  Bytes rgb = MakeBmp(Layout(4, 2, 24));
  Bytes indexed = MakeBmp(Layout(4, 2, 8));
  Bytes fields = MakeBmp(Layout(4, 2, 16, [](BmpSpec& s) {
    s.compression = BI_BITFIELDS;
    s.masks = {0xF800, 0x07E0, 0x001F};
  }));
  Bytes notBm = rgb;
  notBm[1] = 'A';
  auto runLength = [](int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
    return MakeBmp(Layout(width, height, bits, [=](BmpSpec& s) {
      s.compression = compression;
      s.pixels = {0x02, 0x05, 0x00, 0x01};  // two pixels of 5, end of image
    }));
  };
  Bytes rle = runLength(16, 16, 8, BI_RLE8);
  std::vector<Refused> cases = {
      {"empty", {}, "Not support file (in ZBmake2)"},
      {"one byte", {'B'}, "Not support file (in ZBmake2)"},
      {"not BM", notBm, "Not support file (in ZBmake2)"},
      {"inverted BM", Patched(rgb, 0, 0x0000B2BDu | (ReadLe32(&rgb[0]) & 0xFFFF0000u)), "Not support file (in ZBmake2)"},
      {"core header", MakeBmp(Layout(4, 2, 24, [](BmpSpec& s) { s.infoSize = 12; })), "Headder Error (in ZBmake2)"},
      {"width 0", Patched(rgb, 18, 0), "Image size Error (in ZBmake2)"},
      {"width -3", Patched(rgb, 18, static_cast<uint32_t>(-3)), "Image size Error (in ZBmake2)"},
      {"height 0", Patched(rgb, 22, 0), "Image size Error (in ZBmake2)"},
      {"top-down rows", MakeBmp(Layout(4, -2, 24)), "Image size Error (in ZBmake2)"},
      {"rows past 32 bits", Patched(Patched(MakeBmp(Layout(1, 1, 32)), 18, 0x3FFFFFFFu), 22, 2),
       "Image too large (in ZBmake2)"},
      {"one row past 32 bits", Patched(MakeBmp(Layout(1, 1, 32)), 18, 0x7FFFFFFFu), "Image too large (in ZBmake2)"},
      {"24-bit 65536 squared", Patched(Patched(rgb, 18, 65536), 22, 65536), "Image too large (in ZBmake2)"},
      {"largest block that fits, not there", Patched(MakeBmp(Layout(1, 1, 32)), 18, 0x3FFFFFFFu),
       "Pixel rows outside image (in ZBmake2)"},
      {"colour table cut", Cut(indexed, 54 + 4 * 256 - 1), "Color table outside image (in ZBmake2)"},
      {"info header size past the end", Patched(indexed, 14, 0xFFFFFFF0u), "Color table outside image (in ZBmake2)"},
      {"2-bit with 4 entries and small rows", MakeBmp(Layout(4, 2, 2)), "Color table outside image (in ZBmake2)"},
      {"masks cut", Cut(fields, 65), "Bit masks outside image (in ZBmake2)"},
      {"pixel rows one byte short", Cut(rgb, rgb.size() - 1), "Pixel rows outside image (in ZBmake2)"},
      {"pixel offset far out", Patched(rgb, 10, 0xFFFFFFFFu), "Pixel rows outside image (in ZBmake2)"},
      {"pixel offset one too far", Patched(rgb, 10, ReadLe32(&rgb[10]) + 1), "Pixel rows outside image (in ZBmake2)"},
      // Run-length data: the mark of another depth, an offset past the
      // end, and a stream far too short for the size it claims.
      {"RLE8 on a 4-bit image", runLength(4, 2, 4, BI_RLE8), "Not Support Compression (in ZBmake2)"},
      {"RLE4 on an 8-bit image", runLength(4, 2, 8, BI_RLE4), "Not Support Compression (in ZBmake2)"},
      {"RLE8 on a 24-bit image", runLength(4, 2, 24, BI_RLE8), "Not Support Compression (in ZBmake2)"},
      {"RLE4 on a 2-bit image", runLength(4, 2, 2, BI_RLE4), "Not Support Compression (in ZBmake2)"},
      {"RLE offset one past the end", Patched(rle, 10, static_cast<uint32_t>(rle.size() + 1)),
       "Pixel offset outside image (in ZBmake2)"},
      {"RLE offset far out", Patched(rle, 10, 0xFFFFFFFFu), "Pixel offset outside image (in ZBmake2)"},
      {"RLE8 of 64 MiB in 4 bytes", Patched(Patched(rle, 18, 8192), 22, 8192), "Run-length data too short (in ZBmake2)"},
      {"RLE4 of 1 MiB + 1 KiB in 4 bytes", Patched(Patched(runLength(4, 2, 4, BI_RLE4), 18, 8), 22, 262400),
       "Run-length data too short (in ZBmake2)"},
  };
  for (uint16_t bits : {0, 1, 3, 5, 12, 15, 33, 64})
    cases.push_back({"bit count " + std::to_string(bits), MakeBmp(Layout(4, 2, bits)), "Not Support Type (in ZBmake2)"});
  for (size_t length = 2; length < 34; length++)
    cases.push_back({"header cut at " + std::to_string(length), Cut(rgb, length), "Header outside image (in ZBmake2)"});

  Bytes previous = MakeBmp(Layout(3, 3, 8, [](BmpSpec& s) { s.colors = Colors(256, 100); }));
  for (const Refused& c : cases) {
    // The image shown before goes, whatever is wrong with the new one, and
    // nothing else in the record changes.
    ASSERT_EQ(Make(previous, 1), 1) << c.name;
    ASSERT_EQ(record.depth, 8);
    ImageRecord before;
    memcpy(&before, &record, sizeof record);
    ClearCaptured();
    EXPECT_EQ(Make(c.image), 0) << c.name;
    ASSERT_EQ(CapturedBoxes.size(), 1u) << c.name;
    EXPECT_EQ(CapturedBoxes[0].text, c.text) << c.name;
    EXPECT_EQ(CapturedBoxes[0].caption, "Error!") << c.name;
    EXPECT_EQ(CapturedBoxes[0].owner, kWindow) << c.name;
    EXPECT_EQ(CapturedBoxes[0].style, static_cast<unsigned>(MB_ICONERROR)) << c.name;
    ExpectNoImage(record, c.name);
    EXPECT_EQ(record.direction, 1) << c.name;
    EXPECT_EQ(record.width, before.width) << c.name;
    EXPECT_EQ(record.height, before.height) << c.name;
    EXPECT_EQ(memcmp(&record.header, &before.header, sizeof record.header), 0) << c.name;
    EXPECT_EQ(memcmp(record.colors, before.colors, sizeof record.colors), 0) << c.name;
  }
}

TEST_F(ZBmake2Test, ReservedBytesCarryThePaletteHistory) {
  // A fresh record: 2-bit images build no palette, so rgbReserved stays 0
  // even though the image's own entries say otherwise.
  ASSERT_EQ(Make(MakeBmp(Layout(16, 4, 2, [](BmpSpec& s) { s.colors = Colors(16, 1, 0x77); }))), 1);
  for (int i = 0; i < 256; i++) ASSERT_EQ(record.colors[i].rgbReserved, 0) << i;
  EXPECT_EQ(record.palette, nullptr);
  EXPECT_EQ(record.header.biClrUsed, 16u);

  Bytes eight = MakeBmp(Layout(3, 2, 8, [](BmpSpec& s) { s.colors = Colors(256, 50, 0x33); }));
  ASSERT_EQ(Make(eight), 1);
  for (int i = 0; i < 256; i++) ASSERT_EQ(record.colors[i].rgbReserved, 1) << i;
  ASSERT_NE(record.palette, nullptr);
  const LOGPALETTE* palette = reinterpret_cast<const LOGPALETTE*>(record.palette);
  EXPECT_EQ(palette->palVersion, 0x300);
  ASSERT_EQ(palette->palNumEntries, 256);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(palette->palPalEntry[i].peRed, record.colors[i].rgbRed);
    EXPECT_EQ(palette->palPalEntry[i].peGreen, record.colors[i].rgbGreen);
    EXPECT_EQ(palette->palPalEntry[i].peBlue, record.colors[i].rgbBlue);
    EXPECT_EQ(palette->palPalEntry[i].peFlags, PC_RESERVED);
  }
  RGBQUAD eightColors[256];
  memcpy(eightColors, record.colors, sizeof eightColors);

  // A 24-bit image after it: no palette, no colours, and the table left
  // as the 8-bit image had it.
  ASSERT_EQ(Make(MakeBmp(Layout(3, 2, 24))), 1);
  EXPECT_EQ(record.palette, nullptr);
  EXPECT_EQ(record.header.biClrUsed, 0u);
  EXPECT_EQ(memcmp(record.colors, eightColors, sizeof eightColors), 0);

  // A 4-bit image: sixteen new entries, a 16-entry palette, every reserved
  // byte still 1.
  ASSERT_EQ(Make(MakeBmp(Layout(3, 2, 4, [](BmpSpec& s) { s.colors = Colors(16, 200, 0); }))), 1);
  ASSERT_NE(record.palette, nullptr);
  EXPECT_EQ(reinterpret_cast<const LOGPALETTE*>(record.palette)->palNumEntries, 16);
  for (int i = 0; i < 256; i++) ASSERT_EQ(record.colors[i].rgbReserved, 1) << i;
  EXPECT_EQ(record.colors[0].rgbBlue, 200);
  EXPECT_EQ(memcmp(&record.colors[16], &eightColors[16], 240 * 4), 0);
}

TEST_F(ZBmake2Test, ReleaseSurfaceAndBuildPaletteOutsideTheirCases) {
  // On an Empty record nothing is touched.
  record.colors[5].rgbRed = 9;
  ImageRecord before;
  memcpy(&before, &record, sizeof record);
  EXPECT_EQ(ReleaseSurface(kWindow, &record), 1);
  EXPECT_EQ(memcmp(&before, &record, sizeof record), 0);

  // BuildPalette makes nothing for depths other than 4 and 8.
  for (uint16_t bits : {2, 16, 24, 32}) {
    ASSERT_EQ(Make(MakeBmp(Layout(2, 2, bits, [](BmpSpec& s) {
                if (s.bitCount == 2) s.colors = Colors(16, 3);
              }))),
              1);
    memcpy(&before, &record, sizeof record);
    EXPECT_EQ(BuildPalette(&record), nullptr) << bits;
    EXPECT_EQ(memcmp(&before, &record, sizeof record), 0) << bits;
  }

  // Releasing a loaded record frees its objects and leaves depth alone.
  ASSERT_EQ(Make(MakeBmp(Layout(2, 2, 8))), 1);
  EXPECT_EQ(ReleaseSurface(kWindow, &record), 1);
  EXPECT_EQ(record.depth, 8);
  EXPECT_EQ(record.memoryDc, nullptr);
  EXPECT_EQ(record.bitmap, nullptr);
  EXPECT_EQ(record.previousBitmap, nullptr);
  EXPECT_EQ(record.palette, nullptr);
  record.depth = 0;
}

}  // namespace

// Loading ZBM files end to end with the real message boxes and GDI: files
// made with EncodeZbm from BMP images built in code, every box read and
// closed by the box watch.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gdi_check.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_load.h"
#include "export/bmp_writer.h"
#include "support/bmp_builder.h"
#include "support/image_record_expect.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/win32_box_watch.h"
#include "support/zbm_files.h"
#include "support/zbm_reference_model.h"

namespace {



class LoadZbmTest : public ::testing::Test {
 public:
  void SetUp() override {
    window_ = MakeOwnerWindow();
    ASSERT_NE(window_, nullptr);
    folder_ = MakeScratchFolder("load-zbm-win32");
    memset(&record_, 0, sizeof record_);
  }
  void TearDown() override {
    ReleaseSurface(window_, &record_);
    DestroyWindow(window_);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder_ + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  int Load(const std::string& path, int imageNumber = 1) {
    BeginBoxWatch();
    int result = LoadZbm(window_, &record_, path.c_str(), imageNumber);
    boxes_ = EndBoxWatch();
    return result;
  }

  HWND window_ = nullptr;
  std::string folder_;
  ImageRecord record_;
  std::vector<WatchedBox> boxes_;
};

struct LoadCase {
  const char* name;
  BmpSpec bmpSpec;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadZbmImageTest : public LoadZbmTest, public ::testing::WithParamInterface<LoadCase> {};

// The whole road: the file is read, decoded, and its image ends up in a
// surface that shows the colours the BMP image holds, with no box shown.
TEST_P(LoadZbmImageTest, LoadsTheImageIntoTheSurface) {
  const BmpSpec& bmpSpec = GetParam().bmpSpec;
  std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  std::string path = Write(std::string(GetParam().name) + ".ZBM", ZbmOf(bmp));

  ASSERT_EQ(Load(path), 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(record_.depth, bmpSpec.bitCount);
  EXPECT_STREQ(record_.sourcePath, path.c_str());
  EXPECT_EQ(record_.imageCount, 1);
  EXPECT_EQ(record_.imageIndex, 1);
  EXPECT_EQ(record_.width, bmpSpec.width);
  EXPECT_EQ(record_.height, bmpSpec.height);
  EXPECT_EQ(GetObjectType(record_.memoryDc), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(record_.palette != nullptr, bmpSpec.bitCount == 4 || bmpSpec.bitCount == 8);

  const uint8_t* rows = bmp.data() + BmpPixelOffset(bmpSpec);
  const uint32_t size = BmpRowSize(bmpSpec.width, bmpSpec.bitCount) * bmpSpec.height;
  ASSERT_EQ(record_.header.biSizeImage, size);
  ASSERT_NE(record_.pixels, nullptr);
  EXPECT_EQ(0, memcmp(record_.pixels, rows, size));
  if (bmpSpec.bitCount != 16) {
    const RGBQUAD* table =
        bmpSpec.bitCount <= 8 ? reinterpret_cast<const RGBQUAD*>(bmp.data() + BmpColorTableOffset(bmpSpec)) : nullptr;
    EXPECT_EQ(ReadSurfaceColors(record_.memoryDc, bmpSpec.width, bmpSpec.height),
              ExpectedColors(rows, bmpSpec.width, bmpSpec.height, bmpSpec.bitCount, true, table));
  }
}

BmpSpec WithGap(BmpSpec s, uint32_t gap) {
  s.gapBeforePixels = gap;
  return s;
}
BmpSpec Flat(BmpSpec s, uint8_t value) {
  s.pixels.assign(BmpRowSize(s.width, s.bitCount) * s.height, value);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Images, LoadZbmImageTest,
    ::testing::Values(LoadCase{"Depth4", PlainBmpSpec(9, 2, 4)}, LoadCase{"Depth8", PlainBmpSpec(13, 7, 8)},
                      LoadCase{"Depth8Header108", WithInfoSize(PlainBmpSpec(6, 5, 8), 108)},
                      LoadCase{"Depth8Header124", WithInfoSize(PlainBmpSpec(6, 5, 8), 124)},
                      LoadCase{"Depth4GapBeforePixels", WithGap(PlainBmpSpec(7, 3, 4), 6)},
                      LoadCase{"Depth16Masks565", Bmp565Spec(7, 3)}, LoadCase{"Depth24", PlainBmpSpec(3, 2, 24)},
                      LoadCase{"Depth32", PlainBmpSpec(5, 3, 32)},
                      // Long runs of one byte: the stream is mostly back-references.
                      LoadCase{"Depth8Flat", Flat(PlainBmpSpec(200, 120, 8), 0x11)},
                      LoadCase{"Depth24Large", PlainBmpSpec(300, 200, 24)}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(LoadZbmTest, ImageNumberIsIgnored) {
  std::string path = Write("one.ZBM", ZbmOf(PlainBmpSpec(4, 4, 24)));
  for (int number : {2, 0, -1}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(Load(path, number), 1);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(record_.imageIndex, 1);
    EXPECT_EQ(record_.imageCount, 1);
  }
}

// Run-length images through the whole road: the ZBM file loads, the
// surface shows the picture, and the saved file is the uncompressed BMP
// that the same picture saved uncompressed gives.
TEST_F(LoadZbmTest, RunLengthImagesShowAndSaveTheirPicture) {
  for (uint16_t bits : {8, 4}) {
    SCOPED_TRACE(bits);
    const int32_t width = 37, height = 6;
    BmpSpec plain = PlainBmpSpec(width, height, bits);
    // Runs, ramps and single pixels; the bits past the width 0.
    plain.pixels = IndexRows(width, height, bits,
                             [](int32_t x, int32_t y) { return static_cast<uint8_t>((x / 5) % 2 ? x * 3 + y : y + 1); });
    BmpSpec compressed = plain;
    compressed.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
    compressed.pixels = EncodeRle(plain.pixels, width, height, bits);
    const std::vector<uint8_t> plainBmp = MakeBmp(plain);
    const std::string tag = bits == 8 ? "rle8" : "rle4";

    ASSERT_EQ(Load(Write(tag + "-plain.ZBM", ZbmOf(plainBmp))), 1);
    const std::string plainSaved = folder_ + tag + "-plain.BMP";
    ASSERT_EQ(WriteBmp(window_, plainSaved.c_str(), &record_), 1);

    ASSERT_EQ(Load(Write(tag + ".ZBM", ZbmOf(compressed))), 1);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(record_.depth, bits);
    EXPECT_EQ(record_.header.biCompression, static_cast<DWORD>(BI_RGB));
    ASSERT_NE(record_.palette, nullptr);
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(plainBmp.data() + BmpColorTableOffset(plain));
    EXPECT_EQ(ReadSurfaceColors(record_.memoryDc, width, height),
              ExpectedColors(plain.pixels.data(), width, height, bits, true, table));

    const std::string saved = folder_ + tag + ".BMP";
    BeginBoxWatch();
    ASSERT_EQ(WriteBmp(window_, saved.c_str(), &record_), 1);
    EXPECT_TRUE(EndBoxWatch().empty());
    const std::vector<uint8_t> file = ReadFileBytes(saved);
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(ReadLe32(&file[30]), static_cast<uint32_t>(BI_RGB));
    EXPECT_EQ(file, ReadFileBytes(plainSaved));
  }
}

// A path in code page 932 is opened as it is and kept byte for byte.
TEST_F(LoadZbmTest, JapanesePathLoads) {
  std::string path = Write("画像ファイル表示.ZBM", ZbmOf(PlainBmpSpec(4, 4, 8)));
  ASSERT_EQ(Load(path), 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_STREQ(record_.sourcePath, path.c_str());
}

struct FailureCase {
  const char* name;
  // Makes the file (or not) and returns the path to load.
  std::function<std::string(LoadZbmTest&)> makePath;
  const char* caption;
  // The expected text for the path.
  std::function<std::string(const std::string& path)> text;
  bool previousStays;  // false: the image before is gone
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string NotFound(const std::string& path) { return "File Not Found : at open read file [" + path + "]"; }

class LoadZbmFailureTest : public LoadZbmTest, public ::testing::WithParamInterface<FailureCase> {};

// One box, the error icon, result 0; the image before stays when the file
// was refused before decoding, and is gone once ZBmake2 has run.
TEST_P(LoadZbmFailureTest, ReportsOnceAndKeepsOrDropsThePreviousImage) {
  const FailureCase& c = GetParam();
  std::string before = Write("before.ZBM", ZbmOf(PlainBmpSpec(8, 8, 8)));
  ASSERT_EQ(Load(before), 1);
  ImageRecord previous = record_;

  std::string path = c.makePath(*this);
  EXPECT_EQ(Load(path), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, c.caption);
  EXPECT_EQ(boxes_[0].text, c.text(path));
  EXPECT_TRUE(boxes_[0].errorIcon);
  EXPECT_TRUE(boxes_[0].okOnly);
  EXPECT_EQ(boxes_[0].owner, window_);

  EXPECT_STREQ(record_.sourcePath, before.c_str());
  EXPECT_EQ(record_.imageCount, 1);
  EXPECT_EQ(record_.imageIndex, 1);
  if (c.previousStays) {
    EXPECT_EQ(record_.depth, 8);
    EXPECT_EQ(record_.memoryDc, previous.memoryDc);
    EXPECT_EQ(record_.bitmap, previous.bitmap);
    EXPECT_EQ(record_.palette, previous.palette);
    EXPECT_TRUE(Alive(previous.memoryDc));
    EXPECT_TRUE(Alive(previous.bitmap));
    EXPECT_TRUE(Alive(previous.palette));
  } else {
    ExpectNoImage(record_);
    EXPECT_FALSE(Alive(previous.memoryDc));
    EXPECT_FALSE(Alive(previous.bitmap));
    EXPECT_FALSE(Alive(previous.palette));
  }
}

BmpSpec TwoBit() {
  BmpSpec s = PlainBmpSpec(6, 2, 2);
  s.colors = DefaultColors(4);  // room for the 16 entries read at this depth
  return s;
}

std::vector<uint8_t> NotInverted() {
  // Encoding bytes that are already inverted gives a stream that carries
  // the image's first 100 bytes as they are.
  return ZbmOf(StreamBytesOf(MakeBmp(PlainBmpSpec(8, 4, 24))));
}

std::vector<uint8_t> OneBit() {
  std::vector<uint8_t> bmp = MakeBmp(PlainBmpSpec(8, 4, 8));
  WriteLe16(bmp.data() + 28, 1);
  return ZbmOf(bmp);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LoadZbmFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile", [](LoadZbmTest& t) { return t.folder_ + "missing.ZBM"; },
                    "Q4V Load", NotFound, true},
        FailureCase{"Folder", [](LoadZbmTest& t) { return t.folder_.substr(0, t.folder_.size() - 1); }, "Q4V Load", NotFound, true},
        FailureCase{"JapaneseMissingFile", [](LoadZbmTest& t) { return t.folder_ + "無い画像.ZBM"; }, "Q4V Load", NotFound, true},
        FailureCase{"PlainBmp", [](LoadZbmTest& t) { return t.Write("plain.BMP", MakeBmp(PlainBmpSpec(4, 4, 24))); },
                    "Q4V Load", [](const std::string&) { return std::string("Error : header ID error"); }, true},
        FailureCase{"EmptyFile", [](LoadZbmTest& t) { return t.Write("empty.ZBM", {}); }, "Q4V Load",
                    [](const std::string&) { return std::string("Error : ") + kZbmShortFile; }, true},
        FailureCase{"TwoBitsPerPixel", [](LoadZbmTest& t) { return t.Write("two.ZBM", ZbmOf(TwoBit())); },
                    "Error!", [](const std::string&) { return std::string(kSurfaceStorageFailed); },
                    false},
        FailureCase{"NotInverted", [](LoadZbmTest& t) { return t.Write("plain-head.ZBM", NotInverted()); },
                    "Error!", [](const std::string&) { return std::string(kNotSupportFile); }, false},
        FailureCase{"OneBitPerPixel", [](LoadZbmTest& t) { return t.Write("one-bit.ZBM", OneBit()); }, "Error!",
                    [](const std::string&) { return std::string(kNotSupportType); }, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

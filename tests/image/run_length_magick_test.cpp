// Run-length images read back by an independent reader: ImageMagick's
// `convert` decodes the BI_RLE8 / BI_RLE4 file itself, the file that the
// converter's road (LoadZbm, the memory surface, WriteBmp) saves from its
// ZBM file, and the uncompressed BMP of the same picture; all three must
// give the same pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The pixels of a file as ImageMagick reads them: 8-bit RGB, top row first.
Bytes MagickPixels(const std::string& path) {
  std::string command = "convert '" + path + "' -depth 8 rgb:- 2>/dev/null";
  Bytes out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(RunLengthMagick, SavedFileHasThePixelsOfTheUncompressedPicture) {
  if (system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string folder = MakeScratchFolder("rle-magick");
  for (uint16_t bits : {8, 4}) {
    SCOPED_TRACE(bits);
    const int32_t width = 45, height = 7;
    BmpSpec plain = PlainBmpSpec(width, height, bits);
    plain.pixels = IndexRows(width, height, bits,
                             [](int32_t x, int32_t y) { return static_cast<uint8_t>((x / 6) % 2 ? x * 5 + y : 2 * y + 3); });
    BmpSpec compressed = plain;
    compressed.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
    compressed.pixels = EncodeRle(plain.pixels, width, height, bits);

    const std::string tag = folder + (bits == 8 ? "rle8" : "rle4");
    const Bytes plainBmp = MakeBmp(plain), rleBmp = MakeBmp(compressed);
    WriteFileBytes(tag + "-plain.bmp", plainBmp);
    WriteFileBytes(tag + "-rle.bmp", rleBmp);
    WriteZbmFile(tag + ".ZBM", rleBmp);

    ImageRecord record;
    memset(&record, 0, sizeof record);
    ClearCaptured();
    ASSERT_EQ(LoadZbm(nullptr, &record, (tag + ".ZBM").c_str(), 1), 1);
    ASSERT_EQ(WriteBmp(nullptr, (tag + "-saved.bmp").c_str(), &record), 1);
    ReleaseSurface(nullptr, &record);
    EXPECT_TRUE(CapturedBoxes.empty());

    const Bytes want = MagickPixels(tag + "-plain.bmp");
    ASSERT_EQ(want.size(), static_cast<size_t>(3 * width * height));
    EXPECT_EQ(MagickPixels(tag + "-rle.bmp"), want) << "ImageMagick reads the run-length fixture otherwise";
    EXPECT_EQ(MagickPixels(tag + "-saved.bmp"), want);
    const Bytes saved = ReadFileBytes(tag + "-saved.bmp");
    ASSERT_GE(saved.size(), 54u);
    EXPECT_EQ(ReadLe32(&saved[30]), static_cast<uint32_t>(BI_RGB));
  }
}

}  // namespace

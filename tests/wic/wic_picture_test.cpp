// The codec's picture on its own (every preset, the sanitizers' too): rows
// kept in blocks of about 1 MiB, so that a picture of several blocks, one
// whose rows each take a block, and both row orders come out where they
// belong; the bound on its size; copies refused before every row is in.
#include "wic/wic_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Row y's red, green, blue bytes: distinct for every row and column.
std::vector<uint8_t> RgbRow(int32_t width, int32_t y) {
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(width));
  for (int32_t x = 0; x < width; x++) {
    rgb[3 * x] = static_cast<uint8_t>(y);
    rgb[3 * x + 1] = static_cast<uint8_t>(y >> 8);
    rgb[3 * x + 2] = static_cast<uint8_t>(x * 7 + y);
  }
  return rgb;
}

TEST(WicPicture, RowsComeOutWhereTheyBelongAcrossBlocks) {
  const struct {
    const char* name;
    int32_t width, height;
    bool topDown;
  } cases[] = {
      {"one block, bottom row first", 7, 5, false},
      {"several blocks of many rows, bottom row first", 700, 1200, false},
      {"several blocks of many rows, top row first", 700, 1200, true},
      {"a block to each row (rows of over 1 MiB)", 400000, 3, false},
      {"one pixel wide, many rows to a block", 1, 400000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZbmPicture picture;
    ASSERT_TRUE(picture.Start(c.width, c.height, c.topDown));
    for (int32_t i = 0; i < c.height; i++) {
      EXPECT_FALSE(picture.Complete());
      const int32_t y = c.topDown ? i : c.height - 1 - i;
      ASSERT_TRUE(picture.PutRow(RgbRow(c.width, y).data()));
    }
    ASSERT_TRUE(picture.Complete());
    EXPECT_FALSE(picture.PutRow(RgbRow(c.width, 0).data())) << "a row past the last";
    // Each row, and a rectangle across every block boundary.
    const uint32_t stride = 3 * static_cast<uint32_t>(c.width);
    std::vector<uint8_t> row(stride);
    for (int32_t y = 0; y < c.height; y += (c.height > 2000 ? 997 : 1)) {
      ASSERT_EQ(picture.Copy(false, 0, y, c.width, 1, stride, stride, row.data()), PictureCopy::Copied);
      const std::vector<uint8_t> rgb = RgbRow(c.width, y);
      for (int32_t x = 0; x < c.width; x++) {
        ASSERT_EQ(row[3 * x], rgb[3 * x + 2]) << "y " << y << " x " << x;
        ASSERT_EQ(row[3 * x + 1], rgb[3 * x + 1]) << "y " << y << " x " << x;
        ASSERT_EQ(row[3 * x + 2], rgb[3 * x]) << "y " << y << " x " << x;
      }
    }
    const int32_t x = c.width / 2;
    std::vector<uint8_t> column(3 * static_cast<size_t>(c.height));
    ASSERT_EQ(picture.Copy(false, x, 0, 1, c.height, 3, static_cast<uint32_t>(column.size()), column.data()),
              PictureCopy::Copied);
    for (int32_t y = 0; y < c.height; y++) {
      ASSERT_EQ(column[3 * y + 2], static_cast<uint8_t>(y)) << "y " << y;
      ASSERT_EQ(column[3 * y + 1], static_cast<uint8_t>(y >> 8)) << "y " << y;
    }
  }
}

TEST(WicPicture, SizesPastTheBoundAreRefusedBeforeAnyRow) {
  // 3 x width x height against the bound: just under it, one row past.
  const int32_t width = 1 << 20;  // 3 MiB a row
  const int32_t rows = static_cast<int32_t>(kLargestPictureBytes / (3u << 20));
  ZbmPicture atBound, pastBound, zero, huge;
  EXPECT_TRUE(atBound.Start(width, rows, false));
  EXPECT_FALSE(pastBound.Start(width, rows + 1, false));
  EXPECT_FALSE(zero.Start(0, 5, false));
  EXPECT_FALSE(huge.Start(INT32_MAX, INT32_MAX, false));
}

TEST(WicPicture, NothingIsCopiedBeforeEveryRowIsIn) {
  ZbmPicture picture;
  ASSERT_TRUE(picture.Start(4, 3, false));
  ASSERT_TRUE(picture.PutRow(RgbRow(4, 2).data()));
  uint8_t buffer[36];
  memset(buffer, 0xA5, sizeof buffer);
  EXPECT_EQ(picture.Copy(true, 0, 0, 0, 0, 12, sizeof buffer, buffer), PictureCopy::BadArgument);
  EXPECT_EQ(picture.Copy(false, 0, 2, 4, 1, 12, sizeof buffer, buffer), PictureCopy::BadArgument);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0xA5);
  // Cleared, it takes another picture.
  picture.Clear();
  EXPECT_FALSE(picture.Complete());
  ASSERT_TRUE(picture.Start(1, 1, true));
  ASSERT_TRUE(picture.PutRow(RgbRow(1, 9).data()));
  EXPECT_EQ(picture.Copy(true, 0, 0, 0, 0, 3, 3, buffer), PictureCopy::Copied);
  EXPECT_EQ(buffer[2], 9);
}

}  // namespace

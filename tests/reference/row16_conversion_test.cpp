// The 16-bit to 24-bit row conversion, block by block, against the
// per-pixel table: every pixel value in both layouts, every row width
// around the block size, and nothing written past the row's pixels.
#include <gtest/gtest.h>

#include <vector>

#include "image/pixel_rows.h"

namespace {

// Blue, green, red of one pixel, straight from the table of the format.
void Expected(uint32_t p, bool is565, uint8_t out[3]) {
  out[0] = static_cast<uint8_t>((p & 0x1F) << 3);
  out[1] = static_cast<uint8_t>(is565 ? (p >> 3) & 0xFC : (p >> 2) & 0xF8);
  out[2] = static_cast<uint8_t>(is565 ? (p >> 8) & 0xF8 : (p >> 7) & 0xF8);
}

TEST(Row16To24, EveryPixelValueInBothLayouts) {
  std::vector<uint8_t> source(2 * 65536);
  for (uint32_t v = 0; v < 65536; v++) {
    source[2 * v] = static_cast<uint8_t>(v);
    source[2 * v + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (Row16Layout layout : {Layout555, Layout565}) {
    std::vector<uint8_t> out(3 * 65536);
    ConvertRow16To24(source.data(), out.data(), 65536, layout);
    for (uint32_t v = 0; v < 65536; v++) {
      uint8_t want[3];
      Expected(v, layout == Layout565, want);
      ASSERT_EQ(out[3 * v], want[0]) << "pixel " << v << " layout " << layout;
      ASSERT_EQ(out[3 * v + 1], want[1]) << "pixel " << v << " layout " << layout;
      ASSERT_EQ(out[3 * v + 2], want[2]) << "pixel " << v << " layout " << layout;
    }
  }
}

TEST(Row16To24, EveryWidthAroundTheBlocksWritesOnlyItsPixels) {
  for (Row16Layout layout : {Layout555, Layout565}) {
    for (int32_t width = 0; width <= 70; width++) {
      std::vector<uint8_t> source(2 * static_cast<size_t>(width) + 2);
      for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<uint8_t>(i * 37 + 11);
      // Canary bytes after the row.
      std::vector<uint8_t> out(3 * static_cast<size_t>(width) + 16, 0xC3);
      ConvertRow16To24(source.data(), out.data(), width, layout);
      for (int32_t x = 0; x < width; x++) {
        uint8_t want[3];
        Expected(source[2 * x] | (source[2 * x + 1] << 8), layout == Layout565, want);
        ASSERT_EQ(out[3 * x], want[0]) << "width " << width << " x " << x;
        ASSERT_EQ(out[3 * x + 1], want[1]) << "width " << width << " x " << x;
        ASSERT_EQ(out[3 * x + 2], want[2]) << "width " << width << " x " << x;
      }
      for (size_t i = 3 * static_cast<size_t>(width); i < out.size(); i++)
        ASSERT_EQ(out[i], 0xC3) << "width " << width << ": byte " << i << " past the row written";
    }
  }
}

}  // namespace

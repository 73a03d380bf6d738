// BMP file images made in code, and whole-file reads and writes, for tests
// on both presets. Nothing here shows a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/win_types.h"

struct BmpSpec {
  int32_t width;
  int32_t height;  // negative: top-down rows
  uint16_t bitCount;
  uint32_t compression = 0;  // BI_RGB; BI_BITFIELDS writes masks
  // 40 (BITMAPINFOHEADER), 108 (V4), 124 (V5); 12 writes a BITMAPCOREHEADER.
  // Other sizes: a 40-byte header followed by zero bytes up to infoSize.
  uint32_t infoSize = 40;
  // Colour table. Empty: a ramp of 2^bitCount distinct entries for bit
  // counts up to 8, no table above.
  std::vector<RGBQUAD> colors;
  // Bit-field masks (red, green, blue[, alpha]), written when not empty:
  // at byte 54, inside a 108/124-byte header, or right after a 40-byte one
  // (the colour table, if any, then follows them).
  std::vector<uint32_t> masks;
  // Bytes of 0xA5 between the table and the pixel rows.
  uint32_t gapBeforePixels = 0;
  // Pixel rows. Empty: a deterministic pattern of row size x |height| bytes.
  std::vector<uint8_t> pixels;
};

// A BmpSpec with only the three sizes set, everything else defaulted
// (brace-initialising just those three draws -Wmissing-field-initializers).
BmpSpec PlainBmpSpec(int32_t width, int32_t height, uint16_t bitCount);
// A BI_BITFIELDS layout: the three sizes and the masks (red, green, blue[,
// alpha]).
BmpSpec BitFieldsBmpSpec(int32_t width, int32_t height, uint16_t bitCount, std::vector<uint32_t> masks);
// A 16-bit 5-6-5 image: BI_BITFIELDS with the masks F800, 07E0, 001F.
BmpSpec Bmp565Spec(int32_t width, int32_t height);
// bmpSpec with another info header size (see BmpSpec::infoSize).
BmpSpec WithInfoSize(BmpSpec bmpSpec, uint32_t infoSize);

// Bytes of one row: width x bitCount bits up to a whole number of 32-bit
// words (0 for a width below 1).
uint32_t BmpRowSize(int32_t width, uint16_t bitCount);

// The colour table that MakeBmp writes when bmpSpec.colors is empty.
std::vector<RGBQUAD> DefaultColors(uint16_t bitCount);
// The pixel rows that MakeBmp writes when bmpSpec.pixels is empty.
std::vector<uint8_t> DefaultPixels(const BmpSpec& bmpSpec);

// The whole BMP file image: file header, info header, masks, colour table,
// gap, pixel rows; bfOffBits, bfSize, biSizeImage and biClrUsed follow what
// is written.
std::vector<uint8_t> MakeBmp(const BmpSpec& bmpSpec);

// A 24-bit bottom-up BMP file image whose pixel (x, y), y counted from the
// top, is rgbAt(x, y) as 0xRRGGBB; the rest as MakeBmp writes it.
std::vector<uint8_t> PaintedBmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& rgbAt);
// A 24-bit bottom-up BMP file image of one colour, 0xRRGGBB.
std::vector<uint8_t> SolidBmp24(int32_t width, int32_t height, uint32_t rgb);

// Where MakeBmp put things in the image made from bmpSpec.
uint32_t BmpColorTableOffset(const BmpSpec& bmpSpec);
uint32_t BmpPixelOffset(const BmpSpec& bmpSpec);

// Whole files, binary. A failure is a test failure (and an empty result).
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

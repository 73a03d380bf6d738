// BMP file images made in code from a BmpSpec, painted or solid 24-bit
// pictures, and whole-file reads and writes.
#include "support/bmp_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

// These overwrite bytes in place and do not grow the vector, so it must have its full size
// beforehand.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { WriteLe16(b.data() + at, v); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { WriteLe32(b.data() + at, v); }

// An empty colour list stands for the default table, not for no table. Above 8 bits the default is
// itself empty, so the count is 0.
size_t TableEntries(const BmpSpec& bmpSpec) {
  return bmpSpec.colors.empty() ? DefaultColors(bmpSpec.bitCount).size() : bmpSpec.colors.size();
}

// Mask words that follow a 40-byte (or smaller) header instead of sitting
// inside it.
uint32_t MaskBytesAfterHeader(const BmpSpec& bmpSpec) {
  // Three masks take 12 bytes. A 40-byte header leaves them outside, and they push the colour
  // table back by 12; a header of 52 bytes or more contains them, and nothing is added.
  uint32_t bytes = static_cast<uint32_t>(bmpSpec.masks.size() * 4);
  if (bytes == 0) return 0;
  return bmpSpec.infoSize >= kInfoHeaderSize + bytes ? 0 : bytes;
}

}  // namespace

BmpSpec PlainBmpSpec(int32_t width, int32_t height, uint16_t bitCount) {
  BmpSpec bmpSpec;
  bmpSpec.width = width;
  bmpSpec.height = height;
  bmpSpec.bitCount = bitCount;
  return bmpSpec;
}

BmpSpec BitFieldsBmpSpec(int32_t width, int32_t height, uint16_t bitCount, std::vector<uint32_t> masks) {
  BmpSpec bmpSpec = PlainBmpSpec(width, height, bitCount);
  bmpSpec.compression = BI_BITFIELDS;
  bmpSpec.masks = std::move(masks);
  return bmpSpec;
}

// Red has the top five bits, green the middle six and blue the low five.
BmpSpec Bmp565Spec(int32_t width, int32_t height) {
  return BitFieldsBmpSpec(width, height, 16, {0xF800, 0x07E0, 0x001F});
}

// The spec is taken by value, so the caller's stays as it was. The size alone then decides in
// MakeBmp which header fields are written and where the masks and the table go.
BmpSpec WithInfoSize(BmpSpec bmpSpec, uint32_t infoSize) {
  bmpSpec.infoSize = infoSize;
  return bmpSpec;
}

// The product is formed in 64 bits, so a huge width does not overflow before the rounding to four
// bytes. A width below 1 gives 0, and so no default pixels.
uint32_t BmpRowSize(int32_t width, uint16_t bitCount) {
  if (width < 1) return 0;
  uint64_t bits = static_cast<uint64_t>(width) * bitCount;
  return static_cast<uint32_t>((bits + 31) / 32 * 4);
}

std::vector<RGBQUAD> DefaultColors(uint16_t bitCount) {
  std::vector<RGBQUAD> colors;
  // Only 1 to 8 bits have a table. This also keeps n at 2 or more, so n - 1 below is never zero.
  if (bitCount == 0 || bitCount > 8) return colors;
  size_t n = size_t{1} << bitCount;
  for (size_t i = 0; i < n; i++) {
    RGBQUAD c;
    // Blue rises, green falls and red jumps about, so swapped channels or shifted entries show. At
    // 4 bits, entry 1 is blue 17, green 238, red 48.
    c.rgbBlue = static_cast<BYTE>(i * 255 / (n - 1));
    c.rgbGreen = static_cast<BYTE>(255 - i * 255 / (n - 1));
    c.rgbRed = static_cast<BYTE>(i * 37 + 11);
    c.rgbReserved = 0;
    colors.push_back(c);
  }
  return colors;
}

std::vector<uint8_t> DefaultPixels(const BmpSpec& bmpSpec) {
  // A negative height marks a top-down picture; the row count is its magnitude. Widening before
  // the negation keeps the lowest 32-bit value from overflowing.
  uint64_t rows = bmpSpec.height < 0 ? -static_cast<int64_t>(bmpSpec.height) : bmpSpec.height;
  uint64_t size = static_cast<uint64_t>(BmpRowSize(bmpSpec.width, bmpSpec.bitCount)) * rows;
  std::vector<uint8_t> pixels(static_cast<size_t>(size));
  // The middle term shifts the pattern every 256 bytes, which would otherwise repeat exactly: byte
  // 0 is 3 and byte 256 is 16.
  for (size_t k = 0; k < pixels.size(); k++) pixels[k] = static_cast<uint8_t>(k * 7 + (k >> 8) * 13 + 3);
  return pixels;
}

uint32_t BmpColorTableOffset(const BmpSpec& bmpSpec) {
  return kFileHeaderSize + bmpSpec.infoSize + MaskBytesAfterHeader(bmpSpec);
}

// An 8-bit spec with a 40-byte header and the default table gives 54 + 1024 = 1078, plus any gap.
uint32_t BmpPixelOffset(const BmpSpec& bmpSpec) {
  return BmpColorTableOffset(bmpSpec) + static_cast<uint32_t>(TableEntries(bmpSpec) * 4) + bmpSpec.gapBeforePixels;
}

// Offsets come from the same helpers that callers can use, so a test can find the table and the
// pixels in the result. Given colours and pixels are written as they are, even if their count does
// not suit the bit count or size.
std::vector<uint8_t> MakeBmp(const BmpSpec& bmpSpec) {
  const std::vector<RGBQUAD> colors = bmpSpec.colors.empty() ? DefaultColors(bmpSpec.bitCount) : bmpSpec.colors;
  const std::vector<uint8_t> pixels = bmpSpec.pixels.empty() ? DefaultPixels(bmpSpec) : bmpSpec.pixels;
  const uint32_t tableAt = BmpColorTableOffset(bmpSpec);
  const uint32_t pixelsAt = BmpPixelOffset(bmpSpec);

  std::vector<uint8_t> b(pixelsAt + pixels.size(), 0);
  // BITMAPFILEHEADER
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, pixelsAt);

  if (bmpSpec.infoSize < kInfoHeaderSize) {
    // BITMAPCOREHEADER: 16-bit size fields.
    Put32(b, 14, bmpSpec.infoSize);
    // A header shorter than 12 bytes gets its size field alone, since the others would fall on the
    // data behind it.
    if (bmpSpec.infoSize >= 12) {
      Put16(b, 18, static_cast<uint16_t>(bmpSpec.width));
      Put16(b, 20, static_cast<uint16_t>(bmpSpec.height));
      Put16(b, 22, 1);
      Put16(b, 24, bmpSpec.bitCount);
    }
  } else {
    Put32(b, 14, bmpSpec.infoSize);
    Put32(b, 18, static_cast<uint32_t>(bmpSpec.width));
    Put32(b, 22, static_cast<uint32_t>(bmpSpec.height));
    Put16(b, 26, 1);
    Put16(b, 28, bmpSpec.bitCount);
    Put32(b, 30, bmpSpec.compression);
    // The length really present, not one computed from width and height, so it stays true for
    // pixels supplied by the spec.
    Put32(b, 34, static_cast<uint32_t>(pixels.size()));
    Put32(b, 38, 2835);  // 72 dpi
    Put32(b, 42, 2835);
    Put32(b, 46, static_cast<uint32_t>(colors.size()));
    Put32(b, 50, 0);
    if (bmpSpec.infoSize >= 108) {
      // BITMAPV4HEADER: masks at 54..69 (written below), colour space.
      Put32(b, 14 + 56, 0x73524742);  // LCS_sRGB
    }
    if (bmpSpec.infoSize >= 124) {
      Put32(b, 14 + 108, 4);  // LCS_GM_IMAGES
    }
  }
  // Offset 54 serves both layouts: just behind a 40-byte header, or inside a larger one. Behind a
  // 12-byte header the masks start at 26.
  const uint32_t masksAt = kFileHeaderSize + (bmpSpec.infoSize < kInfoHeaderSize ? bmpSpec.infoSize : kInfoHeaderSize);
  for (size_t i = 0; i < bmpSpec.masks.size(); i++) Put32(b, masksAt + 4 * i, bmpSpec.masks[i]);
  for (size_t i = 0; i < colors.size(); i++) memcpy(&b[tableAt + 4 * i], &colors[i], 4);
  const uint32_t gapAt = tableAt + static_cast<uint32_t>(colors.size() * 4);
  // A nonzero filler makes the gap differ from zeroed bytes, so a reader that takes pixels
  // straight after the table, ignoring the pixel offset, gets visibly different data.
  memset(b.data() + gapAt, 0xA5, bmpSpec.gapBeforePixels);
  // Without pixels, pixelsAt equals the vector's size, and indexing there would be out of range.
  if (!pixels.empty()) memcpy(&b[pixelsAt], pixels.data(), pixels.size());
  return b;
}

// rgbAt is called with y = 0 as the top row and returns 0xRRGGBB. The height must not be negative,
// as it sizes the buffer.
std::vector<uint8_t> PaintedBmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& rgbAt) {
  BmpSpec bmpSpec = PlainBmpSpec(width, height, 24);
  const uint32_t row = BmpRowSize(width, 24);
  bmpSpec.pixels.assign(static_cast<size_t>(row) * height, 0);
  for (int y = 0; y < height; y++) {
    // Rows are stored bottom-up: with height 2, the top row y = 0 goes to stored row 1.
    uint8_t* p = &bmpSpec.pixels[static_cast<size_t>(height - 1 - y) * row];
    for (int x = 0; x < width; x++) {
      const uint32_t rgb = rgbAt(x, y);
      // 0x112233 is stored as 33 22 11.
      p[3 * x] = static_cast<uint8_t>(rgb);
      p[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
      p[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
    }
  }
  return MakeBmp(bmpSpec);
}

std::vector<uint8_t> SolidBmp24(int32_t width, int32_t height, uint32_t rgb) {
  return PaintedBmp24(width, height, [rgb](int, int) { return rgb; });
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot create " << path;
    return;
  }
  size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose is tested first, so the file is closed even after a short write; buffered data may also
  // fail only at this point.
  if (fclose(f) != 0 || written != bytes.size()) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened gives an empty result, as an empty file does; only the recorded
// test failure tells them apart.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return bytes;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so the stream is asked which it was before it
  // is closed.
  if (ferror(f)) ADD_FAILURE() << "cannot read " << path;
  fclose(f);
  return bytes;
}

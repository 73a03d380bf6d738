// What ZBmake2 must have put into the record after a success, held against
// the decoded image, for the fuzz targets that reach it. The checks are
// properties of the BMP format and of the record, and bounds, not ZBmake2's
// own sums said again (a wrong sum would be repeated here, not caught): the
// row size is checked as the fewest whole 32-bit words that hold a row's
// pixels, the colour count as a colour for every pixel value, the run-length
// rows against a plain pixel-at-a-time reading. The exact values of the
// sums are image_record_test's cases, worked out by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/image_record.h"

namespace record_checks {

inline uint32_t Le32(const uint8_t* b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t Le16(const uint8_t* b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// BMP run-length data read one pixel at a time: each op, then a pixel
// setter that drops whatever falls outside the width x height picture.
inline std::vector<uint8_t> ReferenceRunLengthRows(const uint8_t* s, uint64_t n, int32_t width, int32_t height,
                                                   int bits, uint64_t rowSize) {
  std::vector<uint8_t> rows(static_cast<size_t>(rowSize * static_cast<uint64_t>(height)), 0);
  auto set = [&](uint64_t x, uint64_t y, unsigned v) {
    if (x >= static_cast<uint64_t>(width) || y >= static_cast<uint64_t>(height)) return;
    uint8_t& byte = rows[static_cast<size_t>(y * rowSize + (bits == 8 ? x : x / 2))];
    if (bits == 8) byte = static_cast<uint8_t>(v);
    else if (x % 2 == 0) byte = static_cast<uint8_t>((byte & 0x0F) | (v & 0x0F) << 4);
    else byte = static_cast<uint8_t>((byte & 0xF0) | (v & 0x0F));
  };
  auto nibble = [](unsigned byte, uint64_t k) { return k % 2 == 0 ? byte >> 4 : byte & 0x0F; };
  uint64_t x = 0, y = 0, i = 0;
  while (i + 2 <= n && y < static_cast<uint64_t>(height)) {
    unsigned first = s[i], second = s[i + 1];
    i += 2;
    if (first > 0) {
      for (uint64_t k = 0; k < first; k++) set(x + k, y, bits == 8 ? second : nibble(second, k));
      x += first;
    } else if (second == 0) {
      x = 0;
      y++;
    } else if (second == 1) {
      break;
    } else if (second == 2) {
      if (i + 2 > n) break;
      x += s[i];
      y += s[i + 1];
      i += 2;
    } else {
      uint64_t used = bits == 8 ? second : (second + 1) / 2;
      for (uint64_t k = 0; k < second; k++) {
        uint64_t at = i + (bits == 8 ? k : k / 2);
        if (at >= n) break;
        set(x + k, y, bits == 8 ? s[at] : nibble(s[at], k));
      }
      x += second;
      i += used + used % 2;
      if (i > n) break;
    }
  }
  return rows;
}

}  // namespace record_checks

// The record after ZBmake2 returned 1 for the image at b, of which only the
// first length bytes may have been read; direction is +1 or -1 as topDown
// asked.
inline void CheckImageRecord(const ImageRecord& r, const uint8_t* b, uint64_t length, int direction) {
  using namespace record_checks;
  // What was taken: an image of a depth, size and header ZBmake2 takes, its
  // fields (up to biCompression) inside what may be read.
  FUZZ_CHECK(length >= 34);
  FUZZ_CHECK(Le16(b, 0) == 0x4D42);
  uint32_t biSize = Le32(b, 14);
  FUZZ_CHECK(biSize != 12);
  int32_t width = static_cast<int32_t>(Le32(b, 18));
  int32_t height = static_cast<int32_t>(Le32(b, 22));
  uint16_t bitCount = Le16(b, 28);
  uint32_t compression = Le32(b, 30);
  uint32_t offBits = Le32(b, 10);
  FUZZ_CHECK(bitCount == 2 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32);
  FUZZ_CHECK(width >= 1 && height >= 1);

  // The image's own fields, as it states them.
  FUZZ_CHECK(r.depth == bitCount);
  FUZZ_CHECK(r.direction == direction);
  FUZZ_CHECK(r.width == width && r.height == height);
  FUZZ_CHECK(r.header.biSize == 40);
  FUZZ_CHECK(r.header.biWidth == width && r.header.biHeight == height * direction);
  FUZZ_CHECK(r.header.biPlanes == 1 && r.header.biBitCount == bitCount);
  FUZZ_CHECK(r.memoryDc != nullptr && r.bitmap != nullptr && r.previousBitmap != nullptr && r.pixels != nullptr);

  // The rows: height rows of one size, each a whole number of 32-bit words
  // that holds the row's width x bitCount bits, and not a word more.
  const uint64_t imageSize = r.header.biSizeImage;
  FUZZ_CHECK(imageSize % static_cast<uint64_t>(height) == 0);
  const uint64_t rowSize = imageSize / static_cast<uint64_t>(height);
  const uint64_t rowBits = static_cast<uint64_t>(width) * bitCount;
  FUZZ_CHECK(rowSize % 4 == 0 && rowSize * 8 >= rowBits && rowSize * 8 < rowBits + 32);

  // The colours: none above 8 bits; else an entry for every pixel value,
  // no more than a table of 256, each inside the image after the 40 bytes
  // of fields. Where a header of 40 bytes or more says, the format puts
  // the table right after it, and the colours are those bytes; where a
  // header states less (but not 12), the place is ZBmake2's own choice,
  // which image_record_test states by cases. A palette, and with it the
  // mark in rgbReserved, for 4 and 8 bits only (2-bit surfaces go without).
  const uint64_t count = r.header.biClrUsed;
  FUZZ_CHECK(r.header.biClrImportant == count);
  if (bitCount > 8) FUZZ_CHECK(count == 0);
  else FUZZ_CHECK(count >= (1u << bitCount) && count <= 256);
  FUZZ_CHECK(count == 0 || 54 + 4 * count <= length);
  const bool palette = bitCount == 4 || bitCount == 8;
  FUZZ_CHECK((r.palette != nullptr) == palette);
  const bool bitFields = r.header.biCompression == 3;
  for (uint64_t i = 0; i < count; i++) {
    if (palette) FUZZ_CHECK(r.colors[i].rgbReserved == 1);
    if (biSize < 40 || (bitFields && i < 3)) continue;
    const uint64_t entry = 14ull + biSize + 4 * i;
    FUZZ_CHECK(entry + 4 <= length);
    FUZZ_CHECK(r.colors[i].rgbBlue == b[entry] && r.colors[i].rgbGreen == b[entry + 1] &&
               r.colors[i].rgbRed == b[entry + 2]);
  }

  // Bit fields: the mark only where the image has it, and then its three
  // masks (at byte 54, after a 40-byte header or inside a larger one) in
  // the first three words, their fourth bytes marked by a palette. The
  // mark is dropped only for masks that describe no fields at all, on a
  // depth that has a layout of its own (16, 32).
  if (compression == 3) FUZZ_CHECK(66 <= length);
  if (bitFields) {
    FUZZ_CHECK(compression == 3);
    const uint32_t keep = palette ? 0x00FFFFFFu : 0xFFFFFFFFu;
    for (int i = 0; i < 3; i++) {
      uint32_t word;
      memcpy(&word, &r.colors[i], 4);
      FUZZ_CHECK((word & keep) == (Le32(b, 54 + 4 * i) & keep));
    }
  } else {
    FUZZ_CHECK(r.header.biCompression == 0);
    if (compression == 3)
      FUZZ_CHECK((bitCount == 16 || bitCount == 32) && Le32(b, 54) == 0 && Le32(b, 58) == 0 && Le32(b, 62) == 0);
  }

  if (compression == 1 || compression == 2) {
    // Run-length data of its own depth only, inside the image, and decoded
    // into the rows as the pixel-by-pixel reading above has them.
    FUZZ_CHECK((compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4));
    FUZZ_CHECK(offBits <= length);
    std::vector<uint8_t> rows = ReferenceRunLengthRows(b + offBits, length - offBits, width, height, bitCount, rowSize);
    FUZZ_CHECK(memcmp(r.pixels, rows.data(), rows.size()) == 0);
    return;
  }
  // Rows as they stand, all inside the image.
  FUZZ_CHECK(static_cast<uint64_t>(offBits) + imageSize <= length);
  FUZZ_CHECK(imageSize == 0 || memcmp(r.pixels, b + offBits, imageSize) == 0);
}

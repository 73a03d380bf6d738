// What ZBmake2 must have put into the record after a success, worked out
// from the decoded image on its own, for the fuzz targets that reach it.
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

inline int ColourCount(int bitCount) {
  switch (bitCount) {
    case 2:
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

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
  uint64_t rowSize = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
  uint64_t imageSize = rowSize * static_cast<uint64_t>(height);
  FUZZ_CHECK(imageSize <= 0xFFFFFFFFu);
  int count = ColourCount(bitCount);

  FUZZ_CHECK(r.depth == bitCount);
  FUZZ_CHECK(r.direction == direction);
  FUZZ_CHECK(r.width == width && r.height == height);
  FUZZ_CHECK(r.header.biSize == 40);
  FUZZ_CHECK(r.header.biWidth == width && r.header.biHeight == height * direction);
  FUZZ_CHECK(r.header.biPlanes == 1 && r.header.biBitCount == bitCount);
  // Bit fields with three masks of 0 at depth 16 or 32 are no fields.
  const bool noFields = compression == 3 && (bitCount == 16 || bitCount == 32) && length >= 66 &&
                        Le32(b, 54) == 0 && Le32(b, 58) == 0 && Le32(b, 62) == 0;
  const bool bitFields = compression == 3 && !noFields;
  FUZZ_CHECK(r.header.biCompression == (bitFields ? 3u : 0u));
  FUZZ_CHECK(r.header.biSizeImage == imageSize);
  FUZZ_CHECK(r.header.biClrUsed == static_cast<uint32_t>(count) && r.header.biClrImportant == static_cast<uint32_t>(count));
  FUZZ_CHECK(r.memoryDc != nullptr && r.bitmap != nullptr && r.previousBitmap != nullptr && r.pixels != nullptr);
  FUZZ_CHECK((r.palette != nullptr) == (bitCount == 4 || bitCount == 8));

  // Every byte that went into the record lies inside what may be read.
  if (count != 0) {
    uint64_t table = 14ull + (biSize < 40 ? 40 : biSize);
    FUZZ_CHECK(table + 4ull * count <= length);
    for (int i = bitFields ? 3 : 0; i < count; i++) {
      FUZZ_CHECK(r.colors[i].rgbBlue == b[table + 4 * i] && r.colors[i].rgbGreen == b[table + 4 * i + 1] &&
                 r.colors[i].rgbRed == b[table + 4 * i + 2]);
      if (bitCount == 4 || bitCount == 8) FUZZ_CHECK(r.colors[i].rgbReserved == 1);
    }
  }
  if (compression == 3) FUZZ_CHECK(66 <= length);
  if (bitFields) {
    uint32_t keep = (bitCount == 4 || bitCount == 8) ? 0x00FFFFFFu : 0xFFFFFFFFu;  // BuildPalette marks entries
    for (int i = 0; i < 3; i++) {
      uint32_t word;
      memcpy(&word, &r.colors[i], 4);
      FUZZ_CHECK((word & keep) == (Le32(b, 54 + 4 * i) & keep));
    }
  }
  if (compression == 1 || compression == 2) {
    // Run-length data of its own depth only, inside the image, and decoded
    // into the rows as the pixel-by-pixel reading below has them.
    FUZZ_CHECK((compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4));
    FUZZ_CHECK(offBits <= length);
    std::vector<uint8_t> rows = ReferenceRunLengthRows(b + offBits, length - offBits, width, height, bitCount, rowSize);
    FUZZ_CHECK(memcmp(r.pixels, rows.data(), rows.size()) == 0);
    return;
  }
  FUZZ_CHECK(static_cast<uint64_t>(offBits) + imageSize <= length);
  FUZZ_CHECK(imageSize == 0 || memcmp(r.pixels, b + offBits, imageSize) == 0);
}

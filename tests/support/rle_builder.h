// BMP run-length streams (BI_RLE8, BI_RLE4) made in code for tests: op by
// op, or a whole picture encoded.
#pragma once

#include <cstdint>
#include <vector>

struct RleStream {
  int bitCount;  // 8 or 4
  std::vector<uint8_t> bytes;

  explicit RleStream(int bits) : bitCount(bits) {}
  // count pixels of value (for 4 bits: its high and low halves in turn).
  RleStream& Run(uint8_t count, uint8_t value);
  // The indices as an absolute run (3 to 255 of them), padded to a word.
  RleStream& Absolute(const std::vector<uint8_t>& indices);
  RleStream& EndOfLine();
  RleStream& EndOfImage();
  RleStream& Delta(uint8_t dx, uint8_t dy);
};

// The rows of a 4- or 8-bit picture as an uncompressed BMP file holds them
// (BmpRowSize bytes each, the bits past the width 0): the pixel at x of row
// y gets index(x, y), cut to the depth's bits.
std::vector<uint8_t> IndexRows(int32_t width, int32_t height, int bitCount, uint8_t (*index)(int32_t x, int32_t y));

// The stream of a whole picture: rows as an uncompressed BMP file holds
// them (bottom row first, each BmpRowSize bytes), each row in encoded and
// absolute runs and ended by an end of line; an end of image last.
std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int bitCount);

// A BMP file image of width x height pixels of 8 bits whose BI_RLE8 data is
// end-of-line codes alone, as many as the image's checks ask for so large
// a picture (a byte of data for each 128 bytes of rows, beyond a floor of
// 1 MiB): the largest picture for the smallest file, every pixel index 0.
// 20000 x 20000 makes a ZBM file of some 55 KB.
std::vector<uint8_t> EndOfLinesBmp(int32_t width, int32_t height);

// The run-length pixel data of BMP images (BI_RLE8, BI_RLE4) turned into
// the uncompressed rows of the same picture.
#pragma once

#include <cstddef>
#include <cstdint>

// The block of rows that a stream is decoded into: height rows of rowBytes
// bytes, the first row of the block being the first row the stream decodes
// (the bottom row of the picture), as an uncompressed BMP file stores them.
// width x bitCount bits fit in rowBytes.
struct RleRows {
  uint8_t* rows;
  size_t rowBytes;
  uint32_t width;
  uint32_t height;
  int bitCount;  // 8: BI_RLE8; 4: BI_RLE4
};

// Decodes the stream [in, inEnd) into out. Every byte of the block is
// cleared first, so pixels that the stream skips or never reaches are
// colour index 0. A run past a row's end is cut there, anything past the
// last row is dropped, and a stream that runs out simply ends: nothing is
// read at or after inEnd and nothing written outside the block.
void DecodeBmpRle(const uint8_t* in, const uint8_t* inEnd, const RleRows& out);

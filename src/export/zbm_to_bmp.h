// A ZBM file straight to a BMP file, for the converter: the viewer's checks
// (the header, the bounded decoder, the image checks) with the viewer's
// reports, and the file that WriteBmp writes for the image the viewer would
// show, without a surface in between. The input is mapped, not read into a
// buffer; the image is decoded a part at a time and its rows are written
// as they come, so that it is never held whole.
#pragma once

#include <cstddef>

#include "base/file_map.h"
#include "base/win_types.h"

// How much of the decoded image is held at once, and the least that works:
// the part must hold the image's headers, a row and the stream's reach back.
// A megabyte: the rows go out in writes that end at a quarter of it (see
// zbm_to_bmp.cpp), large enough for the system to keep the file's pages in
// large blocks.
constexpr size_t kZbmToBmpPartBytes = size_t{1} << 20;
constexpr size_t kZbmToBmpLeastPart = 4096;

// What a batch of conversions keeps from one file to the next.
struct ZbmToBmpBlocks {
  SpareBlock input;  // a file that cannot be mapped, read into memory
  SpareBlock part;   // the part of the decoded image being written
  size_t partBytes = kZbmToBmpPartBytes;
};

// 1 when the BMP file of the ZBM file at inputPath stands at outputPath;
// 0 after the same report as LoadZbm followed by WriteBmp would have shown
// (and then nothing at outputPath has changed).
int ConvertZbmToBmp(HWND window, const char* inputPath, const char* outputPath, ZbmToBmpBlocks* blocks);

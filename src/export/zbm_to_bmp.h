// A ZBM file straight to a BMP file, for the converter: the viewer's checks
// (the header, the bounded decoder, the image checks) with the viewer's
// reports, and the file that WriteBmp writes for the image the viewer would
// show, without a surface in between. The input is read a piece at a time
// into a block kept for the next file; the image is decoded a part at a
// time and its rows (run-length data decoded row by row) are written as
// they come, so that neither is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/file_pieces.h"
#include "base/error_report.h"

// How much of the decoded image is held at once, and the least that works:
// the part must hold the image's headers, a row and the stream's reach back.
// A megabyte: the rows go out in writes that end at a quarter of it (see
// zbm_to_bmp.cpp), large enough for the system to keep the file's pages in
// large blocks.
constexpr size_t kZbmToBmpPartBytes = size_t{1} << 20;
constexpr size_t kZbmToBmpLeastPart = 4096;
// How much of the file is read at once, and the least that works (two of
// the decoder's longest tokens).
constexpr size_t kZbmToBmpInputBytes = size_t{1} << 20;
constexpr size_t kZbmToBmpLeastInput = 512;

// What a batch of conversions keeps from one file to the next.
struct ZbmToBmpBlocks {
  SpareBlock input;  // the piece of the file being decoded
  SpareBlock part;   // the part of the decoded image being written
  SpareBlock rows;   // rows of run-length data, decoded and not yet written
  size_t partBytes = kZbmToBmpPartBytes;
  size_t inputBytes = kZbmToBmpInputBytes;
  // Called, when set, before each read of the file with the offset read
  // from: where tests change the file while it is read.
  void (*beforeRead)(void* context, uint64_t offset) = nullptr;
  void* beforeReadContext = nullptr;
};

// 1 when the BMP file of the ZBM file at inputPath stands at outputPath;
// 0 after the same report as LoadZbm followed by WriteBmp would have shown
// (and then nothing at outputPath has changed), or after the report that
// the file could not be read whole as it was when opened ("read file
// [path] (cause)").
int ConvertZbmToBmp(Reporter to, const char* inputPath, const char* outputPath, ZbmToBmpBlocks* blocks);

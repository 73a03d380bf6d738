// A ZBM file straight to a PNG file, for the converter: the viewer's checks
// and reports, and the file that WritePng writes for the image the viewer
// would show, without the image ever held whole. PNG wants the picture's
// top row first, which a bottom-up image decodes last; so the stream is
// decoded twice. The first pass decodes it to its end for the decoder's
// refusals and the image's length and checks, and marks, every part's worth
// of rows, where the stream stands there: its bit in the file and the
// output that back-references can still reach. The second pass decodes the
// parts again from their marks, last part first, and hands each part's rows
// to the encoder, top row first, as PNG wants them. Run-length rows are
// marked the same way, every part's worth of rows, with the state of their
// row decoder, and decoded again a segment at a time, the last first. A
// colour table that lies past the first part is caught on the way. The
// input is read a piece at a time, as for BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/file_pieces.h"
#include "base/error_report.h"

// How much of the decoded image one part holds (at least one row more).
constexpr size_t kZbmToPngPartBytes = size_t{1} << 20;
constexpr size_t kZbmToPngLeastPart = 4096;

// What a batch of conversions keeps from one file to the next.
struct ZbmToPngBlocks {
  SpareBlock input;  // the piece of the file being decoded
  SpareBlock head;   // the first part of the image: its headers and first rows
  SpareBlock part;   // the part being decoded
  SpareBlock rows;   // run-length rows: a segment's rows
  std::vector<uint8_t> marks;  // where the stream stands at each part's start
  size_t partBytes = kZbmToPngPartBytes;
  size_t inputBytes = size_t{1} << 20;
  // Called, when set, before each read of the file with the offset read
  // from: where tests change the file while it is read.
  void (*beforeRead)(void* context, uint64_t offset) = nullptr;
  void* beforeReadContext = nullptr;
  // For tests: how many times a conversion took the viewer's road (the
  // file read and decoded whole: only an output limit past the address
  // space's).
  unsigned wholeLoads = 0;
};

// 1 when the PNG file of the ZBM file at inputPath stands at outputPath
// (or has gone to standard output, for kStandardOutputTarget); 0 after the
// report that LoadZbm followed by WritePng would have shown (and then
// nothing at outputPath has changed), or after the report that the file
// could not be read whole as it was when opened.
int ConvertZbmToPng(Reporter to, const char* inputPath, const char* outputPath, ZbmToPngBlocks* blocks);

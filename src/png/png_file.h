// PNG files in and out of the converter, with the failures reported as
// the BMP writer and the reader report theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error_report.h"
#include "export/output_file.h"
#include "image/image_record.h"
#include "png/png_codec.h"
#include "png/png_rows.h"

// A PNG file written a row at a time, for a writer that has the rows a part
// at a time (the converter, decoding a stream as it writes): the file that
// WritePng writes, through the same temporary (or to standard output, for
// kStandardOutputTarget), its bytes written as the encoder makes them.
struct PngRowWriter {
  const ImageRecord* record;  // the header and colour table; its pixels are not read
  PngLayout layout;
  PngEncoder* encoder;
  OutputFile output;
  std::vector<uint8_t>* memory;  // where the bytes go instead of output (MakePngBytes), or null
  std::vector<uint8_t> row;      // the PNG row being made
  uint8_t* pending;               // bytes made, not yet written: held of them
  size_t held;
  bool failed;                   // the output failed: reported
};
// Begins the file for record at path. 1, or 0 after the encode report or
// the open report.
int StartPngRows(Reporter to, const char* path, const ImageRecord* record, PngRowWriter* writer);
// The picture's next row (from the top), from the stored row of the
// record's pixel storage that holds it (PngStoredRow). 1, or 0 after the
// report, with the file abandoned.
int PutPngRow(PngRowWriter* writer, const uint8_t* stored);
// After the last row: the file finished and put in place. 1, or 0 after
// the report (the file is gone).
int FinishPngRows(PngRowWriter* writer);
void AbandonPngRows(PngRowWriter* writer);

// The PNG file of the image in record into *png. path names the file in a
// failure report. 1, or 0 after "encode PNG file [path] (why)" (-4) or the
// -1 report. The record is not changed.
int MakePngBytes(Reporter to, const char* path, const ImageRecord* record, std::vector<uint8_t>* png);

// Writes the image in record to path as a PNG file, through a temporary
// file that takes the place of path only once complete: a failure leaves
// what stood at path as it was. 1, or 0 after a report: the encode report,
// "open write file [path]" (-2), "write file [path]" (-4). With no image
// (depth 0) it returns 0 at once, shows nothing and makes no file.
int WritePng(Reporter to, const char* path, const ImageRecord* record);

// The BMP image of the PNG file of size bytes at data (read from path)
// into *bmp. 1, or 0 after "decode PNG file [path] (why)" (-3) for a file
// that is not a whole, sound PNG image or claims more than it can hold,
// or the -1 report.
int MakeBmpFromPng(Reporter to, const char* path, const uint8_t* data, size_t size, std::vector<uint8_t>* bmp);


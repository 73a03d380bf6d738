// Writes the image of an ImageRecord to a BMP file: uncompressed and
// bottom-up, at the image's own depth; 16-bit images become 24-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/output_file.h"
#include "image/image_record.h"
#include "image/pixel_rows.h"

// 1 when the whole file was written and stands at path; 0 otherwise. With
// no image (depth 0) it returns 0 at once, shows nothing and makes no file;
// every other 0 has been reported to to. The file is written
// beside path under a name of its own and takes the place of path only once
// it is complete and closed: a failure leaves what stood at path as it was.
// A bit-field image with the standard masks (0x00FF0000, 0x0000FF00,
// 0x000000FF), or with three masks of 0 (no fields: the default layout), is
// marked BI_RGB in the record from then on; 32-bit images with other masks
// are converted pixel by pixel and the record keeps them. A 16-bit image
// with three masks of 0 is converted as 5-5-5.
int WriteBmp(Reporter to, const char* path, ImageRecord* record);

// The file WriteBmp writes for record, the same bytes, into *bmp instead
// of a file (standard output, for one): nothing is made on disk. path
// names the output in the reports, which are WriteBmp's but for those of
// the file itself; no memory for the bytes is NoMemory. 1, or 0.
int MakeBmpBytes(Reporter to, const char* path, ImageRecord* record, std::vector<uint8_t>* bmp);

// The 16-bit image of record as a 24-bit file; same contract. Returns 0 at
// once, showing nothing, when depth is not 16. The record is not changed.
int WriteBmp16As24(Reporter to, const char* path, ImageRecord* record);

// What the file of a record is made of (PlanBmpFile fills it): its head
// (file header, info header, colour table) and its rows, as they stand or
// converted.
enum BmpRowConversion : int {
  BmpRowsAsTheyStand,
  BmpRowsFrom16,    // 16-bit rows into 24-bit ones, as conversion16 says
  BmpRowsMasked32,  // 32-bit bit-field rows into 32-bit BI_RGB, by masks
};
struct BmpFilePlan {
  BmpRowConversion conversion;
  Row16Conversion conversion16;
  ChannelMasks masks;
  int32_t width;
  uint64_t rows;        // rows of the file
  uint64_t sourceRow;   // bytes of a row in the record's pixel block
  uint64_t outRow;      // bytes of a row in the file
  uint64_t pixelBytes;  // bytes of the file's pixel block
  uint8_t head[14 + 40 + 4 * 256];
  size_t headBytes;
};
// False when the record cannot be written (rows outside its pixel block, a
// file too large for 32 bits); the pixels are not looked at. Marks a
// standard bit-field record BI_RGB, as WriteBmp does.
bool PlanBmpFile(ImageRecord* record, BmpFilePlan* plan);

// The file of a record written a few rows at a time, for a writer that has
// the rows a part at a time (the converter, decoding a stream as it
// writes): the same file as WriteBmp writes, through the same steps (the
// plan, the rows, the finish).
struct BmpRowWriter {
  BmpFilePlan plan;
  OutputFile output;
  std::vector<uint8_t>* memory;  // where the file's bytes go instead of output (MakeBmpBytes), or null
  bool headWritten;
  uint64_t fileBytes;  // written to the file so far, the head with them
  uint8_t* rowBuffer;  // converted rows not yet written
  uint64_t bufferBytes, buffered;  // its size, and the bytes in it
};
// Plans and opens the file of a bottom-up record as WriteBmp does, with
// WriteBmp's reports of every failure, now or later (a record that cannot
// be written, the file that cannot be made or written). 1, or 0.
int StartBmpRows(Reporter to, const char* path, ImageRecord* record, BmpRowWriter* writer);
// count rows of the record's pixel block, the first at row, each next one
// step bytes on (plan.sourceRow for rows that follow one another), in the
// file's order. 1, or 0 with the file abandoned.
int PutBmpRows(BmpRowWriter* writer, const uint8_t* row, ptrdiff_t step, uint64_t count);
// size bytes of a pixel block that goes out as it stands. 1, or 0 with the
// file abandoned.
int PutBmpBytes(BmpRowWriter* writer, const uint8_t* bytes, size_t size);
// Writes what is left of the head, closes the file and puts it in place.
// 1, or 0 (the file is gone).
int FinishBmpRows(BmpRowWriter* writer);
void AbandonBmpRows(BmpRowWriter* writer);

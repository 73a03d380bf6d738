// WriteBmp and the row writer under it: the BMP file of an image record, its
// head planned from the record, its rows as they stand or converted.
#include "export/bmp_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "export/output_file.h"
#include "image/pixel_rows.h"
#include "base/error_report.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint64_t kLargestFile = 0xFFFFFFFFu;
// Converted rows go out in writes that end where the file reaches a
// multiple of this many bytes (but the last), even inside a row: the system
// (Linux with large folios) then keeps the file's pages in large blocks
// that each write fills whole, instead of blocks cut small on either side
// of wherever a write of whole rows happened to end.
constexpr uint64_t kRowBatchBytes = 256u << 10;

void PutFileHeader(uint8_t* out, uint32_t fileSize, uint32_t pixelOffset) {
  out[0] = 'B';
  out[1] = 'M';
  WriteLe32(out + 2, fileSize);
  WriteLe16(out + 6, 0);
  WriteLe16(out + 8, 0);
  WriteLe32(out + 10, pixelOffset);
}

void PutInfoHeader(uint8_t* out, const BITMAPINFOHEADER& h) {
  WriteLe32(out + 0, h.biSize);
  WriteLe32(out + 4, static_cast<uint32_t>(h.biWidth));
  WriteLe32(out + 8, static_cast<uint32_t>(h.biHeight));
  WriteLe16(out + 12, h.biPlanes);
  WriteLe16(out + 14, h.biBitCount);
  WriteLe32(out + 16, h.biCompression);
  WriteLe32(out + 20, h.biSizeImage);
  WriteLe32(out + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
  WriteLe32(out + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
  WriteLe32(out + 32, h.biClrUsed);
  WriteLe32(out + 36, h.biClrImportant);
}

// Bytes of a row of width pixels of bits each, up to whole 32-bit words.
uint64_t RowBytes(int32_t width, int bits) {
  if (width <= 0) return 0;
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31) / 32 * 4;
}

bool IsBottomUp(const ImageRecord* record) { return record->header.biHeight == record->height; }

int32_t RowsToWrite(const ImageRecord* record) { return record->height > 0 ? record->height : 0; }

// The rows that a writer reads must lie in the pixel block and the file it
// makes must be describable in 32 bits. ZBmake2 guarantees both; a record
// that breaks them is refused before any file is made.
// The default 8-8-8 layout, given by its masks or by none (three masks of
// 0 describe no fields: the depth's default layout, as for BI_RGB).
bool HasStandardMasks32(const ImageRecord* record) {
  ChannelMasks masks = MasksFromColorTable(record->colors);
  return IsStandardMasks32(masks) || HasNoFields(masks);
}

// Where the file's first row (the bottom row of the picture) lies in
// memory, and the step to the next one.
const uint8_t* FirstFileRow(const ImageRecord* record, uint64_t rowBytes, ptrdiff_t* step) {
  if (IsBottomUp(record)) {
    *step = static_cast<ptrdiff_t>(rowBytes);
    return record->pixels;
  }
  *step = -static_cast<ptrdiff_t>(rowBytes);
  int32_t rows = RowsToWrite(record);
  return rows > 0 ? record->pixels + static_cast<size_t>(rows - 1) * rowBytes : record->pixels;
}

}  // namespace

// What the file of a record is made of: its head (file header, info
// header, colour table) and its rows, as they stand or converted: 16-bit
// into 24-bit (as conversion16 says), or 32-bit bit fields into 32-bit
// BI_RGB. False when the record cannot be written (the rows would not lie
// in its pixel block, the file would not be describable in 32 bits); the
// pixels themselves are not looked at. A bit-field record with the
// standard masks is marked BI_RGB from then on.
bool PlanBmpFile(ImageRecord* record, BmpFilePlan* plan) {
  plan->conversion = BmpRowsAsTheyStand;
  plan->conversion16 = Row16Fixed555;
  if (record->depth == 16) {
    plan->conversion = BmpRowsFrom16;
    plan->conversion16 = ChooseRow16Conversion(record->header.biCompression, record->colors);
  } else if (record->header.biCompression == BI_BITFIELDS) {
    // Pixel words in another channel order keep their colours only when
    // converted; the record keeps its masks, so the next save does the same.
    if (record->depth == 32 && !HasStandardMasks32(record))
      plan->conversion = BmpRowsMasked32;
    else
      record->header.biCompression = BI_RGB;  // for good: the masks are not written, the words go out as they are
  }
  plan->masks = MasksFromColorTable(record->colors);
  plan->rows = static_cast<uint64_t>(RowsToWrite(record));
  plan->sourceRow = RowBytes(record->width, record->depth);

  BITMAPINFOHEADER info = record->header;
  info.biHeight = record->height;  // the stored height positive, for this file only
  uint32_t colorCount = record->header.biClrUsed;
  if (plan->conversion == BmpRowsAsTheyStand) {
    plan->outRow = plan->sourceRow;
    plan->pixelBytes = record->header.biSizeImage;
    if (colorCount > 256) return false;
    if (plan->pixelBytes + kFileHeaderSize + kInfoHeaderSize + 4ull * colorCount > kLargestFile) return false;
    // Rows taken one by one must lie in the pixel block.
    if (!IsBottomUp(record) && (plan->sourceRow * plan->rows > plan->pixelBytes ||
                                plan->pixelBytes + kFileHeaderSize + kInfoHeaderSize + 4 * 256 > kLargestFile))
      return false;
  } else {
    // The record's header with the output's depth and compression. No
    // colour table follows a 16-bit image (biClrUsed 0); a 32-bit one keeps
    // at most 256 entries.
    const bool from16 = plan->conversion == BmpRowsFrom16;
    info.biBitCount = static_cast<WORD>(from16 ? 24 : 32);
    info.biCompression = BI_RGB;
    plan->outRow = RowBytes(record->width, info.biBitCount);
    plan->pixelBytes = plan->outRow * plan->rows;
    if (plan->sourceRow * plan->rows > record->header.biSizeImage) return false;
    if (plan->pixelBytes + kFileHeaderSize + kInfoHeaderSize + 4 * 256 > kLargestFile) return false;
    info.biSizeImage = static_cast<DWORD>(plan->pixelBytes);
    colorCount = from16 ? 0 : (info.biClrUsed <= 256 ? info.biClrUsed : 256);
    info.biClrUsed = colorCount;
  }
  const uint32_t pixelOffset = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + 4 * colorCount);
  PutFileHeader(plan->head, pixelOffset + info.biSizeImage, pixelOffset);
  PutInfoHeader(plan->head + kFileHeaderSize, info);
  memcpy(plan->head + kFileHeaderSize + kInfoHeaderSize, record->colors, 4 * static_cast<size_t>(colorCount));
  plan->headBytes = pixelOffset;
  plan->width = record->width;
  return true;
}

namespace {

// Where the bytes go: the output file, or the writer's memory, which
// StartRows has made room in for the whole file.
int WriteToSink(BmpRowWriter* writer, const OutputPiece* pieces, size_t count) {
  if (writer->memory == nullptr) return WriteOutputPieces(&writer->output, pieces, count);
  try {
    for (size_t i = 0; i < count; i++) {
      const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].data);
      writer->memory->insert(writer->memory->end(), bytes, bytes + pieces[i].size);
    }
  } catch (const std::bad_alloc&) {
    ReportStatus(writer->output.to, NoMemory);
    return 0;
  }
  return 1;
}

void AbandonSink(BmpRowWriter* writer) {
  if (writer->memory == nullptr)
    AbandonOutputFile(&writer->output);
  else
    writer->memory->clear();
}

// The head goes out with the first piece of rows (or alone, at the end).
int WritePieces(BmpRowWriter* writer, OutputPiece* pieces, size_t count) {
  pieces[0] = {writer->plan.head, writer->headWritten ? 0u : writer->plan.headBytes};
  writer->headWritten = true;
  for (size_t i = 0; i < count; i++) writer->fileBytes += pieces[i].size;
  return WriteToSink(writer, pieces, count);
}

// The converted rows in the buffer up to the last multiple of
// kRowBatchBytes of the file; what follows moves to the buffer's front.
int WriteBufferedRows(BmpRowWriter* writer) {
  const uint64_t start = writer->fileBytes + (writer->headWritten ? 0 : writer->plan.headBytes);
  const uint64_t cut = (start + writer->buffered) / kRowBatchBytes * kRowBatchBytes;
  if (cut <= start) return 1;
  const uint64_t bytes = cut - start;
  OutputPiece pieces[2];
  pieces[1] = {writer->rowBuffer, static_cast<size_t>(bytes)};
  if (!WritePieces(writer, pieces, 2)) return 0;
  writer->buffered -= bytes;
  memmove(writer->rowBuffer, writer->rowBuffer + bytes, static_cast<size_t>(writer->buffered));
  return 1;
}

int StartRows(BmpRowWriter* writer) {
  const uint64_t fileBytes = writer->plan.headBytes + writer->plan.pixelBytes;
  if (writer->memory == nullptr) {
    ReserveOutputBytes(&writer->output, fileBytes);
  } else {
    try {
      writer->memory->clear();
      writer->memory->reserve(static_cast<size_t>(fileBytes));
    } catch (const std::bad_alloc&) {
      ReportStatus(writer->output.to, NoMemory);
      return 0;
    }
  }
  writer->headWritten = false;
  writer->fileBytes = 0;
  writer->rowBuffer = nullptr;
  writer->bufferBytes = writer->buffered = 0;
  if (writer->plan.conversion == BmpRowsAsTheyStand) return 1;
  // Room for a batch and a row: once it holds no room for another row it
  // holds more than a batch, and so a multiple of kRowBatchBytes of the
  // file to write (an image smaller than that goes out at the finish).
  const BmpFilePlan& plan = writer->plan;
  const uint64_t image = plan.outRow * plan.rows;
  writer->bufferBytes = image < kRowBatchBytes + plan.outRow ? image : kRowBatchBytes + plan.outRow;
  writer->rowBuffer = static_cast<uint8_t*>(malloc(writer->bufferBytes != 0 ? writer->bufferBytes : 1));
  if (writer->rowBuffer != nullptr) return 1;
  ReportStatus(writer->output.to, NoMemory);
  AbandonSink(writer);
  return 0;
}

}  // namespace

int StartBmpRows(Reporter to, const char* path, ImageRecord* record, BmpRowWriter* writer) {
  if (!IsBottomUp(record) || !PlanBmpFile(record, &writer->plan)) {
    ReportWriteFailure(to, path);
    return 0;
  }
  writer->memory = nullptr;
  return OpenOutputFile(to, path, &writer->output) && StartRows(writer);
}

int PutBmpRows(BmpRowWriter* writer, const uint8_t* row, ptrdiff_t step, uint64_t count) {
  const BmpFilePlan& plan = writer->plan;
  int ok = 1;
  if (plan.conversion == BmpRowsAsTheyStand) {
    if (step == static_cast<ptrdiff_t>(plan.sourceRow)) {
      // Rows that follow one another in memory: one piece.
      OutputPiece pieces[2];
      pieces[1] = {row, static_cast<size_t>(plan.sourceRow * count)};
      ok = WritePieces(writer, pieces, 2);
    } else {
      // Row by row, a batch of them per write.
      constexpr size_t kBatch = 64;
      OutputPiece pieces[kBatch];
      size_t n = 1;
      for (uint64_t y = 0; ok && y < count; y++) {
        pieces[n++] = {row, static_cast<size_t>(plan.sourceRow)};
        row += step;
        if (n == kBatch) {
          ok = WritePieces(writer, pieces, n);
          n = 1;
        }
      }
      if (ok && n > 1) ok = WritePieces(writer, pieces, n);
    }
  } else {
    // The bytes of a row past its pixels (at most 3, for 24 bits) are 0.
    const uint64_t pixelBytes = static_cast<uint64_t>(plan.width) * (plan.conversion == BmpRowsMasked32 ? 4 : 3);
    for (uint64_t y = 0; ok && y < count;) {
      for (; y < count && writer->buffered + plan.outRow <= writer->bufferBytes; y++) {
        uint8_t* to = writer->rowBuffer + writer->buffered;
        if (plan.conversion == BmpRowsMasked32)
          ConvertRowMasked32(row, to, plan.width, plan.masks);
        else
          ConvertRow16(row, to, plan.width, plan.conversion16, plan.masks);
        memset(to + pixelBytes, 0, static_cast<size_t>(plan.outRow - pixelBytes));
        writer->buffered += plan.outRow;
        row += step;
      }
      ok = WriteBufferedRows(writer);
    }
  }
  if (!ok) AbandonBmpRows(writer);
  return ok;
}

int PutBmpBytes(BmpRowWriter* writer, const uint8_t* bytes, size_t size) {
  OutputPiece pieces[2];
  pieces[1] = {bytes, size};
  if (WritePieces(writer, pieces, 2)) return 1;
  AbandonBmpRows(writer);
  return 0;
}

void AbandonBmpRows(BmpRowWriter* writer) {
  free(writer->rowBuffer);
  writer->rowBuffer = nullptr;
  AbandonSink(writer);
}

int FinishBmpRows(BmpRowWriter* writer) {
  // The rows still in the buffer, and the head if nothing went out yet.
  if (!writer->headWritten || writer->buffered > 0) {
    OutputPiece pieces[2];
    pieces[1] = {writer->rowBuffer, static_cast<size_t>(writer->buffered)};
    if (!WritePieces(writer, pieces, 2)) {
      AbandonBmpRows(writer);
      return 0;
    }
  }
  free(writer->rowBuffer);
  writer->rowBuffer = nullptr;
  return writer->memory != nullptr || FinishOutputFile(&writer->output);
}

namespace {

// Whether the record can be written: planned, with the pixels there for
// any row to be written.
bool PlanRecordFile(ImageRecord* record, BmpFilePlan* plan) {
  return PlanBmpFile(record, plan) &&
         (record->pixels != nullptr ||
          (plan->conversion == BmpRowsAsTheyStand && IsBottomUp(record) ? plan->pixelBytes
                                                                         : plan->rows * plan->sourceRow) == 0);
}

// The record's rows through a started writer, and its finish.
int PutRecordRows(BmpRowWriter* writer, const ImageRecord* record) {
  int ok;
  if (writer->plan.conversion == BmpRowsAsTheyStand && IsBottomUp(record)) {
    // The head and the pixels straight from the surface's memory, in one
    // gathered write.
    ok = PutBmpBytes(writer, record->pixels, static_cast<size_t>(writer->plan.pixelBytes));
  } else {
    ptrdiff_t step = 0;
    const uint8_t* row = FirstFileRow(record, writer->plan.sourceRow, &step);
    ok = PutBmpRows(writer, row, step, writer->plan.rows);
  }
  return ok ? FinishBmpRows(writer) : 0;
}

}  // namespace

int WriteBmp(Reporter to, const char* path, ImageRecord* record) {
  if (record->depth == 0) return 0;
  // Planned once.
  BmpRowWriter writer;
  writer.memory = nullptr;
  if (!PlanRecordFile(record, &writer.plan)) {
    ReportWriteFailure(to, path);
    return 0;
  }
  if (!OpenOutputFile(to, path, &writer.output) || !StartRows(&writer)) return 0;
  return PutRecordRows(&writer, record);
}

int MakeBmpBytes(Reporter to, const char* path, ImageRecord* record, std::vector<uint8_t>* bmp) {
  if (record->depth == 0) return 0;
  BmpRowWriter writer;
  writer.memory = bmp;
  writer.output = {};
  writer.output.to = to;
  writer.output.path = path;
  if (!PlanRecordFile(record, &writer.plan)) {
    ReportWriteFailure(to, path);
    return 0;
  }
  if (!StartRows(&writer)) return 0;
  return PutRecordRows(&writer, record);
}

int WriteBmp16As24(Reporter to, const char* path, ImageRecord* record) {
  if (record->depth != 16) return 0;
  return WriteBmp(to, path, record);
}

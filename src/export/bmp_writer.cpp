#include "export/bmp_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/output_file.h"
#include "image/pixel_rows.h"
#include "base/error_report.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint64_t kLargestFile = 0xFFFFFFFFu;
// Converted rows go out in batches of about this many bytes.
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
bool PixelBlockHolds(const ImageRecord* record, uint64_t rowBytes, uint64_t outputBytes) {
  uint64_t needed = rowBytes * static_cast<uint64_t>(RowsToWrite(record));
  if (needed > record->header.biSizeImage) return false;
  if (needed > 0 && record->pixels == nullptr) return false;
  return outputBytes + kFileHeaderSize + kInfoHeaderSize + 4 * 256 <= kLargestFile;
}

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

// Header and rows of a file whose pixels are converted one row at a time:
// 16-bit into 24-bit (as conversion16 says), or 32-bit bit fields into
// 32-bit BI_RGB.
enum class RowConversion { From16, Masked32 };

int WriteConverted(HWND window, const char* path, ImageRecord* record, RowConversion conversion,
                   Row16Conversion conversion16) {
  const bool from16 = conversion == RowConversion::From16;
  const int outBits = from16 ? 24 : 32;
  const uint64_t sourceRow = RowBytes(record->width, record->depth);
  const uint64_t outRow = RowBytes(record->width, outBits);
  const uint64_t imageBytes = outRow * static_cast<uint64_t>(RowsToWrite(record));
  if (!PixelBlockHolds(record, sourceRow, imageBytes)) {
    ReportWriteFailure(window, path);
    return 0;
  }

  // The record's header with the output's height, depth and compression;
  // the record itself is not changed. No colour table follows: a 16- or
  // 32-bit image has biClrUsed 0.
  BITMAPINFOHEADER info = record->header;
  info.biHeight = record->height;
  info.biBitCount = static_cast<WORD>(outBits);
  info.biCompression = BI_RGB;
  info.biSizeImage = static_cast<DWORD>(imageBytes);
  const uint32_t colorBytes = from16 ? 0 : 4 * (info.biClrUsed <= 256 ? info.biClrUsed : 256);
  info.biClrUsed = colorBytes / 4;

  uint8_t head[kFileHeaderSize + kInfoHeaderSize + 4 * 256];
  const uint32_t pixelOffset = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + colorBytes);
  PutFileHeader(head, pixelOffset + info.biSizeImage, pixelOffset);
  PutInfoHeader(head + kFileHeaderSize, info);
  memcpy(head + kFileHeaderSize + kInfoHeaderSize, record->colors, colorBytes);
  const ChannelMasks masks = MasksFromColorTable(record->colors);

  OutputFile output;
  if (!OpenOutputFile(window, path, &output)) return 0;

  // Rows are converted a batch at a time (as many as fit in the batch, one
  // at least) and each batch goes out in one write, the header with the
  // first. The fill bytes at the end of each row stay 0.
  const uint64_t batchRows = outRow == 0 || outRow >= kRowBatchBytes ? 1 : kRowBatchBytes / outRow;
  const uint64_t rows = static_cast<uint64_t>(RowsToWrite(record));
  const uint64_t bufferRows = batchRows < rows ? batchRows : rows;
  const uint64_t bufferBytes = outRow * bufferRows;
  uint8_t* rowBuffer = static_cast<uint8_t*>(calloc(bufferBytes != 0 ? bufferBytes : 1, 1));
  int ok = rowBuffer != nullptr;
  if (!ok) ShowError(window, NoMemory, nullptr);
  ptrdiff_t step = 0;
  const uint8_t* row = FirstFileRow(record, sourceRow, &step);
  bool headWritten = false;
  for (uint64_t y = 0; ok && (y < rows || !headWritten);) {
    uint64_t n = 0;
    for (; n < bufferRows && y < rows; n++, y++) {
      uint8_t* to = rowBuffer + n * outRow;
      if (conversion == RowConversion::Masked32) {
        ConvertRowMasked32(row, to, record->width, masks);
      } else {
        ConvertRow16(row, to, record->width, conversion16, masks);
      }
      row += step;
    }
    const OutputPiece pieces[2] = {{head, headWritten ? 0u : pixelOffset}, {rowBuffer, static_cast<size_t>(n * outRow)}};
    ok = WriteOutputPieces(&output, pieces, 2);
    headWritten = true;
  }

  // One way out: the row buffer, then the file.
  free(rowBuffer);
  if (!ok) {
    AbandonOutputFile(&output);
    return 0;
  }
  return FinishOutputFile(&output);
}

}  // namespace

int WriteBmp(HWND window, const char* path, ImageRecord* record) {
  if (record->depth == 0) return 0;
  if (record->depth == 16) return WriteBmp16As24(window, path, record);
  if (record->header.biCompression == BI_BITFIELDS) {
    // Pixel words in another channel order keep their colours only when
    // converted; the record keeps its masks, so the next save does the same.
    if (record->depth == 32 && !HasStandardMasks32(record))
      return WriteConverted(window, path, record, RowConversion::Masked32, Row16Fixed555);
    // For good: the masks are not written, the pixel words go out as they are.
    record->header.biCompression = BI_RGB;
  }

  const uint32_t colorCount = record->header.biClrUsed;
  const uint64_t rowBytes = RowBytes(record->width, record->depth);
  const uint64_t imageBytes = record->header.biSizeImage;
  const bool holds = colorCount <= 256 &&
                     (IsBottomUp(record) ? (imageBytes == 0 || record->pixels != nullptr)
                                         : PixelBlockHolds(record, rowBytes, imageBytes)) &&
                     imageBytes + kFileHeaderSize + kInfoHeaderSize + 4ull * colorCount <= kLargestFile;
  if (!holds) {
    ReportWriteFailure(window, path);
    return 0;
  }

  OutputFile output;
  if (!OpenOutputFile(window, path, &output)) return 0;

  const uint32_t pixelOffset = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + 4 * colorCount);
  uint8_t fileHeader[kFileHeaderSize];
  PutFileHeader(fileHeader, pixelOffset + record->header.biSizeImage, pixelOffset);

  // The info block as the record holds it, with the stored height positive
  // for this write only.
  uint8_t infoBlock[kInfoHeaderSize + 4 * 256];
  BITMAPINFOHEADER info = record->header;
  info.biHeight = record->height;
  PutInfoHeader(infoBlock, info);
  memcpy(infoBlock + kInfoHeaderSize, record->colors, 4 * static_cast<size_t>(colorCount));

  const size_t infoBytes = kInfoHeaderSize + 4 * static_cast<size_t>(colorCount);
  int ok;
  if (IsBottomUp(record)) {
    // The headers and the pixels straight from the surface's memory, in one
    // gathered write.
    const OutputPiece pieces[3] = {
        {fileHeader, sizeof fileHeader}, {infoBlock, infoBytes}, {record->pixels, record->header.biSizeImage}};
    ok = WriteOutputPieces(&output, pieces, 3);
  } else {
    // The rows from the last in memory back, a batch of them per write.
    constexpr size_t kBatch = 64;
    OutputPiece pieces[kBatch];
    pieces[0] = {fileHeader, sizeof fileHeader};
    pieces[1] = {infoBlock, infoBytes};
    size_t n = 2;
    ptrdiff_t step = 0;
    const uint8_t* row = FirstFileRow(record, rowBytes, &step);
    ok = 1;
    for (int32_t y = 0; ok && y < RowsToWrite(record); y++) {
      pieces[n++] = {row, static_cast<size_t>(rowBytes)};
      row += step;
      if (n == kBatch) {
        ok = WriteOutputPieces(&output, pieces, n);
        n = 0;
      }
    }
    if (ok && n > 0) ok = WriteOutputPieces(&output, pieces, n);
  }
  if (!ok) {
    AbandonOutputFile(&output);
    return 0;
  }
  return FinishOutputFile(&output);
}

int WriteBmp16As24(HWND window, const char* path, ImageRecord* record) {
  if (record->depth != 16) return 0;
  return WriteConverted(window, path, record, RowConversion::From16,
                        ChooseRow16Conversion(record->header.biCompression, record->colors));
}

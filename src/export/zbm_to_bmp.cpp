#include "export/zbm_to_bmp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/large_block.h"
#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"
#include "image/zbm_reader.h"

namespace {

// The decoder's input is let go of a few megabytes at a time, so that the
// pages of a large file do not stay in memory.
constexpr size_t kForgetStep = size_t{2} << 20;

// Writes of a file's rows end at multiples of this many bytes of the file
// (or of the largest power of two that is at most a quarter of the part).
constexpr uint64_t kWriteAlignment = uint64_t{256} << 10;

struct InputProgress {
  ZbmInputProgress progress;  // first: the decoder hands this back
  const FileView* view;
};

void ForgetPassedInput(ZbmInputProgress* progress, const uint8_t* reached) {
  InputProgress* p = reinterpret_cast<InputProgress*>(progress);
  ForgetFileBytes(*p->view, reached);
  p->progress.next = reached + kForgetStep;
}

struct Conversion {
  HWND window;
  const char* outputPath;
  ZbmToBmpBlocks* blocks;
};

// The record as ZBmake2 leaves it once its checks have passed: the depth
// set, the palette's marks in the colour table (BuildPalette marks the
// entries of a palette it makes).
void MarkAsShown(ImageRecord* record) {
  record->depth = record->header.biBitCount;
  if (record->depth == 4 || record->depth == 8)
    for (int i = 0; i < (1 << record->depth); i++) record->colors[i].rgbReserved = 1;
}

// The whole decoded image to its file: the record as ZBmake2 leaves it
// (bottom-up), its pixels the rows that the surface would hold: the
// decoded rows themselves, or the run-length data decoded into rows of
// their own. Then WriteBmp.
int WriteDecoded(HWND window, const char* outputPath, const uint8_t* image, size_t length) {
  ImageRecord record = {};
  record.direction = 1;
  ImagePixels pixels;
  if (const char* refusal = ReadImageIntoRecord(&record, image, length, &pixels)) {
    ReportSurfaceError(window, refusal);
    return 0;
  }
  uint8_t* decodedRows = nullptr;
  if (pixels.runLength) {
    const size_t size = record.header.biSizeImage;
    decodedRows = static_cast<uint8_t*>(AllocateLargeBlock(size ? size : 1));
    if (decodedRows == nullptr) {
      // Where the viewer's surface could not be had.
      ReportSurfaceError(window, "内部エラーです（CreateDIBSection in ZBmake2）");
      return 0;
    }
    DecodeRunLengthRows(&record, pixels, decodedRows);
    record.pixels = decodedRows;
  } else {
    record.pixels = const_cast<uint8_t*>(pixels.data);  // only read
  }
  MarkAsShown(&record);
  const int written = WriteBmp(window, outputPath, &record);
  free(decodedRows);
  return written;
}

void ReportDecoderRefusal(HWND window, const char* refusal) {
  if (refusal == kZbmNoOutputMemory)
    ShowError(window, NoMemory, nullptr);
  else
    ReportError(window, GeneralError, "%s", refusal);
}

// The image decoded whole into a buffer of its own, as the viewer decodes
// it: for the images that cannot be written a part at a time.
int ConvertWhole(const Conversion* c, const FileView& view) {
  InputProgress progress = {{view.bytes + kForgetStep, ForgetPassedInput}, &view};
  ZbmDecodedImage decoded;
  const char* refusal = DecodeZbmImage(view.bytes, view.size, &decoded, &progress.progress);
  // The input is not read again.
  ForgetFileBytes(view, view.bytes + view.size);
  int result = 0;
  if (refusal != nullptr)
    ReportDecoderRefusal(c->window, refusal);
  else
    result = WriteDecoded(c->window, c->outputPath, decoded.image, decoded.length);
  free(decoded.image);
  return result;
}

// ---- a part at a time ------------------------------------------------------
//
// The stream reaches back at most kZbmMaxDistance bytes, so only the last
// ones of the decoded image need to stay. The first part is decoded into
// the part block; an image that ends inside it is written as a whole one
// is. Otherwise the first part holds the image's headers: when the image
// checks on it fail only for want of the rows still to come, the record is
// known, the file is begun, and each part's whole rows are written as it
// is decoded; what stays (the last bytes, the start of an unfinished row)
// moves to the front of the block for the next part. The outcome is the
// viewer's: the decoder's refusals as they come (before anything else), the
// image's rows checked once the stream has ended. Anything else (headers
// past the first part, run-length data, a row wider than a quarter of the
// part, a file that cannot be written) is left to the whole road, which
// gives the viewer's reports; the file begun is removed first.
enum class Parts { Done, Whole };

struct PartDecoder {
  ZbmStreamCursor cursor;
  const uint8_t* streamEnd;
  InputProgress progress;
  uint8_t* block;
  size_t blockBytes;
  uint64_t limit;  // how far the output may go
  uint64_t base;   // where in the image block[0] lies
  uint8_t* out;
};

// The next part, up to the block's end or the output's limit. null, or
// the refusal (also the limit's: the next token does not fit before it).
const char* DecodeNextPart(PartDecoder* d, bool* ended) {
  const uint64_t room = d->limit - d->base;
  uint8_t* const end = d->block + (room < d->blockBytes ? static_cast<size_t>(room) : d->blockBytes);
  const ZbmPartResult r = DecodeZbmPart(&d->cursor, d->streamEnd, d->block, d->out, end, &d->progress.progress);
  if (r.refusal != nullptr) return r.refusal;
  *ended = r.ended;
  if (!r.ended && end - r.out < static_cast<ptrdiff_t>(kZbmMaxLength + 1)) {
    // Stopped with room for any token left only at the limit.
    if (room <= d->blockBytes) return kZbmOutputOverflow;
  }
  d->out = r.out;
  return nullptr;
}

uint64_t Reached(const PartDecoder& d) { return d.base + static_cast<uint64_t>(d.out - d.block); }

// Keeps [from, reached) of the image at the front of the block.
void KeepFrom(PartDecoder* d, uint64_t from) {
  const size_t kept = static_cast<size_t>(Reached(*d) - from);
  memmove(d->block, d->block + (from - d->base), kept);
  d->base = from;
  d->out = d->block + kept;
}

Parts ConvertInParts(const Conversion* c, const FileView& view, const ZbmHeader& header, int* result) {
  ZbmToBmpBlocks* blocks = c->blocks;
  const size_t blockBytes = blocks->partBytes < kZbmToBmpLeastPart ? kZbmToBmpLeastPart : blocks->partBytes;
  if (blocks->part.size < blockBytes) {
    free(blocks->part.bytes);
    blocks->part.size = 0;
    blocks->part.bytes = static_cast<uint8_t*>(malloc(blockBytes));
    if (blocks->part.bytes == nullptr) return Parts::Whole;
    blocks->part.size = blockBytes;
  }
  const uint64_t limit = ZbmOutputLimit(header, ZbmOutputCapacity(header, view.size));
  PartDecoder d = {ZbmStreamStart(view.bytes + header.streamOffset),
                   view.bytes + view.size,
                   {{view.bytes + kForgetStep, ForgetPassedInput}, &view},
                   blocks->part.bytes,
                   blockBytes,
                   limit,
                   0,
                   blocks->part.bytes};
  *result = 0;

  bool ended = false;
  if (const char* refusal = DecodeNextPart(&d, &ended)) {
    ReportDecoderRefusal(c->window, refusal);
    return Parts::Done;
  }
  const size_t first = static_cast<size_t>(d.out - d.block);
  RestoreInvertedBytes(d.block, first);  // the block holds far more than 100 bytes
  if (ended) {
    // The whole image in one part.
    ForgetFileBytes(view, view.bytes + view.size);
    *result = WriteDecoded(c->window, c->outputPath, d.block, first);
    return Parts::Done;
  }

  // The headers in the first part, and rows that end past it. With every
  // check before the rows' passed on the first part, the record is the one
  // that the whole image gives, if its rows are there (checked at the end).
  ImageRecord record = {};
  record.direction = 1;
  ImagePixels pixels;
  if (limit > SIZE_MAX || ReadImageIntoRecord(&record, d.block, first, &pixels) != kPixelRowsOutsideImage ||
      ReadImageIntoRecord(&record, d.block, static_cast<size_t>(limit), &pixels) != nullptr)
    return Parts::Whole;
  const uint64_t rowsAt = pixels.offset;
  const uint64_t rowsEnd = rowsAt + record.header.biSizeImage;
  MarkAsShown(&record);
  BmpRowWriter writer;
  if (!StartBmpRowsQuietly(c->outputPath, &record, &writer)) return Parts::Whole;
  const uint64_t rowBytes = writer.plan.sourceRow;
  if (rowBytes == 0 || rowBytes > blockBytes / 4) {
    AbandonBmpRows(&writer);
    return Parts::Whole;
  }

  // Rows that go out as they stand are written as bytes, each write but
  // the last ending where the file reaches a multiple of `align`, even
  // inside a row: the system (Linux with large folios) then keeps the
  // file's pages in large blocks that each write fills whole, instead of
  // blocks cut small on either side of wherever a write of whole rows
  // happened to end. With eight workers writing at once, that took a
  // quarter off the processor time of the writes, and a tenth off the
  // batch. What is left of a row waits at the front of the block with the
  // bytes the stream may reach back to; the step is at most a quarter of
  // the block.
  const bool asTheyStand = writer.plan.conversion == BmpRowsAsTheyStand;
  uint64_t align = kWriteAlignment;
  while (align > 1 && align > blockBytes / 4) align /= 2;
  const uint64_t headBytes = writer.plan.headBytes;
  uint64_t written = rowsAt;  // where in the image the next byte to write starts
  for (;;) {
    const uint64_t reached = Reached(d);
    const uint64_t upTo = reached < rowsEnd ? reached : rowsEnd;
    if (asTheyStand) {
      // The file's offset of image byte x is headBytes + (x - rowsAt).
      uint64_t end = upTo;
      if (end < rowsEnd) {
        const uint64_t fileEnd = (headBytes + (end - rowsAt)) / align * align;
        end = fileEnd > headBytes ? rowsAt + (fileEnd - headBytes) : rowsAt;
      }
      if (end > written) {
        if (!PutBmpBytes(&writer, d.block + (written - d.base), static_cast<size_t>(end - written)))
          return Parts::Whole;
        written = end;
      }
    } else if (upTo > written && (upTo - written) >= rowBytes) {
      // The whole rows decoded so far.
      const uint64_t rows = (upTo - written) / rowBytes;
      if (!PutBmpRows(&writer, d.block + (written - d.base), static_cast<ptrdiff_t>(rowBytes), rows))
        return Parts::Whole;
      written += rows * rowBytes;
    }
    if (ended) break;
    // What the stream may reach back to, and an unfinished row.
    uint64_t from = reached - kZbmMaxDistance;
    if (written < rowsEnd && written < from) from = written;
    KeepFrom(&d, from);
    if (const char* refusal = DecodeNextPart(&d, &ended)) {
      AbandonBmpRows(&writer);
      ReportDecoderRefusal(c->window, refusal);
      return Parts::Done;
    }
    if (!ended && Reached(d) == reached) {
      // No token fitted in the room left: cannot happen while the room
      // kept is a quarter of the block, but never loop on it.
      AbandonBmpRows(&writer);
      return Parts::Whole;
    }
  }
  ForgetFileBytes(view, view.bytes + view.size);
  if (Reached(d) < rowsEnd) {
    AbandonBmpRows(&writer);
    ReportSurfaceError(c->window, kPixelRowsOutsideImage);
    return Parts::Done;
  }
  if (!FinishBmpRows(&writer)) return Parts::Whole;
  *result = 1;
  return Parts::Done;
}

int ConvertView(void* context, const FileView& view) {
  const Conversion* c = static_cast<const Conversion*>(context);
  ZbmHeader header;
  if (const char* refusal = CheckZbmHeader(view.bytes, view.size, &header)) {
    ReportDecoderRefusal(c->window, refusal);
    return 0;
  }
  int result = 0;
  if (ConvertInParts(c, view, header, &result) == Parts::Done) return result;
  return ConvertWhole(c, view);
}

}  // namespace

int ConvertZbmToBmp(HWND window, const char* inputPath, const char* outputPath, ZbmToBmpBlocks* blocks) {
  // LoadZbm's own refusal: the record's sourcePath must take the path.
  if (strlen(inputPath) >= sizeof(ImageRecord::sourcePath)) {
    ReportError(window, GeneralError, "path too long");
    return 0;
  }
  Conversion c = {window, outputPath, blocks};
  return ViewWholeFile(window, inputPath, SIZE_MAX - kZbmInputSlack, &blocks->input, ConvertView, &c);
}

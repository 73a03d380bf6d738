// ConvertZbmToBmp: the input read a piece at a time, decoded a part at a time,
// checked as ZBmake2 checks and its rows written as they are decoded.
#include "export/zbm_to_bmp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/large_block.h"
#include "export/bmp_writer.h"
#include "image/bmp_rle.h"
#include "image/image_record.h"
#include "image/zbm_container.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"

namespace {

// Writes of a file's rows end at multiples of this many bytes of the file
// (or of the largest power of two that is at most a quarter of the part).
constexpr uint64_t kWriteAlignment = uint64_t{256} << 10;

// Rows of run-length data go out in writes of about this many bytes.
constexpr size_t kRunLengthBatchBytes = size_t{256} << 10;

// The input's own failure, already shown: no refusal of the decoder's.
const char kInputShown[] = "";

struct Conversion {
  Reporter to;
  const char* outputPath;
  ZbmToBmpBlocks* blocks;
};

// A refusal of the decoder's or the header's, reported as the viewer's load
// reports it; the input's own failures are reported already.
void ReportRefusal(Reporter to, const char* refusal) {
  if (refusal != kInputShown) ReportDecoderRefusal(to, refusal);
}

// ---- run-length rows -------------------------------------------------------

// Run-length data decoded a row at a time into a batch of rows, each batch
// written once it is full: the picture is never held whole.
struct RunLengthOut {
  RleRowDecoder decoder;
  BmpRowWriter* writer;
  uint8_t* batch;
  size_t rowBytes;
  uint32_t batchRows;
  uint32_t held;
  bool failed;  // a write failed: reported, the file abandoned
};

int TakeRunLengthRow(void* context, uint32_t, const uint8_t*) {
  RunLengthOut* o = static_cast<RunLengthOut*>(context);
  if (++o->held == o->batchRows) {
    if (!PutBmpRows(o->writer, o->batch, static_cast<ptrdiff_t>(o->rowBytes), o->held)) {
      o->failed = true;
      return 0;
    }
    o->held = 0;
  }
  o->decoder.row = o->batch + o->held * o->rowBytes;
  return 1;
}

// The rows of a run-length record (bottom-up, as ReadImageIntoRecord makes
// it) into the file begun by writer. 1, or 0 after the out-of-memory report
// with the file abandoned.
int StartRunLengthOut(Reporter to, const ImageRecord& record, BmpRowWriter* writer, SpareBlock* rows, RunLengthOut* o) {
  const uint32_t height = static_cast<uint32_t>(record.height);
  o->writer = writer;
  o->rowBytes = record.header.biSizeImage / height;
  const size_t fit = o->rowBytes == 0 ? height : kRunLengthBatchBytes / o->rowBytes;
  o->batchRows = fit < 1 ? 1 : fit > height ? height : static_cast<uint32_t>(fit);
  o->held = 0;
  o->failed = false;
  o->batch = SpareRoom(to, rows, o->batchRows * o->rowBytes);
  if (o->batch == nullptr) {
    AbandonBmpRows(writer);
    return 0;
  }
  StartRleRows(&o->decoder, static_cast<uint32_t>(record.width), height, record.header.biBitCount, o->batch,
               o->rowBytes);
  return 1;
}

// The next bytes of the run-length data. 1, or 0 with the file abandoned.
int PutRunLength(RunLengthOut* o, const uint8_t* data, const uint8_t* dataEnd) {
  return FeedRleRows(&o->decoder, data, dataEnd, TakeRunLengthRow, o);
}

// The data has ended: the rows still to come, then the file is finished.
int FinishRunLength(RunLengthOut* o) {
  if (!FinishRleRows(&o->decoder, TakeRunLengthRow, o)) return 0;
  if (o->held > 0 && !PutBmpRows(o->writer, o->batch, static_cast<ptrdiff_t>(o->rowBytes), o->held)) return 0;
  return FinishBmpRows(o->writer);
}

// ---- the whole image in a block ------------------------------------------

// The record as ZBmake2 leaves it once its checks have passed: the depth
// set, the palette's marks in the colour table.
void MarkAsShown(ImageRecord* record) {
  record->depth = record->header.biBitCount;
  MarkPaletteEntries(record);
}

// The whole decoded image to its file: the record as ZBmake2 leaves it
// (bottom-up), its pixels the rows that the surface would hold: the
// decoded rows themselves through WriteBmp, or the run-length data decoded
// a row at a time into the same file.
int WriteDecoded(Reporter to, const char* outputPath, SpareBlock* rows, const uint8_t* image, size_t length) {
  ImageRecord record = {};
  record.direction = 1;
  ImagePixels pixels;
  if (const char* refusal = ReadImageIntoRecord(&record, image, length, &pixels)) {
    ReportSurfaceError(to, refusal);
    return 0;
  }
  MarkAsShown(&record);
  if (!pixels.runLength) {
    record.pixels = const_cast<uint8_t*>(pixels.data);  // only read
    return WriteBmp(to, outputPath, &record);
  }
  BmpRowWriter writer;
  RunLengthOut out;
  if (!StartBmpRows(to, outputPath, &record, &writer) || !StartRunLengthOut(to, record, &writer, rows, &out))
    return 0;
  return PutRunLength(&out, pixels.data, pixels.dataEnd) && FinishRunLength(&out);
}

// ---- a part at a time ------------------------------------------------------
//
// The stream reaches back at most kZbmMaxDistance bytes, so only the last
// ones of the decoded image need to stay. The first part is decoded into
// the part block; an image that ends inside it is written as a whole one
// is. Otherwise the first part holds the image's headers, and the checks
// made on it tell the record, and whether the image's rows are there:
//  - when they fail only for want of the rows still to come (uncompressed
//    rows that end past the first part, where the output's limit leaves
//    room for them), or pass on run-length data that the first part
//    begins, the file is begun, and each part's rows are written as it is
//    decoded (the uncompressed rows checked once the stream has ended);
//  - when the outcome hangs on the image's length (run-length data that
//    starts past the first part or seems too short yet, rows past the
//    limit, whole rows followed by more of the stream), the stream is first
//    decoded to its end without writing, for the decoder's refusals and the
//    length; the checks on that length tell the outcome, and an image that
//    passes is decoded again, writing;
//  - only a header that ends past the first part needs the whole image
//    decoded into a block, as the viewer decodes it.
// The outcome is the viewer's: the decoder's refusals as they come (before
// anything else), then the image's checks on the whole image. Every
// failure is reported once, where it happens: a write that fails is never
// tried again.

struct PartDecoder {
  ZbmStreamCursor cursor;
  PieceInput input;
  uint8_t* block;
  size_t blockBytes;
  uint64_t limit;  // how far the output may go
  uint64_t base;   // where in the image block[0] lies
  uint8_t* out;
};

// The next part, up to the block's end or the output's limit, the file read
// as far as it needs. null, or the refusal (also the limit's: the next
// token does not fit before it), or kInputShown.
const char* DecodeNextPart(PartDecoder* d, bool* ended) {
  const uint64_t room = d->limit - d->base;
  uint8_t* const end = d->block + (room < d->blockBytes ? static_cast<size_t>(room) : d->blockBytes);
  for (;;) {
    const ZbmPieceResult r = DecodeZbmPiece(&d->cursor, d->input.end, PieceInputEnds(d->input), d->block, d->out, end);
    if (r.refusal != nullptr) return r.refusal;
    d->out = r.out;
    if (r.inputWanted) {
      if (!ReadMorePieces(&d->input, &d->cursor.in)) return kInputShown;
      continue;
    }
    *ended = r.ended;
    // Stopped with room for any token left only at the limit.
    if (!r.ended && end - r.out < static_cast<ptrdiff_t>(kZbmMaxLength + 1) && room <= d->blockBytes)
      return kZbmOutputOverflow;
    return nullptr;
  }
}

uint64_t Reached(const PartDecoder& d) { return d.base + static_cast<uint64_t>(d.out - d.block); }

// Keeps [from, reached) of the image at the front of the block.
void KeepFrom(PartDecoder* d, uint64_t from) {
  const size_t kept = static_cast<size_t>(Reached(*d) - from);
  memmove(d->block, d->block + (from - d->base), kept);
  d->base = from;
  d->out = d->block + kept;
}

// The part after the one decoded: what the stream may reach back to, and
// from (an unfinished row) when it is earlier, stay. null, or the refusal.
const char* DecodeAfter(PartDecoder* d, uint64_t from, bool* ended) {
  const uint64_t reached = Reached(*d);
  const uint64_t back = reached > kZbmMaxDistance ? reached - kZbmMaxDistance : 0;
  KeepFrom(d, from < back ? from : back);
  if (const char* refusal = DecodeNextPart(d, ended)) return refusal;
  // No token fitted in the room left: cannot happen while the room kept is
  // a quarter of the block, but never loop on it.
  if (!*ended && Reached(*d) == reached) return kZbmOutputOverflow;
  return nullptr;
}

// The decoder from the stream's start, the first part decoded into block
// (blockBytes), its first bytes inverted back. null, or the refusal.
const char* DecodeFirstPart(PartDecoder* d, const ZbmHeader& header, uint8_t* block, size_t blockBytes, bool* ended) {
  const uint8_t* stream;
  if (!SeekPieceInput(&d->input, header.streamOffset, &stream)) return kInputShown;
  d->cursor = ZbmStreamStart(stream);
  d->block = d->out = block;
  d->blockBytes = blockBytes;
  d->base = 0;
  if (const char* refusal = DecodeNextPart(d, ended)) return refusal;
  RestoreInvertedBytes(d->block, static_cast<size_t>(d->out - d->block));  // the block holds more than 100 bytes
  return nullptr;
}

// The image's rows written as its parts are decoded, the first one in the
// block; uncompressed rows are checked once the stream has ended.
int WriteInParts(const Conversion* c, PartDecoder* d, ImageRecord* record, const ImagePixels& pixels) {
  MarkAsShown(record);
  BmpRowWriter writer;
  RunLengthOut runs;
  if (!StartBmpRows(c->to, c->outputPath, record, &writer)) return 0;
  if (pixels.runLength && !StartRunLengthOut(c->to, *record, &writer, &c->blocks->rows, &runs)) return 0;
  const uint64_t rowsAt = pixels.offset;
  const uint64_t rowsEnd = pixels.runLength ? rowsAt : rowsAt + record->header.biSizeImage;
  const uint64_t rowBytes = writer.plan.sourceRow;

  // Rows that go out as they stand are written as bytes, each write but
  // the last ending where the file reaches a multiple of `align`, even
  // inside a row: the system (Linux with large folios) then keeps the
  // file's pages in large blocks that each write fills whole, instead of
  // blocks cut small on either side of wherever a write of whole rows
  // happened to end. With eight workers writing at once, that took a
  // quarter off the processor time of the writes, and a tenth off the
  // batch. What is left of a row waits at the front of the block with the
  // bytes the stream may reach back to; the step is at most a quarter of
  // the block. Run-length data goes to its decoder as it comes.
  //
  // The writes (and the reads) stay on this thread. Made by a thread of
  // their own while the next part was decoded into a second block, they
  // took more processor time than they saved, and the run no less time:
  // each part's bytes then pass from one processor's cache to another's,
  // and the decoder's stores into a block that the other has read cost
  // it more than the writes did.
  const bool asTheyStand = writer.plan.conversion == BmpRowsAsTheyStand;
  uint64_t align = kWriteAlignment;
  while (align > 1 && align > d->blockBytes / 4) align /= 2;
  const uint64_t headBytes = writer.plan.headBytes;
  uint64_t written = rowsAt;  // where in the image the next byte to write (or decode) starts
  bool ended = false;
  for (;;) {
    const uint64_t reached = Reached(*d);
    if (pixels.runLength) {
      if (reached > written) {
        if (!PutRunLength(&runs, d->block + (written - d->base), d->out)) return 0;
        written = reached;
      }
    } else if (asTheyStand) {
      // The file's offset of image byte x is headBytes + (x - rowsAt).
      uint64_t end = reached < rowsEnd ? reached : rowsEnd;
      if (end < rowsEnd) {
        const uint64_t fileEnd = (headBytes + (end - rowsAt)) / align * align;
        end = fileEnd > headBytes ? rowsAt + (fileEnd - headBytes) : rowsAt;
      }
      if (end > written) {
        if (!PutBmpBytes(&writer, d->block + (written - d->base), static_cast<size_t>(end - written))) return 0;
        written = end;
      }
    } else {
      // The whole rows decoded so far.
      const uint64_t upTo = reached < rowsEnd ? reached : rowsEnd;
      if (upTo > written && (upTo - written) >= rowBytes) {
        const uint64_t rows = (upTo - written) / rowBytes;
        if (!PutBmpRows(&writer, d->block + (written - d->base), static_cast<ptrdiff_t>(rowBytes), rows)) return 0;
        written += rows * rowBytes;
      }
    }
    if (ended) break;
    const char* refusal = DecodeAfter(d, !pixels.runLength && written < rowsEnd ? written : UINT64_MAX, &ended);
    if (refusal != nullptr) {
      AbandonBmpRows(&writer);
      ReportRefusal(c->to, refusal);
      return 0;
    }
  }
  if (!CheckFileUnchanged(d->input.file)) {
    AbandonBmpRows(&writer);
    return 0;
  }
  if (pixels.runLength) return FinishRunLength(&runs);
  if (Reached(*d) < rowsEnd) {
    AbandonBmpRows(&writer);
    ReportSurfaceError(c->to, kPixelRowsOutsideImage);
    return 0;
  }
  return FinishBmpRows(&writer);
}

// The record's rows are written as they stand (not converted to another
// layout).
bool GoesOutAsItStands(const ImageRecord& record) {
  ImageRecord planned = record;
  MarkAsShown(&planned);
  BmpFilePlan plan;
  return PlanBmpFile(&planned, &plan) && plan.conversion == BmpRowsAsTheyStand;
}

// The checks that a longer image may still pass (see image_record.h).
bool HangsOnLength(const char* refusal) {
  return refusal == kPixelRowsOutsideImage || refusal == kPixelOffsetOutsideImage || refusal == kRunLengthDataTooShort;
}

// The viewer's road: the whole image decoded into a block of the output's
// capacity, as DecodeZbmImage decodes it, then written.
int ConvertWhole(const Conversion* c, PartDecoder* d, const ZbmHeader& header, uint64_t capacity) {
  uint8_t* image = nullptr;
  if (capacity <= SIZE_MAX) image = static_cast<uint8_t*>(AllocateLargeBlock(static_cast<size_t>(capacity)));
  bool ended = false;
  const char* refusal =
      image == nullptr ? kZbmNoOutputMemory : DecodeFirstPart(d, header, image, static_cast<size_t>(capacity), &ended);
  int result = 0;
  if (refusal == nullptr && !ended) refusal = kZbmOutputOverflow;  // the block reaches the limit
  if (refusal != nullptr)
    ReportRefusal(c->to, refusal);
  else if (CheckFileUnchanged(d->input.file))
    result = WriteDecoded(c->to, c->outputPath, &c->blocks->rows, image, static_cast<size_t>(Reached(*d)));
  free(image);
  return result;
}

int ConvertStream(const Conversion* c, const PieceInput& input, const ZbmHeader& header) {
  ZbmToBmpBlocks* blocks = c->blocks;
  const uint64_t capacity = ZbmOutputCapacity(header, static_cast<size_t>(input.file->size));
  PartDecoder d = {};
  d.input = input;
  d.limit = ZbmOutputLimit(header, capacity);
  size_t blockBytes = blocks->partBytes < kZbmToBmpLeastPart ? kZbmToBmpLeastPart : blocks->partBytes;
  // The image's length, once a pass has decoded the stream to its end.
  bool lengthKnown = false;
  uint64_t length = 0;
  for (;;) {
    uint8_t* block = SpareRoom(c->to, &blocks->part, blockBytes);
    if (block == nullptr) return 0;
    bool ended = false;
    if (const char* refusal = DecodeFirstPart(&d, header, block, blockBytes, &ended)) {
      ReportRefusal(c->to, refusal);
      return 0;
    }
    const size_t first = static_cast<size_t>(d.out - d.block);
    if (ended) {
      // The whole image in one part.
      if (!CheckFileUnchanged(d.input.file)) return 0;
      return WriteDecoded(c->to, c->outputPath, &blocks->rows, d.block, first);
    }
    if (d.limit > SIZE_MAX) return ConvertWhole(c, &d, header, capacity);

    ImageRecord record = {};
    record.direction = 1;
    ImagePixels pixels;
    const char* check = ReadImageIntoRecord(&record, d.block, first, &pixels);
    if (check != nullptr && !HangsOnLength(check)) {
      // A header past the first part, the image's length to come. (On the
      // second pass, the file has changed since the first.)
      if (!lengthKnown) return ConvertWhole(c, &d, header, capacity);
      ReportFileChanged(d.input.file);
      return 0;
    }
    if (lengthKnown) {
      // Decoded to its end before: the checks on the whole image.
      check = ReadImageIntoRecord(&record, d.block, static_cast<size_t>(length), &pixels);
      if (check != nullptr) {
        ReportSurfaceError(c->to, check);
        return 0;
      }
    }
    const bool streamed =
        lengthKnown || (check == nullptr && pixels.runLength) ||
        (check == kPixelRowsOutsideImage && ReadImageIntoRecord(&record, d.block, d.limit, &pixels) == nullptr);
    if (streamed) {
      // Rows that are converted go out whole: a part holds four of them at
      // least. Rows that go out as they stand are written as bytes, and
      // run-length data is decoded apart from the part.
      const uint64_t rowBytes = record.header.biSizeImage / static_cast<uint32_t>(record.height);
      if (pixels.runLength || rowBytes <= blockBytes / 4 || GoesOutAsItStands(record))
        return WriteInParts(c, &d, &record, pixels);
      if (rowBytes > (SIZE_MAX - kZbmToBmpLeastPart) / 4) return ConvertWhole(c, &d, header, capacity);
      blockBytes = static_cast<size_t>(4 * rowBytes + kZbmToBmpLeastPart);
      continue;
    }
    // The stream to its end, for its refusals and its length; then again.
    while (!ended) {
      if (const char* refusal = DecodeAfter(&d, UINT64_MAX, &ended)) {
        ReportRefusal(c->to, refusal);
        return 0;
      }
    }
    if (!CheckFileUnchanged(d.input.file)) return 0;
    length = Reached(d);
    lengthKnown = true;
  }
}

int ConvertFile(void* context, FilePieces* file) {
  const Conversion* c = static_cast<const Conversion*>(context);
  ZbmToBmpBlocks* blocks = c->blocks;
  const size_t room = blocks->inputBytes < kZbmToBmpLeastInput ? kZbmToBmpLeastInput : blocks->inputBytes;
  uint8_t* bytes = SpareRoom(c->to, &blocks->input, room);
  if (bytes == nullptr) return 0;
  PieceInput input = {file, blocks->beforeRead, blocks->beforeReadContext, bytes, room, bytes, 0};
  const uint8_t* start;
  if (!SeekPieceInput(&input, 0, &start)) return 0;
  // The header lies in the first piece, which holds the file's first bytes
  // up to the room's size.
  ZbmHeader header;
  if (const char* refusal = CheckZbmHeader(bytes, static_cast<size_t>(file->size), &header)) {
    ReportRefusal(c->to, refusal);
    return 0;
  }
  return ConvertStream(c, input, header);
}

}  // namespace

int ConvertZbmToBmp(Reporter to, const char* inputPath, const char* outputPath, ZbmToBmpBlocks* blocks) {
  // LoadZbm's own refusal, as the viewer would give it.
  if (!CheckSourcePath(to, inputPath)) return 0;
  Conversion c = {to, outputPath, blocks};
  return ReadFileInPieces(to, inputPath, SIZE_MAX - kZbmInputSlack, ConvertFile, &c);
}

// ConvertZbmToPng: the stream decoded to its end once, marked at every
// part's start, then decoded again a part at a time from the marks, the last
// part first, its rows handed to the PNG encoder top row first.
#include "png/zbm_to_png.h"

#include <cstring>
#include <vector>

#include "base/error_report.h"
#include "export/output_file.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"
#include "png/png_file.h"
#include "png/png_rows.h"

namespace {

// The input's own failure, already shown: no refusal of the decoder's.
const char kInputShown[] = "";

// What use returns for a file that takes the viewer's road.
constexpr int kLoadWhole = 2;

constexpr size_t kLeastInput = 2 * kZbmLongestToken;
// Room past what a part needs, for the token that ends past it.
constexpr size_t kTokenRoom = kZbmMaxLength + 1;

// The checks that a longer image may still pass (see image_record.h).
bool HangsOnLength(const char* refusal) {
  return refusal == kPixelRowsOutsideImage || refusal == kPixelOffsetOutsideImage || refusal == kRunLengthDataTooShort;
}

// Of the image's bytes [at, at + size), held at block, those that the
// stream carries inverted are turned back (or turned again: it is its own
// inverse).
void TurnCarriedBytes(uint8_t* block, uint64_t at, size_t size) {
  for (uint64_t i = at; i < kZbmInvertedBytes && i < at + size; i++) block[i - at] = static_cast<uint8_t>(~block[i - at]);
}

struct Stream {
  ZbmStreamCursor cursor;
  PieceInput input;
};

// Decodes into [*out, end), [start, *out) holding the output before it,
// reading the file as far as it needs: to the end token (*ended) or to the
// first token that does not fit. null, the refusal, or kInputShown.
const char* DecodeUpTo(Stream* s, uint8_t* start, uint8_t** out, uint8_t* end, bool* ended) {
  for (;;) {
    const ZbmPieceResult r = DecodeZbmPiece(&s->cursor, s->input.end, PieceInputEnds(s->input), start, *out, end);
    if (r.refusal != nullptr) return r.refusal;
    *out = r.out;
    if (r.inputWanted) {
      if (!ReadMorePieces(&s->input, &s->cursor.in)) return kInputShown;
      continue;
    }
    *ended = r.ended;
    return nullptr;
  }
}

// Where the stream stands at a part's start: the cursor's bit in the file,
// how far the image is decoded (at), and from where the bytes before that
// are kept (keptAt; they lie in the marks block from keptOffset on): the
// reach of back-references, and the part's rows from their first byte.
struct Mark {
  uint64_t fileOffset;
  unsigned bit;
  uint64_t at;
  uint64_t keptAt;
  size_t keptOffset;
};

// The stored rows: where the first lies in the image, their bytes, how
// many; those wholly in the head, and how many make a part after it.
struct RowPlan {
  uint64_t rowsAt;
  uint64_t rowBytes;
  uint32_t rows;
  uint32_t headRows;
  uint32_t partRows;
  size_t parts;
  uint64_t PartStart(size_t k) const { return rowsAt + (headRows + k * static_cast<uint64_t>(partRows)) * rowBytes; }
};

struct Conversion {
  Reporter to;
  const char* outputPath;
  ZbmToPngBlocks* blocks;
  FilePieces* file;
  Stream stream;
  uint64_t limit;
  uint8_t* head;
  size_t first;  // bytes of the image in head
  ImageRecord record;
  ImagePixels pixels;
  bool planned;
  RowPlan plan;
  std::vector<Mark> marks;
};

// A mark where the stream stands, at image offset at, the bytes from keptAt
// on taken from held (which holds the image from heldAt on).
void PutMark(Conversion* c, uint64_t at, uint64_t keptAt, const uint8_t* held, uint64_t heldAt, bool turned) {
  std::vector<uint8_t>& kept = c->blocks->marks;
  const size_t from = kept.size();
  const size_t size = static_cast<size_t>(at - keptAt);
  kept.insert(kept.end(), held + (keptAt - heldAt), held + (at - heldAt));
  // The head's first bytes have been turned back; the marks keep the
  // stream's own.
  if (turned) TurnCarriedBytes(kept.data() + from, keptAt, size);
  const Stream& s = c->stream;
  c->marks.push_back({PieceInputOffset(s.input, s.cursor.in), s.cursor.bit, at, keptAt, from});
}

uint64_t Back(uint64_t at) { return at > kZbmMaxDistance ? at - kZbmMaxDistance : 0; }

// The plan of the rows, once the head has shown the image's header.
void PlanRows(Conversion* c) {
  ImageRecord& r = c->record;
  r.depth = r.header.biBitCount;
  RowPlan& p = c->plan;
  p.rowsAt = c->pixels.offset;
  p.rowBytes = PngStoredRowBytes(r);
  p.rows = static_cast<uint32_t>(r.height);
  const uint64_t inHead = c->first > p.rowsAt ? (c->first - p.rowsAt) / p.rowBytes : 0;
  p.headRows = inHead < p.rows ? static_cast<uint32_t>(inHead) : p.rows;
  const size_t partBytes = c->blocks->partBytes < kZbmToPngLeastPart ? kZbmToPngLeastPart : c->blocks->partBytes;
  const uint64_t fit = partBytes / p.rowBytes;
  p.partRows = fit < 1 ? 1 : fit > p.rows ? p.rows : static_cast<uint32_t>(fit);
  p.parts = (p.rows - p.headRows + p.partRows - 1) / p.partRows;
  c->planned = true;
}

// The first pass, after the head: the stream to its end, marked at every
// part's start. null, or the refusal.
const char* DecodeAndMark(Conversion* c, uint64_t* length) {
  const size_t partBytes = c->blocks->partBytes < kZbmToPngLeastPart ? kZbmToPngLeastPart : c->blocks->partBytes;
  uint8_t* part = SpareRoom(c->to, &c->blocks->part, partBytes);
  if (part == nullptr) return kInputShown;
  const size_t parts = c->planned ? c->plan.parts : 0;
  size_t next = 0;  // the part whose mark comes next
  if (parts > 0 && c->plan.PartStart(0) <= c->first) {
    // The first part's rows begin in the head: its mark is the head's end.
    const uint64_t start = c->plan.PartStart(0);
    const uint64_t back = Back(c->first);
    PutMark(c, c->first, start < back ? start : back, c->head, 0, true);
    next = 1;
  }
  // The bytes back-references can reach, as the stream carries them.
  size_t kept = static_cast<size_t>(c->first - Back(c->first));
  memcpy(part, c->head + (c->first - kept), kept);
  uint64_t base = c->first - kept;
  TurnCarriedBytes(part, base, kept);
  uint8_t* out = part + kept;
  for (;;) {
    const uint64_t reached = base + static_cast<uint64_t>(out - part);
    const uint64_t markAt = next < parts ? c->plan.PartStart(next) : UINT64_MAX;
    uint64_t stop = base + partBytes;
    if (c->limit < stop) stop = c->limit;
    const bool atMark = markAt < stop;
    if (atMark) stop = markAt;
    bool ended = false;
    if (const char* refusal = DecodeUpTo(&c->stream, part, &out, part + (stop - base), &ended)) return refusal;
    const uint64_t now = base + static_cast<uint64_t>(out - part);
    if (ended) {
      *length = now;
      return nullptr;
    }
    if (atMark) {
      PutMark(c, now, Back(now), part, base, false);
      next++;
      continue;
    }
    // The next token does not fit before the output's limit, or no token
    // fitted in the room left just after the block was emptied (cannot
    // happen while it holds more than a token past what is kept, but never
    // loop on it).
    if (stop == c->limit || (now == reached && base + kept == now)) return kZbmOutputOverflow;
    kept = static_cast<size_t>(now - Back(now));
    memmove(part, out - kept, kept);
    base = now - kept;
    out = part + kept;
  }
}

// The rows of part k (k < plan.parts) decoded again from its mark and
// handed to the writer in the picture's order. 1, or 0 after the report,
// the file abandoned.
int WritePart(Conversion* c, size_t k, bool topFirst, PngRowWriter* writer, uint8_t* block) {
  const RowPlan& p = c->plan;
  const Mark& m = c->marks[k];
  const size_t kept = static_cast<size_t>(m.at - m.keptAt);
  memcpy(block, c->blocks->marks.data() + m.keptOffset, kept);
  const uint32_t firstRow = p.headRows + static_cast<uint32_t>(k) * p.partRows;
  const uint32_t endRow = p.rows - firstRow < p.partRows ? p.rows : firstRow + p.partRows;
  const uint64_t need = p.rowsAt + endRow * p.rowBytes;
  const uint8_t* position = nullptr;
  uint8_t* out = block + kept;
  bool ended = false;
  const char* refusal = SeekPieceInput(&c->stream.input, m.fileOffset, &position) ? nullptr : kInputShown;
  if (refusal == nullptr) {
    c->stream.cursor = {position, m.bit};
    refusal = DecodeUpTo(&c->stream, block, &out, block + static_cast<size_t>(need - m.keptAt + kTokenRoom), &ended);
  }
  // The first pass went through here: anything else is another file.
  if (refusal == nullptr && m.keptAt + static_cast<uint64_t>(out - block) < need) refusal = kZbmStreamPastEnd;
  if (refusal != nullptr) {
    AbandonPngRows(writer);
    if (refusal != kInputShown) ReportFileChanged(c->file);
    return 0;
  }
  TurnCarriedBytes(block, m.keptAt, static_cast<size_t>(out - block));
  for (uint32_t i = 0; i < endRow - firstRow; i++) {
    const uint32_t row = topFirst ? endRow - 1 - i : firstRow + i;
    if (!PutPngRow(writer, block + static_cast<size_t>(p.rowsAt + row * p.rowBytes - m.keptAt))) return 0;
  }
  return 1;
}

// The second pass: the rows in the picture's order, each part decoded
// again, the head's rows from the head.
int WriteRows(Conversion* c) {
  const RowPlan& p = c->plan;
  MarkPaletteEntries(&c->record);
  PngRowWriter writer;
  if (!StartPngRows(c->to, c->outputPath, &c->record, &writer)) return 0;
  uint64_t most = 0;
  for (const Mark& m : c->marks)
    if (m.at - m.keptAt > most) most = m.at - m.keptAt;
  // A part's rows, what is kept before them and a token past them (in 64
  // bits: a row may be of gigabytes where size_t has 32).
  const uint64_t room = most + p.partRows * p.rowBytes + 2 * kTokenRoom;
  uint8_t* block = nullptr;
  if (room <= SIZE_MAX)
    block = SpareRoom(c->to, &c->blocks->part, static_cast<size_t>(room));
  else
    ReportStatus(c->to, NoMemory);
  if (block == nullptr) {
    AbandonPngRows(&writer);
    return 0;
  }
  const bool topFirst = PngStoredRow(c->record, writer.layout, 0) == p.rows - 1;
  auto headRow = [&](uint32_t row) { return c->head + static_cast<size_t>(p.rowsAt + row * p.rowBytes); };
  if (topFirst) {
    for (size_t k = p.parts; k-- > 0;)
      if (!WritePart(c, k, true, &writer, block)) return 0;
    for (uint32_t row = p.headRows; row-- > 0;)
      if (!PutPngRow(&writer, headRow(row))) return 0;
  } else {
    for (uint32_t row = 0; row < p.headRows; row++)
      if (!PutPngRow(&writer, headRow(row))) return 0;
    for (size_t k = 0; k < p.parts; k++)
      if (!WritePart(c, k, false, &writer, block)) return 0;
  }
  if (!CheckFileUnchanged(c->file)) {
    AbandonPngRows(&writer);
    return 0;
  }
  return FinishPngRows(&writer);
}

// An image that ends inside the head, written from it.
int WriteHead(Conversion* c) {
  if (!CheckFileUnchanged(c->file)) return 0;
  if (const char* refusal = ReadImageIntoRecord(&c->record, c->head, c->first, &c->pixels)) {
    ReportSurfaceError(c->to, refusal);
    return 0;
  }
  if (c->pixels.runLength) return kLoadWhole;
  c->record.pixels = const_cast<uint8_t*>(c->pixels.data);  // only read
  c->record.depth = c->record.header.biBitCount;
  MarkPaletteEntries(&c->record);
  return WritePng(c->to, c->outputPath, &c->record);
}

int ConvertStream(Conversion* c, const ZbmHeader& header) {
  const uint64_t capacity = ZbmOutputCapacity(header, static_cast<size_t>(c->file->size));
  c->limit = ZbmOutputLimit(header, capacity);
  if (c->limit > SIZE_MAX) return kLoadWhole;
  const size_t headBytes = c->blocks->partBytes < kZbmToPngLeastPart ? kZbmToPngLeastPart : c->blocks->partBytes;
  c->head = SpareRoom(c->to, &c->blocks->head, headBytes);
  if (c->head == nullptr) return 0;
  const uint8_t* stream;
  if (!SeekPieceInput(&c->stream.input, header.streamOffset, &stream)) return 0;
  c->stream.cursor = ZbmStreamStart(stream);
  uint8_t* out = c->head;
  uint8_t* const end = c->head + (c->limit < headBytes ? static_cast<size_t>(c->limit) : headBytes);
  bool ended = false;
  const char* refusal = DecodeUpTo(&c->stream, c->head, &out, end, &ended);
  if (refusal == nullptr && !ended && c->limit <= headBytes) refusal = kZbmOutputOverflow;
  if (refusal != nullptr) {
    if (refusal != kInputShown) ReportDecoderRefusal(c->to, refusal);
    return 0;
  }
  c->first = static_cast<size_t>(out - c->head);
  RestoreInvertedBytes(c->head, c->first);  // the head holds more than 100 bytes
  c->record = {};
  c->record.direction = 1;
  if (ended) return WriteHead(c);

  // The header lies in the head, and the image's rows are uncompressed:
  // otherwise the viewer's road.
  const char* check = ReadImageIntoRecord(&c->record, c->head, c->first, &c->pixels);
  if (check != nullptr && !HangsOnLength(check)) return kLoadWhole;
  if (check == kPixelOffsetOutsideImage || check == kRunLengthDataTooShort || (check == nullptr && c->pixels.runLength))
    return kLoadWhole;
  // The rows' place, if the image can hold them at all.
  c->planned = false;
  c->marks.clear();
  c->blocks->marks.clear();
  if (ReadImageIntoRecord(&c->record, c->head, static_cast<size_t>(c->limit), &c->pixels) == nullptr) PlanRows(c);

  uint64_t length = 0;
  if ((refusal = DecodeAndMark(c, &length)) != nullptr) {
    if (refusal != kInputShown) ReportDecoderRefusal(c->to, refusal);
    return 0;
  }
  if (!CheckFileUnchanged(c->file)) return 0;
  // The checks on the whole image.
  if ((check = ReadImageIntoRecord(&c->record, c->head, static_cast<size_t>(length), &c->pixels)) != nullptr) {
    ReportSurfaceError(c->to, check);
    return 0;
  }
  if (!c->planned || c->marks.size() != c->plan.parts) return kLoadWhole;  // not for an image that passed
  return WriteRows(c);
}

int ConvertFile(void* context, FilePieces* file) {
  Conversion* c = static_cast<Conversion*>(context);
  ZbmToPngBlocks* blocks = c->blocks;
  const size_t room = blocks->inputBytes < kLeastInput ? kLeastInput : blocks->inputBytes;
  uint8_t* bytes = SpareRoom(c->to, &blocks->input, room);
  if (bytes == nullptr) return 0;
  c->file = file;
  c->stream.input = {file, blocks->beforeRead, blocks->beforeReadContext, bytes, room, bytes, 0};
  const uint8_t* start;
  if (!SeekPieceInput(&c->stream.input, 0, &start)) return 0;
  // The header lies in the first piece, which holds the file's first bytes
  // up to the room's size.
  ZbmHeader header;
  if (const char* refusal = CheckZbmHeader(bytes, static_cast<size_t>(file->size), &header)) {
    if (refusal != kInputShown) ReportDecoderRefusal(c->to, refusal);
    return 0;
  }
  return ConvertStream(c, header);
}

}  // namespace

int ConvertZbmToPng(Reporter to, const char* inputPath, const char* outputPath, ZbmToPngBlocks* blocks) {
  // LoadZbm's own refusal, as the viewer would give it.
  if (!CheckSourcePath(to, inputPath)) return 0;
  Conversion c = {};
  c.to = to;
  c.outputPath = outputPath;
  c.blocks = blocks;
  const int result = ReadFileInPieces(to, inputPath, SIZE_MAX - kZbmInputSlack, ConvertFile, &c);
  if (result != kLoadWhole) return result;
  // Run-length rows, or a header past the head: the viewer's load, whole.
  blocks->wholeLoads++;
  ImageRecord record = {};
  const int written = LoadZbm(to, &record, inputPath, 1) && WritePng(to, outputPath, &record);
  ReleaseSurface(to.window, &record);
  return written;
}

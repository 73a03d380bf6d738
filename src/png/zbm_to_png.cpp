// ConvertZbmToPng: the stream decoded to its end once, marked at every
// part's start (or every segment of run-length rows), then decoded again a
// part (a segment) at a time from the marks, the last first, its rows
// handed to the PNG encoder top row first.
#include "png/zbm_to_png.h"

#include <cstring>
#include <vector>

#include "base/error_report.h"
#include "export/output_file.h"
#include "image/bmp_rle.h"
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

// Where the run-length decoder stands at the start of a segment of rows
// (see the run-length rows below): its state, the image offset of the
// data's next byte, and the mark of the stream to decode it from again
// (kInHead: the byte lies in the head).
struct RunMark {
  RleRowDecoder state;
  uint64_t at;
  size_t streamMark;
};
constexpr size_t kInHead = SIZE_MAX;

struct Conversion {
  Reporter to;
  const char* outputPath;
  ZbmToPngBlocks* blocks;
  FilePieces* file;
  Stream stream;
  uint64_t limit;
  uint8_t* head;
  size_t first;     // bytes of the image in head
  bool ended;       // the stream ended in the head
  uint64_t length;  // of the image, once the first pass has ended
  ImageRecord record;
  ImagePixels pixels;
  // Where the colour table lies; when past the head, the first pass
  // catches its bytes in table.
  ImageHeadPlace place;
  bool farTable;
  uint8_t table[4 * 256];
  bool planned;
  RowPlan plan;
  std::vector<Mark> marks;
  std::vector<RunMark> runMarks;
};

size_t PartBytes(const Conversion* c) {
  return c->blocks->partBytes < kZbmToPngLeastPart ? kZbmToPngLeastPart : c->blocks->partBytes;
}

// Where the stream stands now, at image offset at, keeping the bytes from
// keptAt on.
Mark Here(const Conversion* c, uint64_t at, uint64_t keptAt) {
  const Stream& s = c->stream;
  return {PieceInputOffset(s.input, s.cursor.in), s.cursor.bit, at, keptAt, 0};
}

// The mark m, its bytes from m.keptAt on taken from held (which holds the
// image from heldAt on).
void PutMark(Conversion* c, Mark m, const uint8_t* held, uint64_t heldAt, bool turned) {
  std::vector<uint8_t>& kept = c->blocks->marks;
  m.keptOffset = kept.size();
  const size_t size = static_cast<size_t>(m.at - m.keptAt);
  kept.insert(kept.end(), held + (m.keptAt - heldAt), held + (m.at - heldAt));
  // The head's first bytes have been turned back; the marks keep the
  // stream's own.
  if (turned) TurnCarriedBytes(kept.data() + m.keptOffset, m.keptAt, size);
  c->marks.push_back(m);
}

// The stream back where m stands, its kept bytes at the front of block.
// null, or kInputShown.
const char* ResumeStream(Conversion* c, const Mark& m, uint8_t* block) {
  memcpy(block, c->blocks->marks.data() + m.keptOffset, static_cast<size_t>(m.at - m.keptAt));
  const uint8_t* position = nullptr;
  if (!SeekPieceInput(&c->stream.input, m.fileOffset, &position)) return kInputShown;
  c->stream.cursor = {position, m.bit};
  return nullptr;
}

uint64_t Back(uint64_t at) { return at > kZbmMaxDistance ? at - kZbmMaxDistance : 0; }

// Of the image's bytes [base, end), held at block, those of a colour table
// past the head, into the table.
void CatchTable(Conversion* c, const uint8_t* block, uint64_t base, uint64_t end) {
  if (!c->farTable) return;
  const uint64_t tableEnd = c->place.tableAt + c->place.tableBytes;
  const uint64_t from = base > c->place.tableAt ? base : c->place.tableAt;
  const uint64_t to = end < tableEnd ? end : tableEnd;
  if (from < to) memcpy(c->table + (from - c->place.tableAt), block + (from - base), static_cast<size_t>(to - from));
}

// The image's checks, as on its first length bytes, the record filled: its
// header from the head, its colour table from the head or as caught (none
// is read past the head but one caught).
const char* CheckImageHead(Conversion* c, uint64_t length) {
  const bool inHead = c->place.tableAt + c->place.tableBytes <= c->first;
  const uint8_t* table = inHead ? c->head + c->place.tableAt : c->table;
  return ReadImageHeadIntoRecord(&c->record, c->head, table, length, &c->pixels);
}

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
  const uint64_t fit = PartBytes(c) / p.rowBytes;
  p.partRows = fit < 1 ? 1 : fit > p.rows ? p.rows : static_cast<uint32_t>(fit);
  p.parts = (p.rows - p.headRows + p.partRows - 1) / p.partRows;
  c->planned = true;
}

// The first pass, after the head: the stream to its end, marked at every
// part's start. null, or the refusal.
const char* DecodeAndMark(Conversion* c, uint64_t* length) {
  const size_t partBytes = PartBytes(c);
  uint8_t* part = SpareRoom(c->to, &c->blocks->part, partBytes);
  if (part == nullptr) return kInputShown;
  const size_t parts = c->planned ? c->plan.parts : 0;
  size_t next = 0;  // the part whose mark comes next
  if (parts > 0 && c->plan.PartStart(0) <= c->first) {
    // The first part's rows begin in the head: its mark is the head's end.
    const uint64_t start = c->plan.PartStart(0);
    const uint64_t back = Back(c->first);
    PutMark(c, Here(c, c->first, start < back ? start : back), c->head, 0, true);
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
    CatchTable(c, part, base, now);
    if (ended) {
      *length = now;
      return nullptr;
    }
    if (atMark) {
      PutMark(c, Here(c, now, Back(now)), part, base, false);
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
  const uint32_t firstRow = p.headRows + static_cast<uint32_t>(k) * p.partRows;
  const uint32_t endRow = p.rows - firstRow < p.partRows ? p.rows : firstRow + p.partRows;
  const uint64_t need = p.rowsAt + endRow * p.rowBytes;
  uint8_t* out = block + kept;
  bool ended = false;
  const char* refusal = ResumeStream(c, m, block);
  if (refusal == nullptr) {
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
  c->record.pixels = const_cast<uint8_t*>(c->pixels.data);  // only read
  c->record.depth = c->record.header.biBitCount;
  MarkPaletteEntries(&c->record);
  return WritePng(c->to, c->outputPath, &c->record);
}

// ---- run-length rows ---------------------------------------------------------
//
// Run-length data decodes the picture's bottom row first (BMP has no
// top-down run-length images), and PNG wants the top row first. The first
// pass feeds the data to a row decoder that puts no pixel anywhere, and every
// plan.partRows rows, where a code has just ended a row, marks a segment:
// the decoder's state, where its next byte lies in the image, and a mark of
// the stream at most a step before that byte (none while the byte lies in
// the head, which stays). The second pass takes the segments last first:
// the stream decoded again from the segment's mark, the data fed from its
// byte up to the next segment's, the segment's rows handed to the encoder
// top row first. Only the rows that hold something are kept: the rows the
// data skips (end of line, delta, the end of the data) are cleared ones,
// however many, and go out from one cleared row. A segment holds at most
// plan.partRows rows that hold something, as a mark follows at most that
// many codes that end rows.

// How far the first pass decodes between two places where it can mark the
// stream: the most the second pass decodes again before a segment's data.
constexpr uint64_t kStepBytes = uint64_t{64} << 10;

// The stream decoded on from where it stands, the image decoded up to at
// with the kept bytes before it at the front of part, a step of at most
// kStepBytes at a time; after each step, take(start, part, base, now): start
// the mark of where the stream stood before it, part holding the image from
// base up to now. Ends when take returns false, or at the stream's end
// (*ended, the image's length in *length). null, the refusal, or kInputShown.
template <typename Take>
const char* WalkStream(Conversion* c, uint8_t* part, size_t kept, uint64_t at, Take take, bool* ended,
                       uint64_t* length) {
  const size_t partBytes = PartBytes(c);
  uint64_t base = at - kept;
  uint8_t* out = part + kept;
  *ended = false;
  for (;;) {
    uint64_t now = base + static_cast<uint64_t>(out - part);
    if (base + partBytes - now < (partBytes / 2 < kStepBytes ? partBytes / 2 : kStepBytes)) {
      // Only what back-references can reach stays.
      kept = static_cast<size_t>(now - Back(now));
      memmove(part, out - kept, kept);
      base = now - kept;
      out = part + kept;
    }
    const Mark start = Here(c, now, Back(now));
    uint64_t stop = now + kStepBytes;
    if (base + partBytes < stop) stop = base + partBytes;
    if (c->limit < stop) stop = c->limit;
    bool end = false;
    if (const char* refusal = DecodeUpTo(&c->stream, part, &out, part + (stop - base), &end)) return refusal;
    const uint64_t reached = base + static_cast<uint64_t>(out - part);
    if (!take(start, static_cast<const uint8_t*>(part), base, reached)) return nullptr;
    if (end) {
      *ended = true;
      *length = reached;
      return nullptr;
    }
    // The next token does not fit before the output's limit (or, which
    // cannot happen with half the part free, in the room left).
    if (stop == c->limit || reached == now) return kZbmOutputOverflow;
  }
}

int TakeNoRow(void*, uint32_t, const uint8_t*) { return 1; }

// The data [from, to), from at image offset at, fed to the first pass's
// decoder, a segment marked wherever it stops; streamMark() tells the mark
// of the stream for them.
template <typename StreamMark>
void FeedAndMark(Conversion* c, RleRowDecoder* d, const uint8_t* from, const uint8_t* to, uint64_t at,
                 StreamMark streamMark) {
  while (!d->ended) {
    const uint32_t stopY = c->runMarks.back().state.y + c->plan.partRows;
    const uint8_t* stopped = FeedRleRowsUpTo(d, from, to, stopY, TakeNoRow, nullptr);
    if (d->ended || d->y < stopY) return;
    at += static_cast<uint64_t>(stopped - from);
    from = stopped;
    c->runMarks.push_back({*d, at, streamMark()});
  }
}

// The first pass of run-length rows: the data in the head, then the stream
// from the head's end (marked there) to its end, the data fed to the row
// decoder as it comes (if the rows are planned) and marked every segment.
// null, or the refusal.
const char* DecodeAndMarkRuns(Conversion* c) {
  const RowPlan& p = c->plan;
  const bool feed = c->planned;
  // The codes and the rows only, no pixel put anywhere.
  uint8_t noRow = 0;
  RleRowDecoder d;
  if (feed) {
    StartRleRows(&d, static_cast<uint32_t>(c->record.width), p.rows, c->record.header.biBitCount, &noRow, 0);
    if (p.rowsAt <= c->first) {
      c->runMarks.push_back({d, p.rowsAt, kInHead});
      FeedAndMark(c, &d, c->head + p.rowsAt, c->head + c->first, p.rowsAt, [] { return kInHead; });
    }
  }
  if (c->ended) {
    c->length = c->first;
    return nullptr;
  }
  const uint64_t back = Back(c->first);
  PutMark(c, Here(c, c->first, back), c->head, 0, true);
  uint8_t* part = SpareRoom(c->to, &c->blocks->part, PartBytes(c));
  if (part == nullptr) return kInputShown;
  const size_t kept = static_cast<size_t>(c->first - back);
  memcpy(part, c->head + back, kept);
  TurnCarriedBytes(part, back, kept);
  uint64_t fed = c->first;  // the data before this has gone to the decoder
  auto take = [&](const Mark& start, const uint8_t* block, uint64_t base, uint64_t now) {
    CatchTable(c, block, base, now);
    const uint64_t from = fed > p.rowsAt ? fed : p.rowsAt;
    fed = now;
    if (!feed || d.ended || now < p.rowsAt) return true;
    // The step's mark, made when a segment first needs it.
    size_t mark = kInHead;
    auto streamMark = [&] {
      if (mark == kInHead) {
        mark = c->marks.size();
        PutMark(c, start, block, base, false);
      }
      return mark;
    };
    if (c->runMarks.empty()) c->runMarks.push_back({d, p.rowsAt, streamMark()});
    FeedAndMark(c, &d, block + (from - base), block + (now - base), from, streamMark);
    return true;
  };
  bool ended = false;
  return WalkStream(c, part, kept, c->first, take, &ended, &c->length);
}

// The rows of a segment that hold something, as the second pass decodes
// them: each in a row of block, ys[i] the row y of block row i; the row
// under way is block row count.
struct SegmentRows {
  RleRowDecoder decoder;
  uint8_t* block;
  size_t rowBytes;
  uint32_t* ys;
  uint32_t count;
  uint32_t most;  // block rows, besides the one under way
};

int TakeSegmentRow(void* context, uint32_t y, const uint8_t*) {
  SegmentRows* r = static_cast<SegmentRows*>(context);
  if (r->decoder.rowClear) return 1;  // stays, cleared, for the next row
  if (r->count == r->most) return 0;  // more than the first pass met: another file
  r->ys[r->count++] = y;
  r->decoder.row = r->block + r->count * r->rowBytes;
  return 1;
}

// Marks a failure of the second pass that says the file is not the one the
// first pass read.
const char kOtherFile[] = "";

// Segment j's rows decoded again into r. null, kOtherFile, or kInputShown.
const char* DecodeSegment(Conversion* c, size_t j, SegmentRows* r) {
  const RunMark& m = c->runMarks[j];
  const bool last = j + 1 == c->runMarks.size();
  const uint32_t endY = last ? c->plan.rows : c->runMarks[j + 1].state.y;
  ResumeRleRows(&r->decoder, m.state, static_cast<uint32_t>(c->record.width), r->block, r->rowBytes);
  r->count = 0;
  uint64_t at = m.at;  // of the data's next byte
  bool done = false;   // the segment's rows are all given
  auto feed = [&](const uint8_t* from, const uint8_t* to) {
    const uint8_t* stopped = FeedRleRowsUpTo(&r->decoder, from, to, endY, TakeSegmentRow, r);
    if (r->decoder.stopped) return false;
    at += static_cast<uint64_t>(stopped - from);
    done = r->decoder.ended || r->decoder.y >= endY;
    return true;
  };
  size_t k = m.streamMark;
  if (k == kInHead) {
    if (at < c->first && !feed(c->head + at, c->head + c->first)) return kOtherFile;
    k = 0;  // the stream's mark at the head's end
  }
  if (!done && !c->ended) {
    if (k >= c->marks.size()) return kOtherFile;
    const Mark& from = c->marks[k];
    uint8_t* part = c->blocks->part.bytes;
    if (const char* failure = ResumeStream(c, from, part)) return failure;
    bool failed = false;
    auto take = [&](const Mark&, const uint8_t* block, uint64_t base, uint64_t now) {
      if (now > at && !feed(block + (at - base), block + (now - base))) failed = true;
      return !failed && !done;
    };
    bool ended = false;
    uint64_t length = 0;
    const char* refusal =
        WalkStream(c, part, static_cast<size_t>(from.at - from.keptAt), from.at, take, &ended, &length);
    if (refusal == kInputShown) return kInputShown;
    if (refusal != nullptr || failed || (ended && length != c->length)) return kOtherFile;
  }
  // The first pass went through here: the segment ends where the next
  // begins, the last one at the data's end (its rows to the top given).
  if (!last) return done && !r->decoder.ended && at == c->runMarks[j + 1].at ? nullptr : kOtherFile;
  return FinishRleRows(&r->decoder, TakeSegmentRow, r) ? nullptr : kOtherFile;
}

// The rows [fromY, endY) of a segment, top row first.
int PutSegmentRows(const SegmentRows& r, uint32_t fromY, uint32_t endY, const uint8_t* cleared, PngRowWriter* writer) {
  uint32_t k = r.count;
  for (uint32_t y = endY; y-- > fromY;) {
    const uint8_t* row = cleared;
    if (k > 0 && r.ys[k - 1] == y) row = r.block + --k * r.rowBytes;
    if (!PutPngRow(writer, row)) return 0;
  }
  return 1;
}

// The second pass of run-length rows: the segments last first.
int WriteRunRows(Conversion* c) {
  const RowPlan& p = c->plan;
  // The rows of a segment, the one under way, a cleared row and the
  // segment's ys (in 64 bits: a row may be of gigabytes where size_t has
  // 32; rows are of whole 32-bit words).
  const uint64_t room = (uint64_t{p.partRows} + 2) * p.rowBytes + uint64_t{p.partRows} * sizeof(uint32_t);
  uint8_t* block = nullptr;
  if (room <= SIZE_MAX)
    block = SpareRoom(c->to, &c->blocks->rows, static_cast<size_t>(room));
  else
    ReportStatus(c->to, NoMemory);
  if (block == nullptr) return 0;
  SegmentRows r = {};
  r.block = block;
  r.rowBytes = static_cast<size_t>(p.rowBytes);
  r.most = p.partRows;
  uint8_t* cleared = block + (p.partRows + 1) * r.rowBytes;
  memset(cleared, 0, r.rowBytes);
  r.ys = reinterpret_cast<uint32_t*>(cleared + r.rowBytes);
  MarkPaletteEntries(&c->record);
  PngRowWriter writer;
  if (!StartPngRows(c->to, c->outputPath, &c->record, &writer)) return 0;
  for (size_t j = c->runMarks.size(); j-- > 0;) {
    if (const char* failure = DecodeSegment(c, j, &r)) {
      AbandonPngRows(&writer);
      if (failure != kInputShown) ReportFileChanged(c->file);
      return 0;
    }
    const uint32_t endY = j + 1 < c->runMarks.size() ? c->runMarks[j + 1].state.y : p.rows;
    if (!PutSegmentRows(r, c->runMarks[j].state.y, endY, cleared, &writer)) return 0;
  }
  if (!CheckFileUnchanged(c->file)) {
    AbandonPngRows(&writer);
    return 0;
  }
  return FinishPngRows(&writer);
}

// A run-length image whose rows are planned: the first pass (the
// decoder's refusals), the checks on the whole image, the second pass.
int ConvertRunLength(Conversion* c) {
  if (const char* refusal = DecodeAndMarkRuns(c)) {
    if (refusal != kInputShown) ReportDecoderRefusal(c->to, refusal);
    return 0;
  }
  if (!CheckFileUnchanged(c->file)) return 0;
  if (const char* check = CheckImageHead(c, c->length)) {
    ReportSurfaceError(c->to, check);
    return 0;
  }
  if (c->runMarks.empty()) return kLoadWhole;  // not for an image that passed
  return WriteRunRows(c);
}

int ConvertStream(Conversion* c, const ZbmHeader& header) {
  const uint64_t capacity = ZbmOutputCapacity(header, static_cast<size_t>(c->file->size));
  c->limit = ZbmOutputLimit(header, capacity);
  if (c->limit > SIZE_MAX) return kLoadWhole;
  const size_t headBytes = PartBytes(c);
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
  c->ended = ended;
  RestoreInvertedBytes(c->head, c->first);  // the head holds more than 100 bytes
  c->record = {};
  c->record.direction = 1;
  const char* check = ReadImageIntoRecord(&c->record, c->head, c->first, &c->pixels);
  c->place = {};
  if (c->first >= kImageFieldsEnd) c->place = PlaceImageHead(c->head);
  c->farTable = false;
  c->planned = false;
  c->marks.clear();
  c->blocks->marks.clear();
  c->runMarks.clear();
  if (ended) {
    if (check != nullptr || !c->pixels.runLength) return WriteHead(c);
    PlanRows(c);
    return ConvertRunLength(c);
  }
  // A colour table that reaches past the head is caught on the way. The
  // rows are planned if the image can hold them at all: checked as if the
  // stream went on to the output's limit (every check passes for a longer
  // image once it has passed, and a refusal other than of the image's
  // length stands).
  c->farTable = check == kColorTableOutsideImage;
  if (c->farTable) CatchTable(c, c->head, 0, c->first);
  if (CheckImageHead(c, c->limit) == nullptr) {
    PlanRows(c);
    if (c->pixels.runLength) return ConvertRunLength(c);
  }

  uint64_t length = 0;
  if ((refusal = DecodeAndMark(c, &length)) != nullptr) {
    if (refusal != kInputShown) ReportDecoderRefusal(c->to, refusal);
    return 0;
  }
  if (!CheckFileUnchanged(c->file)) return 0;
  // The checks on the whole image.
  if ((check = CheckImageHead(c, length)) != nullptr) {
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
  // An output limit past the address space (or, which cannot happen, an
  // image that passed without its rows planned): the viewer's load, whole.
  blocks->wholeLoads++;
  ImageRecord record = {};
  const int written = LoadZbm(to, &record, inputPath, 1) && WritePng(to, outputPath, &record);
  ReleaseSurface(to.window, &record);
  return written;
}

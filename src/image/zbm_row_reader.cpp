// The row reader: a ZBM file decoded as its pieces come, each row handed to
// the sink once whole; and the box filter that scales rows down.
#include "image/zbm_row_reader.h"

#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/text.h"
#include "image/bmp_rle.h"
#include "image/image_record.h"
#include "image/zbm_container.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"

// The file goes through four stages: its header (the first 14 bytes),
// the bytes before its stream, the stream, and what follows the stream's
// end token (ignored). The stream is decoded into the window, which keeps
// the last kZbmMaxDistance bytes of the image for the back-references to
// read; each part decoded is taken at once: the first bytes of the image
// and its colour table into the reader's own copies, the rows' bytes into
// the stored row. The image's checks are those of the whole image, made as
// soon as their answer is known:
//   - once its fields are out, the checks made as though the image were as
//     long as the header lets it be (decodedSize + 10: the decoder refuses
//     anything longer). Failing there, the image fails whatever its length:
//     the stream is decoded to its end for the decoder's own refusals,
//     which come first, and the image refused with the checks on the length
//     it has.
//   - passing there, once all the checks read is out (the colour table),
//     the sink's info; only the checks on the length of the rows are left,
//     and they are made when the stream ends.
// Until then the bytes from the rows' offset on stay in the window, and so
// do they until the data the stream has produced could make a whole row
// (a header may claim rows of gigabytes). Only a hostile file starts its
// rows inside a header of megabytes, and only a picture of millions of
// pixels across has rows that wide: past kLargestWindow bytes kept, either
// is refused for want of memory.

namespace {

constexpr size_t kWindowBytes = size_t{64} << 10;
// The most the window grows to for rows that start before the end of the
// header and its colour table (the one exception to the whole read's
// outcome: such a file is refused for want of memory).
constexpr size_t kLargestWindow = size_t{16} << 20;
// The most the stored row and its RGB row may take together: some 16
// million pixels across at 24 bits. A wider picture is refused for want
// of memory; the whole read, which has no such bound, may take it.
constexpr uint64_t kLargestRows = uint64_t{96} << 20;
// Room for a token's bytes split between two pieces, and for the stream's
// start inside the header.
constexpr size_t kCarryBytes = 2 * kZbmLongestToken + kZbmHeaderSize;
constexpr size_t kMessageBytes = 600;
constexpr size_t kTableBytes = 4 * 256;
constexpr size_t kRowsOffsetAt = 10;  // of the BMP file header's bfOffBits

enum class Stage { Header, BeforeStream, Stream, AfterStream, Stopped, Refused };
enum class Image { Unknown, Failing, Known };

}  // namespace

struct ZbmRowReader {
  ZbmRowSink sink;
  Stage stage;
  int result;  // ZBM_READ_OK until refused
  char message[kMessageBytes];
  bool messageSet;  // by the sink

  uint64_t fileAt;  // bytes of the file taken so far
  uint8_t fileHead[kZbmHeaderSize];
  ZbmHeader header;
  uint64_t limit;  // how long the image may be

  // The stream's bytes at hand that have not been decoded (fewer than a
  // token's); the cursor is on the first of them.
  uint8_t carry[kCarryBytes];
  size_t carried;
  unsigned bit;

  uint8_t* window;
  size_t windowBytes;
  uint64_t base;   // the image's offset of window[0]
  size_t filled;   // bytes of the window decoded

  Image image;
  uint8_t head[kImageHeadBytes];
  uint8_t table[kTableBytes];
  ImageRecord record;
  ImagePixels pixels;
  ZbmImageInfo info;

  // The rows, once the sink wants them and the data at hand can fill one.
  bool rowsReady;
  uint8_t* stored;
  uint8_t* rgb;
  size_t rowBytes;
  uint64_t pixelAt;   // the image's offset of the next byte of the rows
  uint64_t rowsEnd;   // of uncompressed rows
  size_t rowFill;     // bytes of stored filled
  uint32_t rowsGiven; // of uncompressed rows
  RleRowDecoder rle;
};

namespace {

uint64_t Reached(const ZbmRowReader* r) { return r->base + r->filled; }

int Refuse(ZbmRowReader* r, int result, const char* text) {
  if (r->stage == Stage::Refused) return r->result;
  r->stage = Stage::Refused;
  r->result = result;
  if (text != r->message) CopyText(r->message, sizeof r->message, text);
  return result;
}

// A refusal of the decoder or the file's header, worded as the viewer's
// box words it.
int RefuseComposed(ZbmRowReader* r, int code, const char* detail) {
  if (r->stage == Stage::Refused) return r->result;
  ComposeReportText(Report{code, detail, nullptr, false}, r->message, sizeof r->message);
  return Refuse(r, code == NoMemory ? ZBM_READ_NO_MEMORY : ZBM_READ_REFUSED, r->message);
}

void Stop(ZbmRowReader* r) {
  if (r->stage != Stage::Refused) r->stage = Stage::Stopped;
}

bool Going(const ZbmRowReader* r) { return r->stage != Stage::Stopped && r->stage != Stage::Refused; }

// count bytes of the image from its offset `from` (all of them in the
// window) to out, the first 100 of the image turned back from inverted.
void CopyImageBytes(const ZbmRowReader* r, uint64_t from, size_t count, uint8_t* out) {
  memcpy(out, r->window + (from - r->base), count);
  for (size_t i = 0; i < count && from + i < kZbmInvertedBytes; i++) out[i] = static_cast<uint8_t>(~out[i]);
}

// The part [from, to) of the image that lies in [start, end), copied to
// at + (its offset - start).
void CopyOverlap(const ZbmRowReader* r, uint64_t from, uint64_t to, uint64_t start, uint64_t end, uint8_t* at) {
  const uint64_t a = from > start ? from : start;
  const uint64_t b = to < end ? to : end;
  if (a < b) CopyImageBytes(r, a, static_cast<size_t>(b - a), at + (a - start));
}

// ---- rows ---------------------------------------------------------------

int GiveRow(ZbmRowReader* r, uint32_t storedRow, const uint8_t* row) {
  // Stored bottom row first.
  ZbmStoredRowToRgb(&r->info, row, r->rgb);
  if (r->sink.row(r->sink.context, r->info.height - 1 - static_cast<int32_t>(storedRow), r->rgb) != 1) {
    Stop(r);
    return 0;
  }
  return 1;
}

int GiveRleRow(void* context, uint32_t y, const uint8_t* row) {
  return GiveRow(static_cast<ZbmRowReader*>(context), y, row);
}

// The rows' bytes decoded up to `to`.
void TakeRows(ZbmRowReader* r, uint64_t to) {
  if (r->pixels.runLength) {
    // The run-length data, the part among the first bytes turned back.
    uint8_t turned[kZbmInvertedBytes];
    while (r->pixelAt < to && Going(r)) {
      const uint8_t* in = r->window + (r->pixelAt - r->base);
      size_t count = static_cast<size_t>(to - r->pixelAt);
      if (r->pixelAt < kZbmInvertedBytes) {
        if (count > kZbmInvertedBytes - r->pixelAt) count = static_cast<size_t>(kZbmInvertedBytes - r->pixelAt);
        CopyImageBytes(r, r->pixelAt, count, turned);
        in = turned;
      }
      r->pixelAt += count;
      if (FeedRleRows(&r->rle, in, in + count, GiveRleRow, r) != 1) Stop(r);
    }
    return;
  }
  if (to > r->rowsEnd) to = r->rowsEnd;
  while (r->pixelAt < to && Going(r)) {
    size_t count = r->rowBytes - r->rowFill;
    if (count > to - r->pixelAt) count = static_cast<size_t>(to - r->pixelAt);
    CopyImageBytes(r, r->pixelAt, count, r->stored + r->rowFill);
    r->pixelAt += count;
    r->rowFill += count;
    if (r->rowFill == r->rowBytes) {
      r->rowFill = 0;
      GiveRow(r, r->rowsGiven++, r->stored);
    }
  }
}

int PrepareRows(ZbmRowReader* r);

// The record's image to the sink; rows taken from the window on.
int Announce(ZbmRowReader* r) {
  r->image = Image::Known;
  const ImageRecord& record = r->record;
  ZbmImageInfo& info = r->info;
  info.width = record.width;
  info.height = record.height;
  info.depth = record.header.biBitCount;
  info.topDown = 0;
  info.compression = record.header.biCompression;
  info.colorCount = record.header.biClrUsed;
  static_assert(sizeof info.colors == sizeof record.colors, "one colour table");
  memcpy(info.colors, record.colors, sizeof info.colors);
  const int wanted = r->sink.info(r->sink.context, &info);
  if (wanted == 0) {
    Stop(r);
    return ZBM_READ_OK;
  }
  if (wanted != 1) return Refuse(r, ZBM_READ_REFUSED, r->messageSet ? r->message : "");
  r->rowBytes = record.header.biSizeImage / static_cast<uint32_t>(record.height);
  r->pixelAt = r->pixels.offset;
  r->rowsEnd = r->pixels.offset + static_cast<uint64_t>(record.header.biSizeImage);
  return PrepareRows(r);
}

// The row buffers, once the bytes the stream has really produced could
// make a row of them: a header may claim rows of gigabytes in a file of a
// few hundred bytes, which then ends refused. Until then the rows' bytes
// wait in the window, which grows with them (the stored row and its RGB
// row are a few times what the data holds, never what the header claims).
int PrepareRows(ZbmRowReader* r) {
  // Nothing of the rows may be out yet: their offset can lie past what
  // the stream has produced.
  const uint64_t reached = Reached(r);
  const uint64_t produced = reached > r->pixels.offset ? reached - r->pixels.offset : 0;
  const uint64_t covered = r->pixels.runLength ? RunLengthRowsBound(produced) : produced;
  if (r->rowBytes > covered) return ZBM_READ_OK;
  if (r->rowBytes + 3 * static_cast<uint64_t>(r->record.width) > kLargestRows)
    return RefuseComposed(r, NoMemory, nullptr);
  r->stored = static_cast<uint8_t*>(malloc(r->rowBytes));
  r->rgb = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(r->record.width)));
  if (r->stored == nullptr || r->rgb == nullptr) return RefuseComposed(r, NoMemory, nullptr);
  r->rowsReady = true;
  if (r->pixels.runLength)
    StartRleRows(&r->rle, static_cast<uint32_t>(r->record.width), static_cast<uint32_t>(r->record.height),
                 r->record.header.biBitCount, r->stored, r->rowBytes);
  // Rows that began before all of the header was out, or before a row's
  // worth of data was, wait in the window.
  if (r->pixelAt < Reached(r)) TakeRows(r, Reached(r));
  return ZBM_READ_OK;
}

// The checks on the image as far as it is out; final: the stream has
// ended, the image is as long as it is.
int Decide(ZbmRowReader* r, bool final) {
  if (r->image != Image::Unknown) return ZBM_READ_OK;
  const uint64_t length = Reached(r);
  if (!final) {
    if (length < kImageHeadBytes) return ZBM_READ_OK;
    // Checks failing at the longest the image can be fail at any length.
    if (ReadImageHeadIntoRecord(nullptr, r->head, nullptr, r->limit, nullptr) != nullptr) {
      r->image = Image::Failing;
      return ZBM_READ_OK;
    }
    if (length < PlaceImageHead(r->head).end) return ZBM_READ_OK;
  }
  r->record = ImageRecord{};
  r->record.direction = 1;
  if (ReadImageHeadIntoRecord(&r->record, r->head, r->table, final ? length : r->limit, &r->pixels) != nullptr) {
    r->image = Image::Failing;
    return ZBM_READ_OK;
  }
  return Announce(r);
}

// The first bytes of the image and its colour table out of the part
// [from, Reached) just decoded, the decision, the rows.
int TakeDecoded(ZbmRowReader* r, uint64_t from) {
  const uint64_t to = Reached(r);
  if (from == to) return ZBM_READ_OK;
  CopyOverlap(r, from, to, 0, kImageHeadBytes, r->head);
  if (to >= kImageFieldsEnd) {
    const ImageHeadPlace place = PlaceImageHead(r->head);
    const uint64_t tableEnd = place.tableAt + (place.tableBytes < kTableBytes ? place.tableBytes : kTableBytes);
    CopyOverlap(r, from, to, place.tableAt, tableEnd, r->table);
  }
  if (r->image == Image::Unknown) return Decide(r, false);
  if (r->image == Image::Known) {
    if (!r->rowsReady) return PrepareRows(r);
    TakeRows(r, to);
  }
  return ZBM_READ_OK;
}

// Makes room in the window for another token: keeps the bytes the stream
// can reach back to and those still to be taken as rows.
bool MakeRoom(ZbmRowReader* r) {
  const uint64_t reached = Reached(r);
  uint64_t from = reached > kZbmMaxDistance ? reached - kZbmMaxDistance : 0;
  if (r->image == Image::Unknown && reached >= kImageFieldsEnd) {
    const uint64_t rowsAt = ReadLe32(r->head + kRowsOffsetAt);
    if (rowsAt < from) from = rowsAt;
  } else if (r->image == Image::Unknown) {
    from = 0;
  } else if (r->image == Image::Known && !r->rowsReady && r->pixelAt < from) {
    from = r->pixelAt;
  }
  if (from > r->base) {
    const size_t kept = static_cast<size_t>(reached - from);
    memmove(r->window, r->window + (from - r->base), kept);
    r->base = from;
    r->filled = kept;
  }
  if (r->windowBytes - r->filled > kZbmMaxLength) return true;
  // Rows that wait for the header's end, or for a row's worth of data:
  // the window grows with the bytes the stream has really produced, up to
  // a bound.
  if (r->windowBytes > kLargestWindow / 2) return false;
  uint8_t* grown = static_cast<uint8_t*>(realloc(r->window, 2 * r->windowBytes));
  if (grown == nullptr) return false;
  r->window = grown;
  r->windowBytes *= 2;
  return true;
}

int StreamEnded(ZbmRowReader* r) {
  r->stage = Stage::AfterStream;
  if (Decide(r, true) != ZBM_READ_OK || !Going(r)) return r->result;
  // The checks on the image as long as it is: for a known one, those on
  // the rows' length; a failing one fails them.
  const char* refusal = ReadImageHeadIntoRecord(nullptr, r->head, nullptr, Reached(r), nullptr);
  if (r->image == Image::Failing && refusal == nullptr) refusal = kPixelRowsOutsideImage;
  if (refusal != nullptr) return Refuse(r, ZBM_READ_REFUSED, refusal);
  // Rows that pass the checks on their length can be made of the data.
  if (r->image == Image::Known && !r->rowsReady && (PrepareRows(r) != ZBM_READ_OK || !r->rowsReady))
    return r->stage == Stage::Refused ? r->result : RefuseComposed(r, NoMemory, nullptr);
  if (r->pixels.runLength && FinishRleRows(&r->rle, GiveRleRow, r) != 1) Stop(r);
  return ZBM_READ_OK;
}

// Decodes the stream's bytes from the cursor (at *in, bit r->bit) up to
// inEnd. Leaves *in on the first byte not decoded.
int Decode(ZbmRowReader* r, const uint8_t** in, const uint8_t* inEnd, bool inputEnds) {
  ZbmStreamCursor cursor = {*in, r->bit};
  int result = ZBM_READ_OK;
  for (;;) {
    const uint64_t room = r->limit - r->base;
    uint8_t* const end = r->window + (room < r->windowBytes ? static_cast<size_t>(room) : r->windowBytes);
    const uint64_t from = Reached(r);
    const ZbmPieceResult p = DecodeZbmPiece(&cursor, inEnd, inputEnds, r->window, r->window + r->filled, end);
    r->filled = static_cast<size_t>(p.out - r->window);
    if (p.refusal != nullptr) {
      result = RefuseComposed(r, GeneralError, p.refusal);
      break;
    }
    if (TakeDecoded(r, from) != ZBM_READ_OK || !Going(r)) {
      result = r->result;
      break;
    }
    if (p.ended) {
      result = StreamEnded(r);
      break;
    }
    if (p.inputWanted) break;
    // No room for the next token: at the limit the image is too long.
    if (room <= r->windowBytes) {
      result = RefuseComposed(r, GeneralError, kZbmOutputOverflow);
      break;
    }
    if (!MakeRoom(r)) {
      result = RefuseComposed(r, NoMemory, nullptr);
      break;
    }
  }
  *in = cursor.in;
  r->bit = cursor.bit;
  return result;
}

// The stream's bytes [bytes, end).
int FeedStream(ZbmRowReader* r, const uint8_t* bytes, const uint8_t* end) {
  if (r->carried != 0) {
    // A token begun in an earlier piece: finished in the carry.
    const size_t take = static_cast<size_t>(end - bytes) < kCarryBytes - r->carried
                            ? static_cast<size_t>(end - bytes)
                            : kCarryBytes - r->carried;
    memcpy(r->carry + r->carried, bytes, take);
    const uint8_t* in = r->carry;
    const uint8_t* const carryEnd = r->carry + r->carried + take;
    const int result = Decode(r, &in, carryEnd, false);
    if (result != ZBM_READ_OK || r->stage != Stage::Stream) return result;
    if (take == static_cast<size_t>(end - bytes)) {
      r->carried = static_cast<size_t>(carryEnd - in);
      memmove(r->carry, in, r->carried);
      return ZBM_READ_OK;
    }
    // Fewer bytes than a token's are left in the carry, so the cursor is
    // past those carried from before.
    bytes += (in - r->carry) - static_cast<ptrdiff_t>(r->carried);
    r->carried = 0;
  }
  const uint8_t* in = bytes;
  const int result = Decode(r, &in, end, false);
  if (result != ZBM_READ_OK || r->stage != Stage::Stream) return result;
  r->carried = static_cast<size_t>(end - in);
  memcpy(r->carry, in, r->carried);
  return ZBM_READ_OK;
}

// The decoder's limit is the header's: the one that the size of the file
// sets as well (ZbmOutputCapacity) is never reached by the stream it holds.
void StartStream(ZbmRowReader* r) {
  r->stage = Stage::Stream;
  r->limit = static_cast<uint64_t>(r->header.decodedSize) + kZbmOutputSlack;
  r->bit = ZbmStreamStart(r->carry).bit;
}

}  // namespace

ZbmRowReader* ZbmRowReaderNew(const ZbmRowSink* sink) {
  ZbmRowReader* r = static_cast<ZbmRowReader*>(calloc(1, sizeof(ZbmRowReader)));
  if (r == nullptr) return nullptr;
  r->window = static_cast<uint8_t*>(malloc(kWindowBytes));
  if (r->window == nullptr) {
    free(r);
    return nullptr;
  }
  r->windowBytes = kWindowBytes;
  r->sink = *sink;
  r->stage = Stage::Header;
  r->result = ZBM_READ_OK;
  r->image = Image::Unknown;
  return r;
}

void ZbmRowReaderFree(ZbmRowReader* r) {
  if (r == nullptr) return;
  free(r->window);
  free(r->stored);
  free(r->rgb);
  free(r);
}

void ZbmRowReaderSetMessage(ZbmRowReader* r, const char* text) {
  CopyText(r->message, sizeof r->message, text != nullptr ? text : "");
  r->messageSet = true;
}

int ZbmRowReaderHasInfo(const ZbmRowReader* r) { return r->image == Image::Known; }

namespace {

int Answer(const ZbmRowReader* r, char* message, size_t messageSize) {
  if (message != nullptr && messageSize != 0) {
    message[0] = '\0';
    if (r->stage == Stage::Refused) CopyText(message, messageSize, r->message);
  }
  return r->stage == Stage::Refused ? r->result : ZBM_READ_OK;
}

int FeedBytes(ZbmRowReader* r, const uint8_t* bytes, size_t size) {
  const uint8_t* const end = bytes + size;
  if (r->stage == Stage::Header) {
    while (bytes < end && r->fileAt < kZbmHeaderSize) {
      r->fileHead[r->fileAt++] = *bytes++;
      if (const char* refusal = CheckZbmSignature(r->fileHead, static_cast<size_t>(r->fileAt)))
        return RefuseComposed(r, GeneralError, refusal);
    }
    if (r->fileAt < kZbmHeaderSize) return ZBM_READ_OK;
    r->header = ReadZbmHeader(r->fileHead);
    r->stage = Stage::BeforeStream;
    if (r->header.streamOffset < kZbmHeaderSize) {
      // The stream starts inside the header.
      StartStream(r);
      r->carried = kZbmHeaderSize - r->header.streamOffset;
      memcpy(r->carry, r->fileHead + r->header.streamOffset, r->carried);
    }
  }
  if (r->stage == Stage::BeforeStream) {
    const uint64_t before = r->header.streamOffset - r->fileAt;
    if (static_cast<uint64_t>(end - bytes) <= before) {
      r->fileAt += static_cast<uint64_t>(end - bytes);
      return ZBM_READ_OK;
    }
    bytes += before;
    r->fileAt += before;
    StartStream(r);
  }
  if (r->stage != Stage::Stream) return ZBM_READ_OK;
  r->fileAt += static_cast<uint64_t>(end - bytes);
  return FeedStream(r, bytes, end);
}

}  // namespace

int ZbmRowReaderFeed(ZbmRowReader* r, const uint8_t* bytes, size_t size, char* message, size_t messageSize) {
  if (bytes != nullptr && size != 0 && Going(r)) FeedBytes(r, bytes, size);
  return Answer(r, message, messageSize);
}

int ZbmRowReaderFinish(ZbmRowReader* r, char* message, size_t messageSize) {
  if (r->stage == Stage::Header) {
    ZbmHeader header;
    // The file ends inside its header: the refusal a whole file gets.
    if (const char* refusal = CheckZbmHeader(r->fileHead, static_cast<size_t>(r->fileAt), &header))
      RefuseComposed(r, GeneralError, refusal);
  } else if (r->stage == Stage::BeforeStream) {
    RefuseComposed(r, GeneralError, kZbmOffsetOutsideFile);
  } else if (r->stage == Stage::Stream) {
    const uint8_t* in = r->carry;
    if (Decode(r, &in, r->carry + r->carried, true) == ZBM_READ_OK && r->stage == Stage::Stream)
      RefuseComposed(r, GeneralError, kZbmStreamPastEnd);
  }
  return Answer(r, message, messageSize);
}

// ---- scaling --------------------------------------------------------------

struct ZbmRowScaler {
  int32_t srcWidth, srcHeight, dstWidth, dstHeight;
  int bottomUp;
  int32_t next;      // the source row expected
  uint32_t rows;     // source rows in the sums
  uint64_t* sums;    // dstWidth x 3
  uint8_t* out;      // dstWidth x 3
};

namespace {

// The smaller picture's row or column of source row or column i.
int32_t BoxOf(int32_t i, int32_t src, int32_t dst) {
  return static_cast<int32_t>(static_cast<int64_t>(i) * dst / src);
}

// The first source column or row of box b.
int32_t BoxStart(int32_t b, int32_t src, int32_t dst) {
  return static_cast<int32_t>((static_cast<int64_t>(b) * src + dst - 1) / dst);
}

}  // namespace

ZbmRowScaler* ZbmRowScalerNew(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                              int bottomUp) {
  if (dstWidth < 1 || dstHeight < 1 || dstWidth > srcWidth || dstHeight > srcHeight) return nullptr;
  ZbmRowScaler* s = static_cast<ZbmRowScaler*>(calloc(1, sizeof(ZbmRowScaler)));
  if (s == nullptr) return nullptr;
  s->sums = static_cast<uint64_t*>(calloc(3 * static_cast<size_t>(dstWidth), sizeof(uint64_t)));
  s->out = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(dstWidth)));
  if (s->sums == nullptr || s->out == nullptr) {
    ZbmRowScalerFree(s);
    return nullptr;
  }
  s->srcWidth = srcWidth;
  s->srcHeight = srcHeight;
  s->dstWidth = dstWidth;
  s->dstHeight = dstHeight;
  s->bottomUp = bottomUp != 0;
  s->next = s->bottomUp ? srcHeight - 1 : 0;
  return s;
}

int ZbmRowScalerPut(ZbmRowScaler* s, int32_t y, const uint8_t* rgb, ZbmScaledRow done, void* context) {
  if (y != s->next) return 0;
  s->next += s->bottomUp ? -1 : 1;
  // Every column into the sum of its box.
  uint64_t* sum = s->sums;
  int32_t x = 0;
  for (int32_t b = 0; b < s->dstWidth; b++, sum += 3) {
    const int32_t stop = BoxStart(b + 1, s->srcWidth, s->dstWidth);
    uint64_t red = 0, green = 0, blue = 0;
    for (; x < stop; x++) {
      red += rgb[3 * static_cast<size_t>(x)];
      green += rgb[3 * static_cast<size_t>(x) + 1];
      blue += rgb[3 * static_cast<size_t>(x) + 2];
    }
    sum[0] += red;
    sum[1] += green;
    sum[2] += blue;
  }
  s->rows++;
  // The box's last row in the order they come: the next is in another box.
  const int32_t box = BoxOf(y, s->srcHeight, s->dstHeight);
  const bool last = s->next < 0 || s->next >= s->srcHeight || BoxOf(s->next, s->srcHeight, s->dstHeight) != box;
  if (!last) return 1;
  sum = s->sums;
  for (int32_t b = 0; b < s->dstWidth; b++, sum += 3) {
    const uint64_t pixels = static_cast<uint64_t>(BoxStart(b + 1, s->srcWidth, s->dstWidth) -
                                                  BoxStart(b, s->srcWidth, s->dstWidth)) *
                            s->rows;
    for (int c = 0; c < 3; c++) {
      s->out[3 * static_cast<size_t>(b) + c] = static_cast<uint8_t>((sum[c] + pixels / 2) / pixels);
      sum[c] = 0;
    }
  }
  s->rows = 0;
  return done(context, box, s->out);
}

void ZbmRowScalerFree(ZbmRowScaler* s) {
  if (s == nullptr) return;
  free(s->sums);
  free(s->out);
  free(s);
}

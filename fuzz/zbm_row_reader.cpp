// Fuzz target: the row reader of the desktop loaders (ZbmRowReaderFeed,
// ZbmRowReaderFinish) on arbitrary file bytes pushed in pieces, to a sink
// that takes its rows, stops early or refuses, against the whole read.
//
// The input is four bytes that choose the sink and the pieces, then the
// file (see Control below). Each piece is fed from a block of its own size,
// so that a read past it shows.
//
// Besides the sanitizers:
// - info comes at most once, before any row; rows come only after it
//   answered 1 and never after the sink stopped, each once, in the file's
//   order (the bottom row first unless topDown), each read whole (width x 3
//   bytes);
// - the sink's stop is no refusal, its refusal is the reader's with the
//   sink's text, the reader's own refusals have a message and stay the same
//   on later calls; the reader ends with OK only once every row has come
//   or the sink stopped;
// - where the picture is small enough to be read whole (width x height x 3
//   bytes under kWholeReadBudget), ZbmReadImage on the same bytes: the
//   same info, every row given the same as ZbmImageRgbRow's, and, when the
//   sink took every row, the same result and message. Larger pictures go
//   through the row reader alone (under libFuzzer their first rows only):
//   they are what it is for, and its memory must stay a window and a row
//   whatever the picture, which the malloc limit of fuzz/run.sh holds it
//   to.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_report.h"
#include "fuzz_support.h"
#include "image/zbm_decode.h"
#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"

namespace {

constexpr uint64_t kWholeReadBudget = uint64_t{32} << 20;
// Under libFuzzer, the rows of a larger picture that the sink takes before
// it stops: the reader has taken all it takes by the first of them, and a
// picture of 20000 x 20000 taken whole costs seconds an input. The replay
// takes every row.
constexpr uint64_t kLargePictureRowBytes = uint64_t{1} << 20;
// The row reader keeps at most this much of an image whose rows start
// inside its header and colour table; past it, such a file is refused for
// want of memory where the whole read takes it.
constexpr uint64_t kRowReaderLargestWindow = uint64_t{16} << 20;
constexpr size_t kMessageBytes = 1200;
const char kSinkRefusal[] = "Image too large for this host";

// The first bytes of the input:
//   sink: bits 0-1, what info answers (0 and 1: go on; 2: stop, only the
//     size was wanted; 3: refuse); bits 2-7 (k): k >= 32 stops after
//     k - 31 rows, a smaller k takes every row;
//   pieces: the sizes of the pieces in turn, c < 128 giving c + 1 bytes,
//     and c >= 128 giving (c - 127) x 512 (up to 64 KiB: the whole file).
struct Control {
  uint8_t sink;
  uint8_t pieces[3];
};
constexpr size_t kControlBytes = sizeof(Control);

size_t PieceSize(uint8_t c) { return c < 128 ? size_t{c} + 1 : (size_t{c} - 127) * 512; }

struct Sink {
  const uint8_t* file;
  size_t size;
  ZbmRowReader* reader;
  int infoAnswer;       // 1, 0 or -1
  int32_t rowsWanted;   // rows taken before stopping; -1: all
  bool infoCalled;
  bool stopped;         // info or a row answered 0
  ZbmImageInfo info;
  int32_t rows;         // rows given
  int32_t next;         // the row expected next
  std::vector<uint8_t> expected;
  // The whole read, made where the picture is small enough.
  bool whole;
  int wholeResult;
  char wholeMessage[kMessageBytes];
  ZbmImage image;
};

int OnInfo(void* context, const ZbmImageInfo* info) {
  Sink* s = static_cast<Sink*>(context);
  FUZZ_CHECK(!s->infoCalled && !s->stopped);
  s->infoCalled = true;
  s->info = *info;
  FUZZ_CHECK(info->width >= 1 && info->height >= 1);
  FUZZ_CHECK(info->depth == 2 || info->depth == 4 || info->depth == 8 || info->depth == 16 || info->depth == 24 ||
             info->depth == 32);
  FUZZ_CHECK(info->topDown == 0 || info->topDown == 1);
  s->next = info->topDown ? 0 : info->height - 1;
  if (3 * static_cast<uint64_t>(info->width) * static_cast<uint64_t>(info->height) <= kWholeReadBudget) {
    s->whole = true;
    s->wholeResult = ZbmReadImage(s->file, s->size, &s->image, s->wholeMessage, sizeof s->wholeMessage);
    if (s->wholeResult == ZBM_READ_OK) {
      const ZbmImage& w = s->image;
      FUZZ_CHECK(info->width == w.width && info->height == w.height && info->depth == w.depth);
      FUZZ_CHECK(info->topDown == w.topDown && info->compression == w.compression &&
                 info->colorCount == w.colorCount);
      // Blue, green and red of each entry (the viewer's palette marks the
      // fourth byte of the whole read's); the masks of 16 and 32 bits whole.
      for (int i = 0; i < 256; i++) FUZZ_CHECK(memcmp(info->colors[i], w.colors[i], 3) == 0);
      if (w.depth >= 16) FUZZ_CHECK(memcmp(info->colors, w.colors, sizeof w.colors) == 0);
      s->expected.resize(3 * static_cast<size_t>(w.width));
    }
  }
#ifdef Q4V_LIBFUZZER
  if (!s->whole) {
    const int32_t rows = static_cast<int32_t>(kLargePictureRowBytes / (3 * static_cast<uint64_t>(info->width)) + 1);
    if (s->rowsWanted < 0 || s->rowsWanted > rows) s->rowsWanted = rows;
  }
#endif
  if (s->infoAnswer == -1) ZbmRowReaderSetMessage(s->reader, kSinkRefusal);
  if (s->infoAnswer == 0) s->stopped = true;
  return s->infoAnswer;
}

int OnRow(void* context, int32_t y, const uint8_t* rgb) {
  Sink* s = static_cast<Sink*>(context);
  FUZZ_CHECK(s->infoCalled && s->infoAnswer == 1 && !s->stopped);
  FUZZ_CHECK(y == s->next);
  s->next += s->info.topDown ? 1 : -1;
  s->rows++;
  const size_t rowBytes = 3 * static_cast<size_t>(s->info.width);
  if (s->whole && s->wholeResult == ZBM_READ_OK) {
    FUZZ_CHECK(ZbmImageRgbRow(&s->image, y, s->expected.data()) == 1);
    FUZZ_CHECK(memcmp(rgb, s->expected.data(), rowBytes) == 0);
  } else {
    // Its first and last byte, so that a row shorter than the width shows.
    volatile uint8_t ends = static_cast<uint8_t>(rgb[0] ^ rgb[rowBytes - 1]);
    (void)ends;
  }
  if (s->rowsWanted >= 0 && s->rows >= s->rowsWanted) {
    s->stopped = true;
    return 0;
  }
  return 1;
}

// A refusal: its message set, and the same on a later call.
void CheckRefusal(ZbmRowReader* reader, int result, const char* message) {
  FUZZ_CHECK(result == ZBM_READ_REFUSED || result == ZBM_READ_NO_MEMORY);
  FUZZ_CHECK(memchr(message, '\0', kMessageBytes) != nullptr && message[0] != '\0');
  char again[kMessageBytes];
  const uint8_t byte = 0;
  FUZZ_CHECK(ZbmRowReaderFeed(reader, &byte, 1, again, sizeof again) == result);
  FUZZ_CHECK(strcmp(again, message) == 0);
  FUZZ_CHECK(ZbmRowReaderFinish(reader, again, sizeof again) == result);
  FUZZ_CHECK(strcmp(again, message) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  Control control;
  memcpy(&control, data, kControlBytes);
  const uint8_t* const file = data + kControlBytes;
  const size_t fileSize = size - kControlBytes;

  Sink s = {};
  s.file = file;
  s.size = fileSize;
  const int answers[4] = {1, 1, 0, -1};
  s.infoAnswer = answers[control.sink & 3];
  s.rowsWanted = control.sink >> 2 >= 32 ? (control.sink >> 2) - 31 : -1;
  const ZbmRowSink sink = {&s, OnInfo, OnRow};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  FUZZ_CHECK(reader != nullptr);
  s.reader = reader;

  // Every piece is fed, also after a stop or a refusal: later bytes are
  // ignored then.
  char message[kMessageBytes];
  int result = ZBM_READ_OK;
  bool refused = false;
  size_t at = 0;
  for (int i = 0; at < fileSize; i = (i + 1) % 3) {
    const size_t n = PieceSize(control.pieces[i]) < fileSize - at ? PieceSize(control.pieces[i]) : fileSize - at;
    uint8_t* piece = static_cast<uint8_t*>(malloc(n));
    FUZZ_CHECK(piece != nullptr);
    memcpy(piece, file + at, n);
    memset(message, 0x5A, sizeof message);
    const int fed = ZbmRowReaderFeed(reader, piece, n, message, sizeof message);
    free(piece);
    at += n;
    if (refused) {
      FUZZ_CHECK(fed == result);
    } else if (fed != ZBM_READ_OK) {
      refused = true;
      result = fed;
    }
  }
  if (!refused) {
    memset(message, 0x5A, sizeof message);
    result = ZbmRowReaderFinish(reader, message, sizeof message);
  }
  FUZZ_CHECK(memchr(message, '\0', sizeof message) != nullptr);

  if (result == ZBM_READ_OK) {
    FUZZ_CHECK(message[0] == '\0');
    // A file taken has given its size, and every row unless the sink stopped.
    FUZZ_CHECK(s.infoCalled && s.infoAnswer != -1);
    if (!s.stopped) FUZZ_CHECK(s.rows == s.info.height);
  } else {
    CheckRefusal(reader, result, message);
  }
  // Stopping is quiet; the sink's refusal is the reader's, with its text.
  if (s.stopped) FUZZ_CHECK(result == ZBM_READ_OK);
  if (s.infoCalled && s.infoAnswer == -1)
    FUZZ_CHECK(result == ZBM_READ_REFUSED && strcmp(message, kSinkRefusal) == 0 && s.rows == 0);

  // Against the whole read: made in info where the picture is small; where
  // info never came, the file is refused and the whole read is cheap.
  if (!s.infoCalled) {
    s.wholeResult = ZbmReadImage(file, fileSize, &s.image, s.wholeMessage, sizeof s.wholeMessage);
    // Rows that start inside a header of megabytes: refused for want of
    // memory by the row reader alone.
    ZbmHeader header;
    const bool farRows = result == ZBM_READ_NO_MEMORY && CheckZbmHeader(file, fileSize, &header) == nullptr &&
                         ZbmOutputCapacity(header, fileSize) > kRowReaderLargestWindow;
    if (farRows && s.wholeResult == ZBM_READ_OK)
      FUZZ_CHECK(strcmp(message, ComposeErrorText(NoMemory, nullptr).c_str()) == 0);
    else
      FUZZ_CHECK(s.wholeResult == result && strcmp(s.wholeMessage, message) == 0);
  } else if (s.whole && s.infoAnswer == 1 && !s.stopped) {
    FUZZ_CHECK(s.wholeResult == result && strcmp(s.wholeMessage, message) == 0);
  }
  ZbmFreeImage(&s.image);
  ZbmRowReaderFree(reader);
  return 0;
}

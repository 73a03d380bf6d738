// The row reader against the whole read: every file of a table of valid
// and hostile ones, every fuzz seed and regression fixture, fed whole and
// in pieces of many sizes, must give what ZbmReadImage gives for it: the
// same result and message, or the same image row for row. Then what the
// whole read cannot show: the sink stopping or refusing, the size known
// from the header alone, input past 4 GiB, and the row scaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/error_report.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/zbm_files.h"
#include "support/zbm_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int result = 0;
  std::string message;
  bool hasImage = false;
  int32_t width = 0, height = 0, depth = 0;
  uint32_t compression = 0, colorCount = 0;
  std::vector<int32_t> order;  // rows in the order given
  Bytes rgb;                   // top row first
};

Outcome WholeRead(const Bytes& file) {
  Outcome o;
  ZbmImage image;
  char message[1200];
  o.result = ZbmReadImage(file.data(), file.size(), &image, message, sizeof message);
  o.message = message;
  if (o.result == ZBM_READ_OK) {
    o.hasImage = true;
    o.width = image.width;
    o.height = image.height;
    o.depth = image.depth;
    o.compression = image.compression;
    o.colorCount = image.colorCount;
    o.rgb.resize(3 * static_cast<size_t>(image.width) * image.height);
    for (int32_t y = 0; y < image.height; y++) ZbmImageRgbRow(&image, y, &o.rgb[3 * static_cast<size_t>(image.width) * y]);
  }
  ZbmFreeImage(&image);
  return o;
}

struct Collect {
  Outcome* o;
  int infoAnswer = 1;
  int rowsWanted = -1;  // rows to take before stopping; -1: all
  const char* refusal = nullptr;
  ZbmRowReader* reader = nullptr;
};

int OnInfo(void* context, const ZbmImageInfo* info) {
  Collect* c = static_cast<Collect*>(context);
  Outcome* o = c->o;
  o->hasImage = true;
  o->width = info->width;
  o->height = info->height;
  o->depth = info->depth;
  o->compression = info->compression;
  o->colorCount = info->colorCount;
  if (c->infoAnswer == 1) o->rgb.assign(3 * static_cast<size_t>(info->width) * info->height, 0);
  if (c->refusal != nullptr) ZbmRowReaderSetMessage(c->reader, c->refusal);
  return c->infoAnswer;
}

int OnRow(void* context, int32_t y, const uint8_t* rgb) {
  Collect* c = static_cast<Collect*>(context);
  Outcome* o = c->o;
  EXPECT_TRUE(y >= 0 && y < o->height) << y;
  if (y < 0 || y >= o->height) return 0;
  o->order.push_back(y);
  memcpy(&o->rgb[3 * static_cast<size_t>(o->width) * y], rgb, 3 * static_cast<size_t>(o->width));
  if (c->rowsWanted >= 0 && static_cast<int>(o->order.size()) >= c->rowsWanted) return 0;
  return 1;
}

// The file fed in pieces of piece bytes (0: whole), to the sink c says
// (its outcome is the one returned).
Outcome RowRead(const Bytes& file, size_t piece, Collect* c = nullptr) {
  Outcome o;
  Collect own;
  if (c == nullptr) c = &own;
  c->o = &o;
  ZbmRowSink sink = {c, OnInfo, OnRow};
  ZbmRowReader* r = ZbmRowReaderNew(&sink);
  c->reader = r;
  char message[1200] = "unset";
  int result = ZBM_READ_OK;
  size_t at = 0;
  if (piece == 0) piece = file.size();
  while (at < file.size() && result == ZBM_READ_OK) {
    const size_t n = std::min(piece, file.size() - at);
    // Each piece in a block of its own size, so that a read past it shows
    // under the sanitizers.
    Bytes bytes(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + n));
    result = ZbmRowReaderFeed(r, bytes.data(), bytes.size(), message, sizeof message);
    at += n;
  }
  if (result == ZBM_READ_OK) result = ZbmRowReaderFinish(r, message, sizeof message);
  o.result = result;
  o.message = message;
  ZbmRowReaderFree(r);
  return o;
}

// A reader that a test pushes bytes to itself, its rows collected into o.
struct Pushed {
  Outcome o;
  Collect c;
  ZbmRowReader* r;
  char message[600] = "";
  explicit Pushed(int infoAnswer = 1) {
    c.o = &o;
    c.infoAnswer = infoAnswer;
    const ZbmRowSink sink = {&c, OnInfo, OnRow};
    r = ZbmRowReaderNew(&sink);
    c.reader = r;
  }
  ~Pushed() { ZbmRowReaderFree(r); }
  Pushed(const Pushed&) = delete;
  Pushed& operator=(const Pushed&) = delete;
  int Feed(const uint8_t* bytes, size_t size) { return ZbmRowReaderFeed(r, bytes, size, message, sizeof message); }
  int Feed(const Bytes& bytes) { return Feed(bytes.data(), bytes.size()); }
  int Finish() { return ZbmRowReaderFinish(r, message, sizeof message); }
};

void ExpectAgree(const std::string& name, const Bytes& file) {
  const Outcome whole = WholeRead(file);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{129}, size_t{130}, size_t{4093}}) {
    SCOPED_TRACE(name + " in pieces of " + std::to_string(piece));
    const Outcome rows = RowRead(file, piece);
    ASSERT_EQ(rows.result, whole.result);
    EXPECT_EQ(rows.message, whole.message);
    if (whole.result != ZBM_READ_OK) continue;
    ASSERT_TRUE(rows.hasImage);
    EXPECT_EQ(rows.width, whole.width);
    EXPECT_EQ(rows.height, whole.height);
    EXPECT_EQ(rows.depth, whole.depth);
    EXPECT_EQ(rows.compression, whole.compression);
    EXPECT_EQ(rows.colorCount, whole.colorCount);
    // Every row once, bottom row first, as the file stores them.
    ASSERT_EQ(rows.order.size(), static_cast<size_t>(whole.height));
    for (int32_t i = 0; i < whole.height; i++) ASSERT_EQ(rows.order[i], whole.height - 1 - i);
    EXPECT_TRUE(rows.rgb == whole.rgb);
  }
}

// The BMP image with its 32-bit field at `at` set to value.
Bytes Patched(Bytes bmp, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bmp[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return bmp;
}

Bytes Cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

uint8_t Diagonal(int32_t x, int32_t y) { return static_cast<uint8_t>(x + 3 * y); }

// A BMP image of run-length data.
Bytes RleBmp(int32_t width, int32_t height, int bitCount, const Bytes& data) {
  BmpSpec layout = PlainBmpSpec(width, height, static_cast<uint16_t>(bitCount));
  layout.compression = bitCount == 8 ? BI_RLE8 : BI_RLE4;
  layout.pixels = data;
  return MakeBmp(layout);
}

// A ZBM file whose stream is what build writes.
Bytes StreamFile(void (*build)(ZbmBitWriter&), uint32_t decodedSize, uint32_t streamOffset = 14) {
  ZbmBitWriter w;
  ZbmStartStream(w);
  build(w);
  return WrapZbmStream(w.bytes, decodedSize, streamOffset);
}

std::vector<std::pair<std::string, Bytes>> Table() {
  std::vector<std::pair<std::string, Bytes>> t;
  for (uint16_t bits : {2, 4, 8, 16, 24, 32}) {
    t.push_back({"plain-" + std::to_string(bits), ZbmOf(PlainBmpSpec(37, 11, bits))});
    t.push_back({"top-down-" + std::to_string(bits), ZbmOf(PlainBmpSpec(5, -3, bits))});
  }
  t.push_back({"one-pixel-under-100-bytes", ZbmOf(PlainBmpSpec(1, 1, 24))});
  t.push_back({"bit-fields-565", ZbmOf(Bmp565Spec(9, 4))});
  t.push_back({"bit-fields-32", ZbmOf(BitFieldsBmpSpec(6, 3, 32, {0xFF000000u, 0xFF0000u, 0xFF00u}))});
  t.push_back({"bit-fields-zero-masks", ZbmOf(BitFieldsBmpSpec(6, 3, 16, {0, 0, 0}))});
  t.push_back({"v5-header-8", ZbmOf(WithInfoSize(PlainBmpSpec(8, 8, 8), 124))});
  t.push_back({"table-far-in", ZbmOf(WithInfoSize(PlainBmpSpec(40, 3, 8), 200000))});
  {
    BmpSpec gap = PlainBmpSpec(300, 200, 24);
    gap.gapBeforePixels = 70000;
    t.push_back({"rows-far-past-table", ZbmOf(gap)});
  }
  // Rows that start inside the header, before all the checks read is out.
  const Bytes far = MakeBmp(WithInfoSize(PlainBmpSpec(4, 2, 8), 150000));
  t.push_back({"rows-inside-header", ZbmOf(Patched(far, 10, 20))});
  t.push_back({"rows-inside-header-past-end", ZbmOf(Patched(far, 10, static_cast<uint32_t>(far.size()) - 3))});
  const Bytes big = MakeBmp(PlainBmpSpec(700, 300, 24));
  t.push_back({"large-24", ZbmOf(big)});
  t.push_back({"rows-outside-image", ZbmOf(Cut(big, big.size() - 1))});
  t.push_back({"colour-table-outside-image", ZbmOf(Cut(MakeBmp(PlainBmpSpec(4, 4, 8)), 300))});
  t.push_back({"header-outside-image", ZbmOf(Cut(big, 30))});
  t.push_back({"masks-outside-image", ZbmOf(Cut(MakeBmp(Bmp565Spec(3, 3)), 60))});
  t.push_back({"not-bm", ZbmOf(Patched(big, 0, 0x12345678))});
  t.push_back({"core-header", ZbmOf(Patched(big, 14, 12))});
  t.push_back({"bit-count-1", ZbmOf(Patched(big, 28, 1))});
  t.push_back({"width-0", ZbmOf(Patched(big, 18, 0))});
  t.push_back({"too-large", ZbmOf(Patched(Patched(big, 18, 0x10000), 22, 0x10000))});
  t.push_back({"rle-on-24", ZbmOf(Patched(big, 30, BI_RLE8))});

  const Bytes rows8 = IndexRows(53, 17, 8, Diagonal);
  t.push_back({"rle8", ZbmOf(RleBmp(53, 17, 8, EncodeRle(rows8, 53, 17, 8)))});
  const Bytes rows4 = IndexRows(31, 9, 4, Diagonal);
  t.push_back({"rle4", ZbmOf(RleBmp(31, 9, 4, EncodeRle(rows4, 31, 9, 4)))});
  t.push_back({"rle8-cut-short", ZbmOf(RleBmp(53, 17, 8, Cut(EncodeRle(rows8, 53, 17, 8), 300)))});
  {
    RleStream s(8);
    s.Run(5, 7).Delta(3, 2).Run(2, 9).EndOfLine().Absolute({1, 2, 3, 4, 5}).EndOfImage();
    t.push_back({"rle8-delta", ZbmOf(RleBmp(20, 8, 8, s.bytes))});
  }
  {
    // Run-length data of end-of-line codes only: the largest picture the
    // checks let through for so little data.
    t.push_back({"rle8-end-of-lines", ZbmOf(EndOfLinesBmp(2000, 2000))});
    RleStream s(8);
    for (int i = 0; i < 2000; i++) s.EndOfLine();
    t.push_back({"rle8-data-too-short", ZbmOf(RleBmp(5000, 5000, 8, s.bytes))});
    Bytes offset = RleBmp(2000, 2000, 8, s.bytes);
    t.push_back({"rle8-offset-outside", ZbmOf(Patched(offset, 10, static_cast<uint32_t>(offset.size()) + 1))});
  }

  // The container and its stream.
  const Bytes good = ZbmOf(MakeBmp(PlainBmpSpec(30, 20, 8)));
  t.push_back({"empty", {}});
  t.push_back({"signature-cut", Cut(good, 4)});
  t.push_back({"header-cut", Cut(good, 13)});
  t.push_back({"other-signature", Patched(good, 2, 0x00015F71)});
  t.push_back({"stream-offset-outside", Patched(good, 10, static_cast<uint32_t>(good.size()))});
  t.push_back({"stream-offset-far", Patched(good, 10, 0xFFFFFFF0u)});
  t.push_back({"stream-offset-in-header", Patched(good, 10, 3)});
  t.push_back({"stream-cut-1", Cut(good, good.size() - 1)});
  t.push_back({"stream-cut-half", Cut(good, good.size() / 2)});
  t.push_back({"decoded-size-small", Patched(good, 6, 100)});
  t.push_back({"decoded-size-0", Patched(good, 6, 0)});
  {
    Bytes after = good;
    after.resize(after.size() + 5000, 0xFF);
    t.push_back({"bytes-after-end", after});
  }
  t.push_back({"back-reference-too-far", StreamFile([](ZbmBitWriter& w) {
                 const uint8_t bytes[3] = {1, 2, 3};
                 ZbmPutLiteralRun(w, bytes, 3);
                 ZbmPutBackReference(w, 2, 4);
                 ZbmPutEnd(w);
               }, 100)});
  t.push_back({"zero-back-reference-far", StreamFile([](ZbmBitWriter& w) {
                 ZbmPutBackReference(w, 0, 1000);
                 ZbmPutEnd(w);
               }, 100)});
  t.push_back({"overflow", StreamFile([](ZbmBitWriter& w) {
                 const uint8_t bytes[100] = {};
                 for (int i = 0; i < 3; i++) ZbmPutLiteralRun(w, bytes, 100);
                 ZbmPutEnd(w);
               }, 200)});
  t.push_back({"no-end-token", StreamFile([](ZbmBitWriter& w) {
                 const uint8_t bytes[50] = {};
                 ZbmPutLiteralRun(w, bytes, 50);
               }, 200)});
  return t;
}

TEST(ZbmRowReader, AgreesWithTheWholeReadOnTable) {
  for (const auto& c : Table()) ExpectAgree(c.first, c.second);
}

TEST(ZbmRowReader, AgreesWithTheWholeReadOnSeedsAndFixtures) {
  std::vector<std::filesystem::path> files;
  for (const char* root : {SEEDS_DIR "/zbm_pixels", REGRESSION_DIR}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && ext != ".cpp" && ext != ".txt" && ext != ".md") files.push_back(entry.path());
    }
  }
  ASSERT_GT(files.size(), 20u);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) ExpectAgree(f.string(), ReadFileBytes(f.string()));
}

TEST(ZbmRowReader, RowsInsideAHeaderOfMegabytesAreRefusedForWantOfMemory) {
  // The rows start inside an info header of 20 MB, before the colour
  // table at its end: they would have to be kept until the table is out.
  // The whole read takes the file; the row reader keeps at most 16 MB.
  const Bytes bmp = Patched(MakeBmp(WithInfoSize(PlainBmpSpec(4, 2, 8), 20u << 20)), 10, 20);
  const Bytes file = ZbmOf(bmp);
  ASSERT_EQ(WholeRead(file).result, ZBM_READ_OK);
  const Outcome rows = RowRead(file, 4096);
  EXPECT_EQ(rows.result, ZBM_READ_NO_MEMORY);
  EXPECT_EQ(rows.message, ComposeErrorText(NoMemory, nullptr));
  EXPECT_FALSE(rows.hasImage);
}

TEST(ZbmRowReader, SizeFromTheHeaderAloneWhenOnlyTheSizeIsWanted) {
  const Bytes bomb = ZbmOf(EndOfLinesBmp(20000, 20000));
  ASSERT_LT(bomb.size(), size_t{80} << 10);
  Pushed p(0);
  // The header is in the first bytes: the size is known from them.
  ASSERT_EQ(p.Feed(bomb.data(), 2000), ZBM_READ_OK);
  EXPECT_TRUE(ZbmRowReaderHasInfo(p.r));
  EXPECT_EQ(p.o.width, 20000);
  EXPECT_EQ(p.o.height, 20000);
  // Stopped: the rest is ignored, the end is no refusal, no row came.
  EXPECT_EQ(p.Feed(bomb.data() + 2000, bomb.size() - 2000), ZBM_READ_OK);
  EXPECT_EQ(p.Finish(), ZBM_READ_OK);
  EXPECT_TRUE(p.o.order.empty());
}

TEST(ZbmRowReader, RefusalOfTheSinkIsTheReadersWithItsMessage) {
  Collect c;
  c.infoAnswer = -1;
  c.refusal = "too large for this host";
  const Bytes file = ZbmOf(PlainBmpSpec(30, 20, 8));
  const Outcome refused = RowRead(file, 3, &c);
  EXPECT_EQ(refused.result, ZBM_READ_REFUSED);
  EXPECT_EQ(refused.message, "too large for this host");
  EXPECT_EQ(refused.width, 30);
  EXPECT_TRUE(refused.order.empty());
}

TEST(ZbmRowReader, SinkStopsAfterSomeRows) {
  for (const Bytes& file : {ZbmOf(PlainBmpSpec(30, 20, 8)),
                            ZbmOf(RleBmp(53, 17, 8, EncodeRle(IndexRows(53, 17, 8, Diagonal), 53, 17, 8)))}) {
    Collect c;
    c.rowsWanted = 5;
    const Outcome stopped = RowRead(file, 11, &c);
    EXPECT_EQ(stopped.result, ZBM_READ_OK);
    EXPECT_EQ(stopped.order.size(), 5u);
  }
}

// Feeds total bytes of zeros (in pieces of 1 MiB).
int FeedZeros(Pushed* p, uint64_t total) {
  const Bytes zeros(size_t{1} << 20, 0);
  int result = ZBM_READ_OK;
  for (uint64_t fed = 0; fed < total && result == ZBM_READ_OK; fed += zeros.size())
    result = p->Feed(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), total - fed)));
  return result;
}

constexpr uint64_t kPast4GiB = (uint64_t{4} << 30) + (uint64_t{64} << 20);

TEST(ZbmRowReader, BytesPast4GiBAfterTheEndAreIgnored) {
  const Bytes file = ZbmOf(PlainBmpSpec(30, 20, 8));
  Pushed p;
  ASSERT_EQ(p.Feed(file), ZBM_READ_OK);
  EXPECT_EQ(FeedZeros(&p, kPast4GiB), ZBM_READ_OK);
  EXPECT_EQ(p.Finish(), ZBM_READ_OK);
  EXPECT_TRUE(p.o.rgb == WholeRead(file).rgb);
}

TEST(ZbmRowReader, StreamStartingPast4GiBOfBytes) {
  // The stream at the last offset the header can name, 4 GiB in; the
  // bytes before it are skipped, not kept. The stream: the image in
  // literal runs, its first 100 bytes inverted.
  Bytes bmp = MakeBmp(PlainBmpSpec(3, 2, 24));
  ZbmBitWriter w;
  ZbmStartStream(w);
  Bytes carried = bmp;
  for (size_t i = 0; i < kZbmInvertedBytes && i < carried.size(); i++) carried[i] = static_cast<uint8_t>(~carried[i]);
  for (size_t at = 0; at < carried.size(); at += kZbmMaxLength)
    ZbmPutLiteralRun(w, carried.data() + at, std::min<size_t>(kZbmMaxLength, carried.size() - at));
  ZbmPutEnd(w);
  const uint32_t streamOffset = 0xFFFFFFFFu - 15;
  // The header alone (WrapZbmStream would write the 4 GiB of zeros too).
  const Bytes head = Patched(WrapZbmStream({}, static_cast<uint32_t>(bmp.size())), kZbmStreamOffsetAt, streamOffset);
  Pushed p;
  ASSERT_EQ(p.Feed(head.data(), kZbmHeaderSize), ZBM_READ_OK);
  ASSERT_EQ(FeedZeros(&p, streamOffset - kZbmHeaderSize), ZBM_READ_OK);
  EXPECT_FALSE(ZbmRowReaderHasInfo(p.r));
  ASSERT_EQ(p.Feed(w.bytes), ZBM_READ_OK) << p.message;
  EXPECT_EQ(FeedZeros(&p, uint64_t{64} << 20), ZBM_READ_OK);
  EXPECT_EQ(p.Finish(), ZBM_READ_OK) << p.message;
  EXPECT_TRUE(p.o.rgb == WholeRead(ZbmOf(bmp)).rgb);
  EXPECT_EQ(p.o.order.size(), 2u);
}

TEST(ZbmRowReader, StreamWithoutEndPast4GiBIsRefusedAtTheEnd) {
  // Back-references of length 0 give nothing: a stream of them longer than
  // 4 GiB holds no image and never ends. Four of them take 72 bits, so the
  // stream repeats every 9 bytes (its unused first bit is 0, as is the
  // last bit of every fourth token).
  ZbmBitWriter w;
  ZbmStartStream(w);
  constexpr size_t kPeriods = 16 * 1024;
  for (size_t i = 0; i < 4 * kPeriods + 4; i++) ZbmPutBackReference(w, 0, 0);
  const Bytes block(w.bytes.begin(), w.bytes.begin() + 9 * kPeriods);
  Pushed p;
  ASSERT_EQ(p.Feed(WrapZbmStream({}, 100)), ZBM_READ_OK);
  int result = ZBM_READ_OK;
  for (uint64_t fed = 0; fed < kPast4GiB && result == ZBM_READ_OK; fed += block.size()) result = p.Feed(block);
  EXPECT_EQ(result, ZBM_READ_OK) << p.message;
  EXPECT_FALSE(ZbmRowReaderHasInfo(p.r));
  // The file ends inside the stream: the whole read's refusal.
  EXPECT_EQ(p.Finish(), ZBM_READ_REFUSED);
  EXPECT_EQ(std::string(p.message), WholeRead(WrapZbmStream(block, 100)).message);
}

// ---- scaling ----------------------------------------------------------

struct Scaled {
  int32_t width = 0;
  std::vector<int32_t> order;
  Bytes rgb;
};

int OnScaled(void* context, int32_t y, const uint8_t* rgb) {
  Scaled* s = static_cast<Scaled*>(context);
  s->order.push_back(y);
  s->rgb.resize(std::max(s->rgb.size(), 3 * static_cast<size_t>(s->width) * (y + 1)));
  memcpy(&s->rgb[3 * static_cast<size_t>(s->width) * y], rgb, 3 * static_cast<size_t>(s->width));
  return 1;
}

// Source pixel (x, y) channel c.
uint8_t Source(int32_t x, int32_t y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50) % 256); }

Scaled Scale(int32_t sw, int32_t sh, int32_t dw, int32_t dh, bool bottomUp) {
  Scaled out;
  out.width = dw;
  ZbmRowScaler* s = ZbmRowScalerNew(sw, sh, dw, dh, bottomUp);
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return out;
  Bytes row(3 * static_cast<size_t>(sw));
  for (int32_t i = 0; i < sh; i++) {
    const int32_t y = bottomUp ? sh - 1 - i : i;
    for (int32_t x = 0; x < sw; x++)
      for (int c = 0; c < 3; c++) row[3 * static_cast<size_t>(x) + c] = Source(x, y, c);
    EXPECT_EQ(ZbmRowScalerPut(s, y, row.data(), OnScaled, &out), 1);
  }
  ZbmRowScalerFree(s);
  return out;
}

TEST(ZbmRowScaler, EachPixelIsTheMeanOfItsBox) {
  for (bool bottomUp : {false, true}) {
    for (auto size : std::vector<std::array<int32_t, 4>>{{10, 10, 10, 10}, {10, 7, 3, 2}, {257, 100, 16, 9},
                                                         {5, 5, 1, 1}, {3, 1000, 3, 7}}) {
      const int32_t sw = size[0], sh = size[1], dw = size[2], dh = size[3];
      SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " to " + std::to_string(dw) + "x" +
                   std::to_string(dh) + (bottomUp ? " bottom up" : ""));
      const Scaled out = Scale(sw, sh, dw, dh, bottomUp);
      ASSERT_EQ(out.order.size(), static_cast<size_t>(dh));
      for (int32_t i = 0; i < dh; i++) EXPECT_EQ(out.order[i], bottomUp ? dh - 1 - i : i);
      for (int32_t by = 0; by < dh; by++) {
        for (int32_t bx = 0; bx < dw; bx++) {
          for (int c = 0; c < 3; c++) {
            uint64_t sum = 0, n = 0;
            for (int32_t y = 0; y < sh; y++)
              for (int32_t x = 0; x < sw; x++)
                if (static_cast<int64_t>(x) * dw / sw == bx && static_cast<int64_t>(y) * dh / sh == by) {
                  sum += Source(x, y, c);
                  n++;
                }
            ASSERT_GT(n, 0u);
            ASSERT_EQ(out.rgb[3 * (static_cast<size_t>(dw) * by + bx) + c], (sum + n / 2) / n) << bx << "," << by;
          }
        }
      }
    }
  }
}

TEST(ZbmRowScaler, RefusesGrowthAndRowsOutOfOrder) {
  EXPECT_EQ(ZbmRowScalerNew(10, 10, 11, 10, 0), nullptr);
  EXPECT_EQ(ZbmRowScalerNew(10, 10, 10, 0, 0), nullptr);
  ZbmRowScaler* s = ZbmRowScalerNew(4, 4, 2, 2, 1);
  ASSERT_NE(s, nullptr);
  Scaled out;
  out.width = 2;
  const Bytes row(12, 9);
  EXPECT_EQ(ZbmRowScalerPut(s, 0, row.data(), OnScaled, &out), 0);
  EXPECT_EQ(ZbmRowScalerPut(s, 3, row.data(), OnScaled, &out), 1);
  ZbmRowScalerFree(s);
}

// The heap as the system gives it: not under a sanitizer, whose own
// reservations a data limit would refuse.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define Q4V_PLAIN_MALLOC 1
#endif
#else
#define Q4V_PLAIN_MALLOC 1
#endif
#endif

#ifdef Q4V_PLAIN_MALLOC
// Headers that claim a row of 100 MB, with a decoded size that lets it,
// over run-length data of four bytes, or rows placed past the data: the
// file ends refused. The rows once took their buffers (the row and its RGB
// row, 400 MB) as soon as the header was out, or where the rows' offset
// lay past the bytes produced; they wait now until the data could make a
// row. Read in a child held to 64 MB of data, where those buffers cannot
// be had: the refusal must be the whole read's.
TEST(ZbmRowReader, RowsClaimedByTheHeaderAloneTakeNoMemory) {
  struct Case {
    const char* name;
    uint32_t rowsAt;  // bfOffBits, 0: as made
    const char* refusal;
  };
  const Case cases[] = {
      {"data too short", 0, "Run-length data too short"},
      {"rows past the data", 0x00F00000u, "Pixel offset outside image"},
  };
  for (const Case& c : cases) {
    Bytes bmp = RleBmp(100000000, 1, 8, Bytes{0, 0, 0, 1});
    if (c.rowsAt != 0) bmp = Patched(bmp, 10, c.rowsAt);
    Bytes file = ZbmOf(bmp);
    WriteLe32(&file[kZbmDecodedSizeAt], 0xF0000000u);
    const Outcome whole = WholeRead(file);
    ASSERT_EQ(whole.result, ZBM_READ_REFUSED) << c.name;
    ASSERT_NE(whole.message.find(c.refusal), std::string::npos) << c.name << ": " << whole.message;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit = {64u << 20, 64u << 20};
      setrlimit(RLIMIT_DATA, &limit);
      // A sink that wants the rows and keeps none of them.
      ZbmRowSink sink = {nullptr, [](void*, const ZbmImageInfo*) { return 1; },
                         [](void*, int32_t, const uint8_t*) { return 1; }};
      ZbmRowReader* r = ZbmRowReaderNew(&sink);
      char message[1200] = "";
      int result = ZBM_READ_OK;
      for (size_t at = 0; at < file.size() && result == ZBM_READ_OK; at += 100)
        result =
            ZbmRowReaderFeed(r, file.data() + at, std::min<size_t>(100, file.size() - at), message, sizeof message);
      if (result == ZBM_READ_OK) result = ZbmRowReaderFinish(r, message, sizeof message);
      ZbmRowReaderFree(r);
      _exit(result == whole.result && message == whole.message ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
  }
}
#endif

}  // namespace

namespace {

// A picture 30 million pixels across whose run-length data (end-of-line
// codes) is long enough for its rows: the whole read takes it, the row
// reader, whose two rows would take 105 MB, refuses it before taking them.
TEST(ZbmRowReader, RowsWiderThanItsBoundAreRefusedForWantOfMemory) {
  Bytes data;
  for (int i = 0; i < 60000; i++) data.insert(data.end(), {0, 0});
  const Bytes file = ZbmOf(RleBmp(30000000, 1, 4, data));
  const Outcome rows = RowRead(file, 4096);
  EXPECT_EQ(rows.result, ZBM_READ_NO_MEMORY);
  EXPECT_EQ(rows.message, ComposeErrorText(NoMemory, nullptr));
  EXPECT_TRUE(rows.order.empty());
}

}  // namespace

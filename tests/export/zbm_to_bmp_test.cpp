// The converter's straight path (ConvertZbmToBmp) against the viewer's
// (LoadZbm, then WriteBmp) on the same files: the regression fixtures, the
// fuzz seeds, images of every depth and coding made here, damaged streams,
// and the benchmarks' pictures. Both must leave the same file (or none) and
// show the same messages.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_pieces.h"
#include "export/bmp_writer.h"
#include "export/zbm_to_bmp.h"
#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"
#include "support/bench_images.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/conversion_outcome.h"
#include "support/converter_roads.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_stream_builder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using Outcome = ConversionOutcome;

ZbmToBmpBlocks blocks;

// The converter tried with its own sizes of parts and pieces, the least it
// takes, and sizes that end parts and pieces at odd places.
const ConverterRoad<ZbmToBmpBlocks> road = {
    WriteBmp,
    ConvertZbmToBmp,
    &blocks,
    {{kZbmToBmpPartBytes, kZbmToBmpInputBytes}, {kZbmToBmpLeastPart, kZbmToBmpLeastInput}, {5003, 777}}};

const std::vector<PartSizes>& kPartSizes = road.sizes;

class ZbmToBmp : public ::testing::Test {
 protected:
  std::string scratch = MakeScratchFolder("zbm-to-bmp");
  std::string output = scratch + "out.BMP";
  bool Same(const std::string& name, const Bytes& zbm) {
    std::string input = scratch + name;
    WriteFileBytes(input, zbm);
    return ExpectSamePaths(road, input, output);
  }
};

Bytes Encoded(const BmpSpec& bmpSpec) {
  Bytes bmp = MakeBmp(bmpSpec);
  return EncodeZbm(bmp.data(), bmp.size());
}

TEST_F(ZbmToBmp, EveryDepthAndCodingGivesTheViewersFile) {
  // Accepted and refused depths, rows around a word's edge.
  const struct {
    int32_t width, height;
    uint16_t bits;
    bool accepted;
  } plain[] = {{1, 1, 1, false}, {3, 2, 2, true},  {9, 2, 4, true},   {17, 3, 4, true},  {1, 1, 8, true},
               {5, 3, 8, true},  {3, 2, 16, true}, {5, 4, 16, true},  {3, 2, 24, true},  {4, 1, 24, true},
               {7, 5, 32, true}, {2, 2, 3, false}, {3, -2, 24, false}, {0, 2, 24, false}, {40, 30, 24, true}};
  for (const auto& p : plain) {
    BmpSpec bmpSpec = PlainBmpSpec(p.width, p.height, p.bits);
    // The viewer takes 16 colours for 2-bit images.
    if (p.bits == 2) bmpSpec.colors = DefaultColors(4);
    EXPECT_EQ(Same("plain.zbm", Encoded(bmpSpec)), p.accepted) << p.width << "x" << p.height << "x" << p.bits;
  }

  // Bit fields: the fixed 16-bit layouts, other masks, no fields, and the
  // masks on a palette depth (which the palette's marks then overwrite in
  // part).
  const struct {
    uint16_t bits;
    uint32_t r, g, b;
  } fields[] = {{16, 0xF800, 0x07E0, 0x001F}, {16, 0x7C00, 0x03E0, 0x001F}, {16, 0x0F00, 0x00F0, 0x000F},
                {16, 0, 0, 0},                {32, 0x00FF0000, 0x0000FF00, 0x000000FF},
                {32, 0x000000FF, 0x0000FF00, 0x00FF0000}, {32, 0, 0, 0}, {32, 0x3FF00000, 0x000FFC00, 0x000003FF},
                {8, 0x7C00, 0x03E0, 0x001F},  {4, 1, 2, 3}, {2, 0xF800, 0x07E0, 0x001F}};
  for (const auto& f : fields) {
    BmpSpec bmpSpec = PlainBmpSpec(6, 3, f.bits);
    bmpSpec.compression = BI_BITFIELDS;
    bmpSpec.masks = {f.r, f.g, f.b};
    if (f.bits == 2) bmpSpec.colors = DefaultColors(4);
    EXPECT_TRUE(Same("fields.zbm", Encoded(bmpSpec))) << f.bits << " " << std::hex << f.r;
  }

  // Headers of other sizes, a gap before the rows.
  for (uint32_t infoSize : {12u, 64u, 108u, 124u}) {
    BmpSpec bmpSpec = PlainBmpSpec(3, 2, 8);
    bmpSpec.infoSize = infoSize;
    EXPECT_EQ(Same("info.zbm", Encoded(bmpSpec)), infoSize != 12) << infoSize;
  }
  BmpSpec gap = PlainBmpSpec(3, 2, 4);
  gap.gapBeforePixels = 7;
  EXPECT_TRUE(Same("gap.zbm", Encoded(gap)));
}

TEST_F(ZbmToBmp, RunLengthImagesAreDecodedAsTheViewerDecodesThem) {
  for (int bits : {8, 4}) {
    const int32_t width = 13, height = 5;
    BmpSpec bmpSpec = PlainBmpSpec(width, height, static_cast<uint16_t>(bits));
    Bytes rows = DefaultPixels(bmpSpec);
    bmpSpec.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
    bmpSpec.pixels = EncodeRle(rows, width, height, bits);
    EXPECT_TRUE(Same("rle.zbm", Encoded(bmpSpec))) << bits;
    // Cut short, skipping pixels, and on the wrong depth.
    bmpSpec.pixels.resize(bmpSpec.pixels.size() / 2);
    EXPECT_TRUE(Same("rle-short.zbm", Encoded(bmpSpec))) << bits;
    bmpSpec.pixels = RleStream(bits).Delta(3, 1).Run(4, 0x21).EndOfLine().Delta(0, 2).Run(9, 7).EndOfImage().bytes;
    EXPECT_TRUE(Same("rle-delta.zbm", Encoded(bmpSpec))) << bits;
    bmpSpec.bitCount = bits == 8 ? 4 : 8;
    EXPECT_FALSE(Same("rle-depth.zbm", Encoded(bmpSpec))) << bits;
  }
}

TEST_F(ZbmToBmp, DamagedFilesAreRefusedWithTheViewersMessages) {
  Bytes good = Encoded(PlainBmpSpec(5, 3, 24));
  Bytes bmp = MakeBmp(PlainBmpSpec(5, 3, 24));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"signature-only", Bytes(good.begin(), good.begin() + 6)},
      {"short-header", Bytes(good.begin(), good.begin() + 13)},
      {"plain-bmp", bmp},
      {"cut-stream", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"no-end", Bytes(good.begin(), good.end() - 1)},
  };
  Bytes offset = good;
  offset[kZbmStreamOffsetAt] = 0xFF;
  cases.push_back({"offset-outside", offset});
  Bytes small = good;
  small[kZbmDecodedSizeAt] = 40;
  small[kZbmDecodedSizeAt + 1] = 0;
  cases.push_back({"decoded-size-small", small});
  // The image's rows not inverted: "BM" arrives as BD B2.
  Bytes raw;
  {
    ZbmBitWriter w;
    ZbmStartStream(w);
    for (size_t at = 0; at < bmp.size(); at += 127) ZbmPutLiteralRun(w, bmp.data() + at, std::min<size_t>(127, bmp.size() - at));
    ZbmPutEnd(w);
    raw = WrapZbmStream(w.bytes, static_cast<uint32_t>(bmp.size()));
  }
  cases.push_back({"not-inverted", raw});
  // Overlapping back-references: the bytes past the output are zeros in
  // both, the pixel rows among them.
  for (uint32_t distance : {0u, 1u, 7u}) {
    Bytes head = StreamBytesOf(bmp);
    ZbmBitWriter w;
    ZbmStartStream(w);
    ZbmPutLiteralRun(w, head.data(), 60);
    ZbmPutBackReference(w, 100, distance);
    ZbmPutEnd(w);
    cases.push_back({"overlap", WrapZbmStream(w.bytes, static_cast<uint32_t>(bmp.size()))});
  }
  // A back-reference from before the start, and more output than declared.
  {
    ZbmBitWriter w;
    ZbmStartStream(w);
    ZbmPutLiteralRun(w, bmp.data(), 3);
    ZbmPutBackReference(w, 4, 9);
    ZbmPutEnd(w);
    cases.push_back({"too-far", WrapZbmStream(w.bytes, 200)});
  }
  {
    ZbmBitWriter w;
    ZbmStartStream(w);
    ZbmPutLiteralRun(w, bmp.data(), 100);
    for (int i = 0; i < 4; i++) ZbmPutBackReference(w, 127, 100);
    ZbmPutEnd(w);
    cases.push_back({"overflow", WrapZbmStream(w.bytes, 120)});
  }
  for (const Case& c : cases) EXPECT_FALSE(Same(std::string(c.name) + ".zbm", c.bytes)) << c.name;
}

TEST_F(ZbmToBmp, FilesThatCannotBeReadOrWrittenGiveTheSameReports) {
  Bytes good = Encoded(PlainBmpSpec(5, 3, 16));
  WriteFileBytes(scratch + "good.zbm", good);
  // No such input, a folder as input, an output in a missing folder, an
  // output that is a folder, and a path too long for the viewer's record.
  EXPECT_FALSE(ExpectSamePaths(road, scratch + "missing.zbm", output));
  fs::create_directories(scratch + "folder.zbm");
  EXPECT_FALSE(ExpectSamePaths(road, scratch + "folder.zbm", output));
  EXPECT_FALSE(ExpectSamePaths(road, scratch + "good.zbm", scratch + "no/such/folder/out.BMP"));
  fs::create_directories(scratch + "taken.BMP");
  EXPECT_FALSE(ExpectSamePaths(road, scratch + "good.zbm", scratch + "taken.BMP"));
  EXPECT_FALSE(ExpectSamePaths(road, scratch + std::string(1100, 'a') + ".zbm", output));

  // What stood at the output is kept when the conversion fails.
  WriteFileBytes(output, {1, 2, 3});
  WriteFileBytes(scratch + "bad.zbm", Bytes(good.begin(), good.begin() + 20));
  EXPECT_EQ(ConvertZbmToBmp(nullptr, (scratch + "bad.zbm").c_str(), output.c_str(), &blocks), 0);
  EXPECT_EQ(ReadFileBytes(output), (Bytes{1, 2, 3}));
  ClearCaptured();
}

// Images of several parts, each with what can happen to one in the middle
// of the stream or only at its end.
TEST_F(ZbmToBmp, ImagesOfManyPartsGiveTheViewersFileOrRefusal) {
  // Every depth and coding, rows of odd sizes (97 pixels), both kinds of
  // picture: literal runs and back-references.
  std::vector<BmpSpec> specs;
  for (uint16_t bits : {4, 8, 16, 24, 32}) specs.push_back(PlainBmpSpec(97, 181, bits));
  specs.push_back(Bmp565Spec(97, 181));
  specs.push_back(BitFieldsBmpSpec(97, 181, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}));
  specs.push_back(BitFieldsBmpSpec(97, 181, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}));
  for (const BmpSpec& bmpSpec : specs) {
    Bytes bmp = MakeBmp(bmpSpec);
    ASSERT_GT(bmp.size(), 2 * kZbmToBmpLeastPart);
    EXPECT_TRUE(Same("parts.zbm", EncodeZbm(bmp.data(), bmp.size()))) << bmpSpec.bitCount;
  }
  for (BenchPicture kind : {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8}) {
    Bytes bmp = MakeBenchBmp(kind, 131, 67);
    EXPECT_TRUE(Same("picture.zbm", EncodeZbm(bmp.data(), bmp.size()))) << static_cast<int>(kind);
  }

  Bytes bmp = MakeBmp(PlainBmpSpec(97, 61, 24));  // rows of 292 bytes, 17,866 bytes in all
  Bytes zbm = EncodeZbm(bmp.data(), bmp.size());
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  // The stream ends, or is cut, parts after the first.
  cases.push_back({"stream-cut", Bytes(zbm.begin(), zbm.begin() + static_cast<long>(zbm.size() * 3 / 4)), false});
  cases.push_back({"no-end", Bytes(zbm.begin(), zbm.end() - 1), false});
  // The image ends before its rows do: only known once the stream ends.
  Bytes shortRows(bmp.begin(), bmp.end() - 300);
  cases.push_back({"rows-short", EncodeZbm(shortRows.data(), shortRows.size()), false});
  Bytes oneShort(bmp.begin(), bmp.end() - 1);
  cases.push_back({"rows-one-byte-short", EncodeZbm(oneShort.data(), oneShort.size()), false});
  // More output than the header declares, found parts after the first.
  Bytes small = zbm;
  WriteLe32(&small[kZbmDecodedSizeAt], 12000);
  cases.push_back({"decoded-size-small", small, false});
  // Declared larger than the stream gives: the image is what the stream gives.
  Bytes large = zbm;
  WriteLe32(&large[kZbmDecodedSizeAt], 40000);
  cases.push_back({"decoded-size-large", large, true});
  // Bytes after the rows: fewer than a part, and more than one.
  for (size_t extra : {size_t{100}, size_t{3 * kZbmToBmpLeastPart}}) {
    Bytes trailing = bmp;
    trailing.insert(trailing.end(), extra, 0x5A);
    cases.push_back({"trailing", EncodeZbm(trailing.data(), trailing.size()), true});
  }
  // A small image followed by more than a part of bytes: its rows all in
  // the first part.
  Bytes tiny = MakeBmp(PlainBmpSpec(5, 3, 24));
  tiny.insert(tiny.end(), 2 * kZbmToBmpLeastPart, 0x33);
  cases.push_back({"small-then-trailing", EncodeZbm(tiny.data(), tiny.size()), true});
  // The rows start past the first part.
  BmpSpec gap = PlainBmpSpec(97, 61, 8);
  gap.gapBeforePixels = 3 * kZbmToBmpLeastPart;
  Bytes gapped = MakeBmp(gap);
  cases.push_back({"rows-past-first-part", EncodeZbm(gapped.data(), gapped.size()), true});
  // A row wider than a quarter of the least part: as it stands, and
  // converted (16 bits into 24, 32-bit fields by masks).
  Bytes wide = MakeBmp(PlainBmpSpec(700, 9, 24));
  cases.push_back({"wide-rows", EncodeZbm(wide.data(), wide.size()), true});
  Bytes wide16 = MakeBmp(PlainBmpSpec(1100, 9, 16));
  cases.push_back({"wide-rows-16", EncodeZbm(wide16.data(), wide16.size()), true});
  Bytes wideMasked = MakeBmp(BitFieldsBmpSpec(600, 9, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}));
  cases.push_back({"wide-rows-masked", EncodeZbm(wideMasked.data(), wideMasked.size()), true});
  // A header refused only once more than a part has come (a table far off).
  BmpSpec farTable = PlainBmpSpec(97, 61, 8);
  farTable.infoSize = 3 * kZbmToBmpLeastPart;
  Bytes farBmp = MakeBmp(farTable);
  cases.push_back({"table-past-first-part", EncodeZbm(farBmp.data(), farBmp.size()), true});
  Bytes farCut(farBmp.begin(), farBmp.begin() + 3 * kZbmToBmpLeastPart + 200);
  cases.push_back({"table-cut-past-first-part", EncodeZbm(farCut.data(), farCut.size()), false});
  for (const Case& c : cases) EXPECT_EQ(Same(std::string(c.name) + ".zbm", c.bytes), c.accepted) << c.name;

  // Outputs that cannot be written: the reports of the viewer's writer.
  WriteFileBytes(scratch + "parts.zbm", zbm);
  EXPECT_FALSE(ExpectSamePaths(road, scratch + "parts.zbm", scratch + "no/such/folder/out.BMP"));
  fs::create_directories(scratch + "taken.BMP");
  EXPECT_FALSE(ExpectSamePaths(road, scratch + "parts.zbm", scratch + "taken.BMP"));
}

// Run-length images of many parts, written a row at a time as they decode:
// the viewer's file or refusal for every form of the data, whether the
// image's checks pass on the first part, only on the whole image, or not
// at all.
TEST_F(ZbmToBmp, RunLengthImagesOfManyPartsGiveTheViewersFileOrRefusal) {
  struct Case {
    std::string name;
    int bits;
    int32_t width, height;
    Bytes data;
    bool accepted;
    uint32_t gap = 0;
  };
  std::vector<Case> cases;
  for (int bits : {8, 4}) {
    const std::string b = std::to_string(bits) + "-bit ";
    // A picture of runs and absolute runs, each row ended, over many parts.
    const Bytes rows = IndexRows(
        301, 97, bits, [](int32_t x, int32_t y) { return static_cast<uint8_t>((x / 11) % 3 ? x * 5 + y : y + 1); });
    const Bytes picture = EncodeRle(rows, 301, 97, bits);
    cases.push_back({b + "picture", bits, 301, 97, picture, true});
    // Cut short inside the rows, and the end of bitmap halfway with more
    // than a part of data after it.
    cases.push_back({b + "cut", bits, 301, 97, Bytes(picture.begin(), picture.begin() + 7001), true});
    RleStream early(bits);
    early.Run(200, 0x35).EndOfLine().Absolute({1, 2, 3, 4, 5}).EndOfImage();
    early.bytes.insert(early.bytes.end(), picture.begin(), picture.end());
    cases.push_back({b + "end of bitmap, then data", bits, 301, 97, early.bytes, true});
    // Deltas across rows and past the row's end, absolute runs cut by the
    // row's end.
    RleStream moves(bits);
    for (int i = 0; i < 400; i++) {
      moves.Delta(static_cast<uint8_t>(i % 7 * 40), static_cast<uint8_t>(i % 3));
      moves.Run(static_cast<uint8_t>(i % 250 + 1), static_cast<uint8_t>(i));
      moves.Absolute({9, 8, 7, 6, 5, 4, 3});
      if (i % 5 == 0) moves.EndOfLine();
    }
    cases.push_back({b + "deltas", bits, 280, 700, moves.bytes, true});
    // Rows that the data's length supports only once more than the first
    // part has come: 2000 x 1000 (4-bit: 4000 x 1000), more than 128 times
    // the first part, each row in runs of 255.
    const int32_t wide = bits == 8 ? 2000 : 4000;
    RleStream runs(bits);
    for (int y = 0; y < 1000; y++) {
      for (int32_t x = 0; x < wide; x += 255) runs.Run(static_cast<uint8_t>(std::min<int32_t>(255, wide - x)), 0x2A);
      runs.EndOfLine();
    }
    cases.push_back({b + "large, checked on the whole image", bits, wide, 1000, runs.bytes, true});
    // The same rows with no data: too short for the image whatever comes.
    RleStream lines(bits);
    for (int y = 0; y < 3000; y++) lines.EndOfLine();
    cases.push_back({b + "too short", bits, wide * 2, 3000, lines.bytes, false});
    // The data starts past the first part.
    cases.push_back({b + "data past the first part", bits, 301, 97, picture, true, 3 * kZbmToBmpLeastPart});
  }
  for (const Case& c : cases) {
    BmpSpec bmpSpec = PlainBmpSpec(c.width, c.height, static_cast<uint16_t>(c.bits));
    bmpSpec.compression = c.bits == 8 ? BI_RLE8 : BI_RLE4;
    bmpSpec.pixels = c.data;
    bmpSpec.gapBeforePixels = c.gap;
    EXPECT_EQ(Same("rle-parts.zbm", Encoded(bmpSpec)), c.accepted) << c.name;
  }
}

// The file changed by another program while it is read (the converter's
// hook runs before each read): cut short, grown, or rewritten, it is
// refused, and the next file converts; replaced under its name, it is
// converted as it was when opened.
struct Change {
  std::string path, replacement;
  int kind;
  bool done;
};
enum { kCutAtOpen, kCutLater, kGrown, kRewritten, kReplaced };

void ChangeTheFile(void* context, uint64_t offset) {
  Change* change = static_cast<Change*>(context);
  if (change->done || (change->kind != kCutAtOpen && offset == 0)) return;
  change->done = true;
  switch (change->kind) {
    case kCutAtOpen:
    case kCutLater:
      ASSERT_EQ(truncate(change->path.c_str(), 600), 0);
      break;
    case kGrown: {
      FILE* f = fopen(change->path.c_str(), "ab");
      fputs("more", f);
      fclose(f);
      break;
    }
    case kRewritten: {
      // Another program's write in place, later than the open (a write in
      // the same tick of the clock would keep the time).
      FILE* f = fopen(change->path.c_str(), "r+b");
      fseek(f, 100, SEEK_SET);
      fputs("rewritten", f);
      fclose(f);
      const struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, change->path.c_str(), later, 0), 0);
      break;
    }
    case kReplaced:
      ASSERT_EQ(rename(change->replacement.c_str(), change->path.c_str()), 0);
      break;
  }
}

TEST_F(ZbmToBmp, AFileChangedWhileItIsReadIsRefusedOrConvertedAsItWas) {
  Bytes bmp = MakeBenchBmp(BenchPicture::PhotoLike24, 131, 67);
  const Bytes zbm = EncodeZbm(bmp.data(), bmp.size());
  ASSERT_GT(zbm.size(), 4 * kZbmToBmpLeastInput);
  Bytes other = MakeBmp(PlainBmpSpec(30, 20, 8));
  const std::string input = scratch + "changing.zbm";
  const std::string next = scratch + "next.zbm";
  WriteFileBytes(next, EncodeZbm(other.data(), other.size()));
  const Outcome expected = ViewerPath(road, next, output);
  WriteFileBytes(input, zbm);
  const Outcome asItWas = ViewerPath(road, input, output);
  ASSERT_EQ(asItWas.result, 1);

  const std::string changed = "File Read Error : at read file [" + input + "] (the file changed while it was read)";
  for (int kind : {kCutAtOpen, kCutLater, kGrown, kRewritten, kReplaced}) {
    for (PartSizes sizes : kPartSizes) {
      WriteFileBytes(input, zbm);
      WriteFileBytes(scratch + "new.zbm", EncodeZbm(other.data(), other.size()));
      Change change = {input, scratch + "new.zbm", kind, false};
      blocks.beforeRead = ChangeTheFile;
      blocks.beforeReadContext = &change;
      const Outcome converter = ConverterPath(road, input, output, sizes);
      blocks.beforeRead = nullptr;
      // The small piece size reads the file in several pieces.
      if (sizes.input < zbm.size() || kind == kCutAtOpen) {
        EXPECT_TRUE(change.done) << kind;
      } else {
        continue;
      }
      if (kind == kReplaced) {
        EXPECT_EQ(converter.result, 1) << kind;
        EXPECT_TRUE(converter.file == asItWas.file) << kind;
        continue;
      }
      EXPECT_EQ(converter.result, 0) << kind << " in parts of " << sizes.part;
      EXPECT_FALSE(converter.fileMade) << kind;
      EXPECT_EQ(converter.messages, (std::vector<std::string>{"Q4V Load", changed})) << kind;
      // And the next file of the batch converts.
      const Outcome then = ConverterPath(road, next, output, sizes);
      EXPECT_EQ(then.result, 1);
      EXPECT_TRUE(then.file == expected.file);
    }
  }
}

// A file that cannot grow past a size partway through the image's rows
// (setrlimit in a child of the test; writes past it fail with EFBIG): the
// rows already written are dropped and the report is the viewer's.
TEST_F(ZbmToBmp, AWriteThatFailsPartwayGivesTheViewersReport) {
  Bytes bmp = MakeBmp(PlainBmpSpec(97, 181, 24));
  WriteFileBytes(scratch + "big.zbm", EncodeZbm(bmp.data(), bmp.size()));
  WriteFileBytes(output, {1, 2, 3});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // What stood at the output stays there.
    const Bytes before = {1, 2, 3};
    const Outcome viewer = ViewerPath(road, scratch + "big.zbm", output);
    bool same = viewer.result == 0 && viewer.messages.size() == 2 &&
                viewer.messages[1] == "File Write Error : at write file [" + output + "]" && viewer.file == before;
    for (PartSizes sizes : kPartSizes) {
      WriteFileBytes(output, before);
      const Outcome converter = ConverterPath(road, scratch + "big.zbm", output, sizes);
      same = same && converter.result == 0 && converter.messages == viewer.messages && converter.file == before;
    }
    for (const std::string& m : viewer.messages) fprintf(stderr, "%s\n", m.c_str());
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // No temporary file is left.
  for (const auto& e : fs::directory_iterator(scratch)) EXPECT_NE(e.path().filename().string()[0], '.');
}

// The fuzz seeds (made by fuzz_make_seeds) and the fixtures of earlier
// findings, every one of them.
TEST_F(ZbmToBmp, SeedsAndRegressionFixtures) {
  std::vector<fs::path> inputs;
  for (const char* folder : {Q4V_FUZZ_SEEDS "/zbm_load", Q4V_FUZZ_SEEDS "/zbm_pixels",
                             Q4V_SOURCE_DIR "/tests/regression/zbm_pixels"})
    if (fs::is_directory(folder))
      for (const auto& e : fs::directory_iterator(folder)) inputs.push_back(e.path());
  ASSERT_GT(inputs.size(), 20u) << "no seeds: fuzz_make_seeds runs first";
  int accepted = 0;
  for (const fs::path& input : inputs) accepted += ExpectSamePaths(road, input.string(), output);
  EXPECT_GT(accepted, 5);
}

TEST_F(ZbmToBmp, TheBenchmarksPictures) {
  for (BenchPicture kind : {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8,
                            BenchPicture::Indexed4}) {
    Bytes bmp = MakeBenchBmp(kind, 2048, 2048);
    Bytes zbm = EncodeZbm(bmp.data(), bmp.size());
    EXPECT_TRUE(Same("bench.zbm", zbm)) << static_cast<int>(kind);
    // Without the palette's marks, the file is the image itself.
    Bytes made = ConverterPath(road, scratch + "bench.zbm", output, kPartSizes[0]).file;
    if (kind != BenchPicture::Indexed8 && kind != BenchPicture::Indexed4) {
      EXPECT_TRUE(made == bmp) << static_cast<int>(kind);
    }
  }
}

}  // namespace

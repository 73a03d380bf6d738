// The converter's straight path to PNG (ConvertZbmToPng) against the
// viewer's (LoadZbm, then WritePng) on the same files: images of every depth
// and coding in many parts, rows wider than a part, rows among the bytes the
// stream carries inverted, damaged streams, files changed between the two
// passes, outputs that cannot be written. Both must leave the same file (or
// none) and show the same messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "export/output_file.h"
#include "image/image_record.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"
#include "png/png_file.h"
#include "png/zbm_to_png.h"
#include "support/bench_images.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/conversion_outcome.h"
#include "support/converter_roads.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using Outcome = ConversionOutcome;

ZbmToPngBlocks blocks;

// The converter tried with its own sizes of parts and pieces, the least it
// takes, and sizes that end parts and pieces at odd places.
const ConverterRoad<ZbmToPngBlocks> road = {
    [](Reporter to, const char* path, ImageRecord* record) { return WritePng(to, path, record); },
    ConvertZbmToPng,
    &blocks,
    {{kZbmToPngPartBytes, size_t{1} << 20}, {kZbmToPngLeastPart, 300}, {5003, 777}}};

const std::vector<PartSizes>& kPartSizes = road.sizes;

class ZbmToPng : public ::testing::Test {
 protected:
  std::string scratch = MakeScratchFolder("zbm-to-png");
  std::string output = scratch + "out.PNG";
  bool Same(const std::string& name, const Bytes& zbm) {
    std::string input = scratch + name;
    WriteFileBytes(input, zbm);
    return ExpectSamePaths(road, input, output);
  }
};

TEST_F(ZbmToPng, EveryDepthAndCodingInManyPartsGivesTheViewersFile) {
  std::vector<BmpSpec> specs;
  for (uint16_t bits : {2, 4, 8, 16, 24, 32}) {
    specs.push_back(PlainBmpSpec(97, 181, bits));
    if (bits == 2) specs.back().colors = DefaultColors(4);
  }
  specs.push_back(Bmp565Spec(97, 181));
  specs.push_back(BitFieldsBmpSpec(97, 181, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}));
  specs.push_back(BitFieldsBmpSpec(97, 181, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}));
  // Small ones, whose image ends in the first part.
  specs.push_back(PlainBmpSpec(5, 3, 24));
  specs.push_back(PlainBmpSpec(1, 1, 8));
  for (const BmpSpec& bmpSpec : specs) EXPECT_TRUE(Same("parts.zbm", ZbmOf(bmpSpec))) << bmpSpec.bitCount;
  for (BenchPicture kind : {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24, BenchPicture::Indexed8})
    EXPECT_TRUE(Same("picture.zbm", ZbmOf(MakeBenchBmp(kind, 131, 67)))) << static_cast<int>(kind);
  EXPECT_EQ(blocks.wholeLoads, 0u);
}

// Where the rows lie against the parts and the marks: rows wider than a
// part (each part one row), the first rows among the 100 bytes the stream
// carries inverted and not in the first part, rows that start past the
// first part, a gap, bytes after the rows, a declared size above what the
// stream gives.
TEST_F(ZbmToPng, RowsAnywhereAgainstThePartsGiveTheViewersFile) {
  std::vector<std::pair<const char*, Bytes>> cases;
  cases.push_back({"rows-wider-than-a-part", ZbmOf(PlainBmpSpec(2000, 5, 24))});
  cases.push_back({"rows-16-wider-than-a-part", ZbmOf(PlainBmpSpec(2100, 4, 16))});
  cases.push_back({"rows-of-a-part", ZbmOf(PlainBmpSpec(1024, 7, 32))});
  BmpSpec gap = PlainBmpSpec(97, 61, 8);
  gap.gapBeforePixels = 3 * kZbmToPngLeastPart;
  cases.push_back({"rows-past-first-part", ZbmOf(gap)});
  BmpSpec small = PlainBmpSpec(33, 200, 4);
  small.gapBeforePixels = 5;
  cases.push_back({"gap", ZbmOf(small)});
  Bytes trailing = MakeBmp(PlainBmpSpec(97, 61, 24));
  trailing.insert(trailing.end(), 3 * kZbmToPngLeastPart, 0x5A);
  cases.push_back({"trailing", ZbmOf(trailing)});
  Bytes tiny = MakeBmp(PlainBmpSpec(5, 3, 24));
  tiny.insert(tiny.end(), 2 * kZbmToPngLeastPart, 0x33);
  cases.push_back({"small-then-trailing", ZbmOf(tiny)});
  Bytes large = ZbmOf(PlainBmpSpec(97, 61, 24));
  WriteLe32(&large[kZbmDecodedSizeAt], 40000);
  cases.push_back({"decoded-size-large", large});
  for (const auto& c : cases) EXPECT_TRUE(Same(std::string(c.first) + ".zbm", c.second)) << c.first;
  EXPECT_EQ(blocks.wholeLoads, 0u);
}

// What only the whole image tells, found in the first pass, before any file
// is made: the viewer's refusals.
TEST_F(ZbmToPng, DamagedImagesOfManyPartsAreRefusedWithTheViewersMessages) {
  Bytes bmp = MakeBmp(PlainBmpSpec(97, 61, 24));
  Bytes zbm = ZbmOf(bmp);
  std::vector<std::pair<const char*, Bytes>> cases;
  cases.push_back({"stream-cut", Bytes(zbm.begin(), zbm.begin() + static_cast<long>(zbm.size() * 3 / 4))});
  cases.push_back({"no-end", Bytes(zbm.begin(), zbm.end() - 1)});
  cases.push_back({"rows-short", ZbmOf(Bytes(bmp.begin(), bmp.end() - 300))});
  cases.push_back({"rows-one-byte-short", ZbmOf(Bytes(bmp.begin(), bmp.end() - 1))});
  Bytes small = zbm;
  WriteLe32(&small[kZbmDecodedSizeAt], 12000);
  cases.push_back({"decoded-size-small", small});
  cases.push_back({"not-bmp", ZbmOf(Bytes(3 * kZbmToPngLeastPart, 0x41))});
  BmpSpec farCut = PlainBmpSpec(97, 61, 8);
  farCut.infoSize = 3 * kZbmToPngLeastPart;
  Bytes farBmp = MakeBmp(farCut);
  cases.push_back({"table-cut-past-first-part", ZbmOf(Bytes(farBmp.begin(), farBmp.begin() + 3 * 4096 + 200))});
  for (const auto& c : cases) EXPECT_FALSE(Same(std::string(c.first) + ".zbm", c.second)) << c.first;
}

// A run-length image of width x height at bits (8 or 4) whose data is
// stream.
Bytes RunLengthBmp(int32_t width, int32_t height, int bits, const std::vector<uint8_t>& stream) {
  BmpSpec bmpSpec = PlainBmpSpec(width, height, static_cast<uint16_t>(bits));
  bmpSpec.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
  bmpSpec.pixels = stream;
  return MakeBmp(bmpSpec);
}

// A picture encoded as runs: absolute runs and runs of one index.
Bytes RunLengthPicture(int32_t width, int32_t height, int bits) {
  const Bytes rows = IndexRows(width, height, bits, [](int32_t x, int32_t y) {
    return static_cast<uint8_t>((x / 5 + y) % 7 == 0 ? 3 : x * 5 + y * (x % 3));
  });
  return RunLengthBmp(width, height, bits, EncodeRle(rows, width, height, bits));
}

// Data that skips rows: deltas of up to 255 rows (across many segments of
// rows), runs past the width, ends of line on empty rows, a delta past the
// top, or the end of the bitmap halfway.
Bytes SkippingStream(int bits, int32_t height, bool endHalfway, bool pastTop) {
  RleStream s(bits);
  for (int32_t y = 0; y < height / 2; y += 9) {
    s.Run(5, static_cast<uint8_t>(y | 0x11)).Delta(3, static_cast<uint8_t>(1 + y % 4));
    s.Absolute({1, 2, 3, 4, 5}).Run(255, 0x77).EndOfLine().EndOfLine();
    s.Delta(1, 0).Run(2, 0x21).Delta(0, static_cast<uint8_t>(y % 3 == 0 ? 255 : 2)).Run(3, 0x54);
  }
  if (endHalfway) {
    s.Run(7, 0x66).EndOfImage();
    s.Run(9, 0x12).EndOfLine();  // ignored
  }
  if (pastTop)
    for (int i = 0; i < 40; i++) s.Delta(0, 255).Run(1, 0x99);
  return s.bytes;
}

// Run-length pictures, their rows decoded a row at a time and given to PNG
// top row first: BI_RLE8 and BI_RLE4, odd widths, many segments of rows,
// data past the first part, deltas, ends of line, the end of the bitmap,
// data cut short, data among the header's bytes (the first of them carried
// inverted), bytes past the data. None takes the viewer's road.
TEST_F(ZbmToPng, RunLengthImagesGiveTheViewersFile) {
  const unsigned before = blocks.wholeLoads;
  std::vector<std::pair<std::string, Bytes>> cases;
  for (int bits : {8, 4}) {
    const std::string depth = std::to_string(bits);
    cases.push_back({"rle" + depth + "-picture", RunLengthPicture(301, 97, bits)});
    cases.push_back({"rle" + depth + "-narrow", RunLengthPicture(bits == 8 ? 1 : 7, 700, bits)});
    cases.push_back({"rle" + depth + "-one-row", RunLengthPicture(1500, 1, bits)});
    Bytes cut = RunLengthPicture(301, 97, bits);
    cut.resize(cut.size() - (cut.size() - BmpPixelOffset(PlainBmpSpec(301, 97, bits))) / 2 - 1);
    cases.push_back({"rle" + depth + "-data-cut", cut});
    for (bool endHalfway : {false, true})
      for (bool pastTop : {false, true})
        cases.push_back({"rle" + depth + "-skipping" + (endHalfway ? "-ended" : "") + (pastTop ? "-past-top" : ""),
                         RunLengthBmp(33, 900, bits, SkippingStream(bits, 900, endHalfway, pastTop))});
    BmpSpec far = PlainBmpSpec(61, 40, static_cast<uint16_t>(bits));
    far.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
    far.gapBeforePixels = 3 * kZbmToPngLeastPart + 5;
    far.pixels = SkippingStream(bits, 40, false, false);
    cases.push_back({"rle" + depth + "-data-past-first-part", MakeBmp(far)});
    // Data from byte 20 on: the header's and the table's bytes as runs.
    Bytes early = RunLengthPicture(301, 97, bits);
    WriteLe32(&early[10], 20);
    cases.push_back({"rle" + depth + "-data-in-header", early});
    Bytes trailing = RunLengthPicture(64, 64, bits);
    trailing.insert(trailing.end(), 3 * kZbmToPngLeastPart, 0x03);
    cases.push_back({"rle" + depth + "-bytes-past-data", trailing});
  }
  // Larger than the converter's own part, data past it.
  cases.push_back({"rle8-large", RunLengthPicture(1203, 1001, 8)});
  cases.push_back({"end-of-lines", EndOfLinesBmp(2000, 2000)});
  for (const auto& c : cases) EXPECT_TRUE(Same(c.first + ".zbm", ZbmOf(c.second))) << c.first;
  EXPECT_EQ(blocks.wholeLoads, before);
}

// What only the whole run-length image tells, found in the first pass,
// before any file is made: the viewer's refusals.
TEST_F(ZbmToPng, DamagedRunLengthImagesAreRefusedWithTheViewersMessages) {
  const unsigned before = blocks.wholeLoads;
  std::vector<std::pair<const char*, Bytes>> cases;
  Bytes bomb = EndOfLinesBmp(20000, 20000);
  cases.push_back({"data-too-short", ZbmOf(Bytes(bomb.begin(), bomb.end() - 4))});
  Bytes far = RunLengthPicture(301, 97, 8);
  far.insert(far.end(), 3 * kZbmToPngLeastPart, 0x03);
  WriteLe32(&far[10], static_cast<uint32_t>(far.size() + 1));
  cases.push_back({"offset-past-end", ZbmOf(far)});
  const Bytes large = ZbmOf(RunLengthPicture(1203, 1001, 8));
  cases.push_back({"stream-cut", Bytes(large.begin(), large.begin() + static_cast<long>(large.size() * 3 / 4))});
  cases.push_back({"no-end", Bytes(large.begin(), large.end() - 1)});
  Bytes small = large;
  WriteLe32(&small[kZbmDecodedSizeAt], 12000);
  cases.push_back({"decoded-size-small", small});
  Bytes depth = RunLengthPicture(301, 97, 4);
  depth[28] = 8;  // BI_RLE4 on 8 bits
  cases.push_back({"rle4-on-8-bits", ZbmOf(depth)});
  for (const auto& c : cases) EXPECT_FALSE(Same(std::string(c.first) + ".zbm", c.second)) << c.first;
  EXPECT_EQ(blocks.wholeLoads, before);
}

// Colour tables that reach past the first part (long info headers), caught
// on the way by the first pass: across the first part's end, past it, past
// the converter's own part, of run-length images, cut short; and a long
// header with no table. None takes the viewer's road.
TEST_F(ZbmToPng, FarColourTablesGiveTheViewersFile) {
  const unsigned before = blocks.wholeLoads;
  std::vector<std::pair<std::string, Bytes>> cases;
  for (uint32_t infoSize : {uint32_t{kZbmToPngLeastPart - 14 - 300}, uint32_t{3 * kZbmToPngLeastPart},
                            uint32_t{kZbmToPngPartBytes + 5000}}) {
    const std::string at = std::to_string(infoSize);
    for (uint16_t bits : {8, 4, 2, 24}) {
      BmpSpec table = PlainBmpSpec(97, 61, bits);
      if (bits == 2) table.colors = DefaultColors(4);
      table.infoSize = infoSize;
      cases.push_back({"table-" + std::to_string(bits) + "-at-" + at, MakeBmp(table)});
    }
    const Bytes runs = RunLengthPicture(301, 97, 8);
    BmpSpec runTable = PlainBmpSpec(301, 97, 8);
    runTable.compression = BI_RLE8;
    runTable.infoSize = infoSize;
    runTable.pixels.assign(runs.begin() + BmpPixelOffset(PlainBmpSpec(301, 97, 8)), runs.end());
    cases.push_back({"rle8-table-at-" + at, MakeBmp(runTable)});
    const Bytes whole = MakeBmp(runTable);
    cases.push_back(
        {"rle8-table-cut-at-" + at, Bytes(whole.begin(), whole.begin() + BmpColorTableOffset(runTable) + 500)});
  }
  for (const auto& c : cases) {
    const bool refused = c.first.find("-cut-") != std::string::npos;
    EXPECT_EQ(Same(c.first + ".zbm", ZbmOf(c.second)), !refused) << c.first;
  }
  EXPECT_EQ(blocks.wholeLoads, before);
}

// The file changed between the two passes (the hook runs before each read;
// the second pass reads from further back than the first had come): refused
// with the viewer's report of a changed file, no file made.
struct Change {
  std::string path;
  uint64_t reached;
  bool done;
};

void RewriteOnSecondPass(void* context, uint64_t offset) {
  Change* change = static_cast<Change*>(context);
  if (!change->done && offset < change->reached && offset > 0) {
    change->done = true;
    FILE* f = fopen(change->path.c_str(), "r+b");
    fseek(f, static_cast<long>(offset), SEEK_SET);
    fputs("rewritten", f);
    fclose(f);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
    utimensat(AT_FDCWD, change->path.c_str(), later, 0);
  }
  if (offset > change->reached) change->reached = offset;
}

TEST_F(ZbmToPng, AFileChangedBetweenThePassesIsRefused) {
  const std::string input = scratch + "changing.zbm";
  const std::string changed = "File Read Error : at read file [" + input + "] (the file changed while it was read)";
  for (const Bytes& zbm : {ZbmOf(MakeBenchBmp(BenchPicture::PhotoLike24, 131, 67)),
                           ZbmOf(RunLengthPicture(301, 97, 8)), ZbmOf(RunLengthPicture(301, 97, 4))})
    for (PartSizes sizes : {kPartSizes[1], kPartSizes[2]}) {
      WriteFileBytes(input, zbm);
      Change change = {input, 0, false};
      blocks.beforeRead = RewriteOnSecondPass;
      blocks.beforeReadContext = &change;
      const Outcome converter = ConverterPath(road, input, output, sizes);
      blocks.beforeRead = nullptr;
      EXPECT_TRUE(change.done) << sizes.part;
      EXPECT_EQ(converter.result, 0) << sizes.part;
      EXPECT_FALSE(converter.fileMade) << sizes.part;
      EXPECT_EQ(converter.messages, (std::vector<std::string>{"Q4V Load", changed})) << sizes.part;
    }
}

// Outputs that cannot be made or written, at the open, partway and at the
// close: the reports of WritePng, and what stood at the output stays.
unsigned long failAt = 0;
OutputStep failStep;
unsigned writes = 0;
unsigned long FailStep(OutputStep step, const char*) {
  if (step != failStep) return 0;
  return step != OutputStep::Write || ++writes >= failAt ? ENOSPC : 0;
}

TEST_F(ZbmToPng, OutputsThatCannotBeWrittenGiveTheViewersReports) {
  // A picture, and one of run-length rows, each of a PNG file of several
  // writes.
  for (const Bytes& zbm :
       {ZbmOf(MakeBenchBmp(BenchPicture::PhotoLike24, 700, 500)), ZbmOf(RunLengthPicture(1203, 1001, 8))}) {
    WriteFileBytes(scratch + "big.zbm", zbm);
    EXPECT_FALSE(ExpectSamePaths(road, scratch + "big.zbm", scratch + "no/such/folder/out.PNG"));
    fs::create_directories(scratch + "taken.PNG");
    EXPECT_FALSE(ExpectSamePaths(road, scratch + "big.zbm", scratch + "taken.PNG"));
    // A write that fails after the first ones went out, and a close that
    // fails.
    for (OutputStep step : {OutputStep::Write, OutputStep::Close})
      for (PartSizes sizes : {kPartSizes[0], kPartSizes[1]}) {
        failStep = step;
        writes = 0;
        failAt = 2;
        SetOutputStepHook(FailStep);
        WriteFileBytes(output, {1, 2, 3});
        const Outcome converter = ConverterPath(road, scratch + "big.zbm", output, sizes);
        SetOutputStepHook(nullptr);
        EXPECT_EQ(converter.result, 0) << static_cast<int>(step) << " after " << writes << " writes";
        EXPECT_EQ(converter.file, (Bytes{1, 2, 3}));
        ASSERT_EQ(converter.messages.size(), 2u);
        EXPECT_EQ(converter.messages[1].rfind("File Write Error : at write file [" + output + "]", 0), 0u)
            << converter.messages[1];
      }
  }
  for (const auto& e : fs::directory_iterator(scratch)) EXPECT_NE(e.path().filename().string()[0], '.');
}

}  // namespace

// The converter when memory runs out: a copy of zbmconv whose operator new
// refuses every block from a given size on (scarce_memory_env.cpp). A file
// that needs such a block is reported and the run goes on with the next;
// when the run itself cannot go on, it says so and ends with status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the copy with every allocation of at least failFrom bytes refused.
RunResult ScarceZbmconv(const std::string& scratch, size_t failFrom, const std::vector<std::string>& args) {
  std::string command = "Q4V_FAIL_NEW_FROM=" + std::to_string(failFrom) + " " + ShellQuoted(ZBMCONV_SCARCE_PATH);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  return RunCaptured(command, scratch);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> SmallBmp() {
  BmpSpec bmpSpec;
  bmpSpec.width = 4;
  bmpSpec.height = 3;
  bmpSpec.bitCount = 24;
  return MakeBmp(bmpSpec);
}

const char kNoMemory[] = "Memory allocation Error Not Enough Memory";
// Far above what a small file and the encoder's tables need.
constexpr size_t kLimit = 8u << 20;

TEST(ZbmconvScarceMemory, AFileTooLargeForTheMemoryLeftIsReportedAndTheNextOneConverted) {
  std::string scratch = MakeScratchFolder("zbmconv-scarce");
  std::string in = scratch + "in/";
  fs::create_directories(in);
  WriteFileBytes(in + "a.bmp", SmallBmp());
  WriteFileBytes(in + "c.bmp", SmallBmp());
  // Reading it whole needs a block above the limit; what it holds is never
  // looked at.
  std::ofstream(in + "big.bmp").close();
  fs::resize_file(in + "big.bmp", kLimit + 4096);

  RunResult r = ScarceZbmconv(scratch, kLimit, {"--encode", in});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, in + "a.bmp -> " + in + "a.ZBM\n" + in + "c.bmp -> " + in + "c.ZBM\n");
  EXPECT_EQ(r.err, in + "big.bmp: " + kNoMemory + "\nzbmconv: 2 converted, 0 skipped, 1 failed\n");
  // Nothing is written for it, not even a temporary file.
  EXPECT_EQ(Names(in), (std::vector<std::string>{"a.ZBM", "a.bmp", "big.bmp", "c.ZBM", "c.bmp"}));
  EXPECT_EQ(fs::file_size(in + "big.bmp"), kLimit + 4096);
}

// A picture with no runs or repeats, 256 x 256 at 24 bits, as a ZBM file
// in folder, which stays about as large as the picture (192 KiB); its path.
std::string NoiseZbm(const std::string& scratch, const std::string& folder) {
  BmpSpec bmpSpec = PlainBmpSpec(256, 256, 24);
  uint32_t state = 12345;
  for (int i = 0; i < 256 * 256 * 3; i++) {
    state = state * 1103515245u + 12345u;
    bmpSpec.pixels.push_back(static_cast<uint8_t>(state >> 24));
  }
  WriteFileBytes(folder + "noise.bmp", MakeBmp(bmpSpec));
  RunResult made = ScarceZbmconv(scratch, SIZE_MAX, {"-q", "--encode", "--fast", folder + "noise.bmp"});
  EXPECT_EQ(made.status, 0) << made.err;
  return folder + "noise.ZBM";
}
// A limit below what a noise picture's file takes.
constexpr size_t kSmallLimit = 64u << 10;

// --info reads the file once, into the block the viewer's load takes: it
// needs no second block of the file's size from the converter's heap.
TEST(ZbmconvScarceMemory, InfoReadsTheFileOnceIntoTheLoadersBlock) {
  std::string scratch = MakeScratchFolder("zbmconv-scarce");
  std::string in = scratch + "in/";
  fs::create_directories(in);
  const std::string zbm = NoiseZbm(scratch, in);
  ASSERT_GT(fs::file_size(zbm), kSmallLimit);

  RunResult r = ScarceZbmconv(scratch, kSmallLimit, {"--info", zbm});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zbmconv: 1 read, 0 skipped, 0 failed\n");
  std::ostringstream size;
  size << "  file size     " << fs::file_size(zbm) << "\n";
  EXPECT_NE(r.out.find(size.str()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  width         256\n  height        256\n  depth         24\n"), std::string::npos)
      << r.out;
}

// -c writes the file as it makes its bytes, BMP and PNG alike: no block of
// the picture's size is taken, so a picture larger than what may be had at
// once goes to standard output whole, the same bytes as a file of it.
TEST(ZbmconvScarceMemory, StandardOutputNeedsNoBlockOfThePicturesSize) {
  std::string scratch = MakeScratchFolder("zbmconv-scarce");
  std::string in = scratch + "in/";
  fs::create_directories(in);
  const std::string zbm = NoiseZbm(scratch, in);
  struct Case {
    std::vector<std::string> format;
    const char* made;
  } cases[] = {{{}, "noise.BMP"}, {{"-t", "png"}, "noise.PNG"}};
  for (const Case& c : cases) {
    std::vector<std::string> toFile = c.format, toOutput = c.format;
    toFile.insert(toFile.end(), {"-q", "-o", scratch + "out", zbm});
    toOutput.insert(toOutput.end(), {"-c", zbm});
    RunResult made = ScarceZbmconv(scratch, SIZE_MAX, toFile);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string file = ReadFileText(scratch + "out/" + c.made);
    ASSERT_GT(file.size(), kSmallLimit) << c.made;

    RunResult r = ScarceZbmconv(scratch, kSmallLimit, toOutput);
    EXPECT_EQ(r.status, 0) << c.made << ": " << r.err;
    EXPECT_EQ(r.err, "zbmconv: 1 converted, 0 skipped, 0 failed\n") << c.made;
    EXPECT_TRUE(r.out == file) << c.made << ": " << r.out.size() << " bytes";
  }
}

TEST(ZbmconvScarceMemory, NoMemoryForTheRunItselfEndsWithStatusOne) {
  std::string scratch = MakeScratchFolder("zbmconv-scarce");
  std::string in = scratch + "in/";
  fs::create_directories(in);
  WriteFileBytes(in + "a.bmp", SmallBmp());

  RunResult r = ScarceZbmconv(scratch, 1, {"--encode", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("zbmconv: ") + kNoMemory + "\n");
  EXPECT_EQ(Names(in), std::vector<std::string>{"a.bmp"});
}

}  // namespace

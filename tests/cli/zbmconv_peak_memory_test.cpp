// The converter's outputs never hold a whole picture: zbmconv run with its
// data held (ulimit -d) below the picture's size, for every output that is
// made from a ZBM file, gives the same bytes as the run without the limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bench_images.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace fs = std::filesystem;

namespace {

// Runs zbmconv with args (shell words), with its data limited to limitKb
// kilobytes (0: none).
RunResult Zbmconv(const std::string& scratch, unsigned limitKb, const std::string& args) {
  const std::string limit = limitKb != 0 ? "ulimit -d " + std::to_string(limitKb) + " && " : "";
  return RunCaptured(limit + "exec " + ShellQuoted(ZBMCONV_PATH) + " " + args, scratch);
}

// zbmconv run with args (each a word); its exit status and its peak
// resident memory in kilobytes, as the system counts it for the process.
struct Peak {
  int status;
  long kb;
};
Peak RunForPeak(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = ZBMCONV_PATH;
  argv.push_back(&program[0]);
  std::vector<std::string> words = args;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // A forked child counts the pages it shares with the test until it runs
  // the program (a spawned one, the test's highest count): the test keeps
  // few (see SetUp).
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// A converter built with the address sanitizer reserves far more than
// its own memory: neither a data limit nor its peak tells anything then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// A 4096 x 4096 picture at 24 bits: 48 MiB decoded, 3 MiB as a ZBM file.
class ZbmconvPeakMemory : public ::testing::Test {
 protected:
  // Made in a child, so that the test itself never holds the picture.
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "built with the address sanitizer";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::vector<uint8_t> bmp = MakeBenchBmp(BenchPicture::FlatGraphics24, 4096, 4096);
      WriteFileBytes(bmpFile, bmp);
      WriteFileBytes(zbm, EncodeZbmFast(bmp.data(), bmp.size()));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string scratch = MakeScratchFolder("zbmconv-peak");
  const std::string zbm = scratch + "large.zbm", bmpFile = scratch + "large.bmp";

  // zbmconv --encode with the options given makes the ZBM file of the
  // picture holding at most the BMP file, the ZBM file and moreMiB more.
  void ExpectEncodingPeak(const std::vector<std::string>& options, long moreMiB) {
    std::vector<std::string> args = {"-q", "-f", "--encode"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", scratch + "out", bmpFile});
    const Peak run = RunForPeak(args);
    ASSERT_EQ(run.status, 0);
    const long fileKb = static_cast<long>(fs::file_size(bmpFile) >> 10);
    const long outputKb = static_cast<long>(fs::file_size(scratch + "out/large.ZBM") >> 10);
    EXPECT_LE(run.kb, fileKb + outputKb + (moreMiB << 10)) << fileKb << " KB in, " << outputKb << " KB out";
  }
};

// Its outputs from the ZBM file, made with the data held (ulimit -d) to
// half the picture's size, are the bytes made without the limit.
TEST_F(ZbmconvPeakMemory, OutputsOfAZbmFileLargerThanTheMemoryAllowed) {
  struct Case {
    const char* args;  // after which the input's name follows
    const char* made;  // the file made in scratch/out, or null: standard output
  } cases[] = {
      {"-t png -o", "out/large.PNG"},
      {"-t png -c", nullptr},
      {"-c", nullptr},
      {"-o", "out/large.BMP"},
  };
  constexpr unsigned kLimitKb = 24u << 10;
  static_assert(4096u * 4096 * 3 > (kLimitKb << 10), "the picture is larger than the limit");
  for (const Case& c : cases) {
    const std::string out = c.made ? " " + ShellQuoted(scratch + "out") : "";
    const std::string args = std::string("-q -f ") + c.args + out + " " + ShellQuoted(zbm);
    const RunResult free = Zbmconv(scratch, 0, args);
    ASSERT_EQ(free.status, 0) << c.args << ": " << free.err;
    const std::string expected = c.made ? ReadFileText(scratch + c.made) : free.out;
    ASSERT_FALSE(expected.empty()) << c.args;
    if (c.made) fs::remove(scratch + c.made);

    const RunResult held = Zbmconv(scratch, kLimitKb, args);
    EXPECT_EQ(held.status, 0) << c.args << ": " << held.err;
    const std::string got = c.made ? ReadFileText(scratch + c.made) : held.out;
    EXPECT_TRUE(got == expected) << c.args << ": " << got.size() << " bytes against " << expected.size();
  }
}

// --encode --fast holds the BMP file and the ZBM file it makes, and 16 MiB
// more at the most: no copy of the image, no cleared room for the longest
// file, no second block for the streams of its chunks. (The room it takes
// for the longest file is never touched past what it writes, so a data
// limit, which counts what is taken, cannot tell: the peak of what the
// process has resident does.)
TEST_F(ZbmconvPeakMemory, EncodingHoldsTheFileItsOutputAndLittleMore) { ExpectEncodingPeak({"--fast"}, 16); }

// --encode (the optimal parse) holds the BMP file, the ZBM file and 64 MiB
// more at the most: its work areas, four bytes a place, are sized to a
// segment of the image, not to the image (which here is larger).
TEST_F(ZbmconvPeakMemory, ExactEncodingHoldsTheFileItsOutputAndItsSegment) { ExpectEncodingPeak({}, 64); }

// A run-length picture of 20000 x 20000 (400 MB of rows from a ZBM file of
// some 55 KB) to PNG with the data held to 24 MiB: the bytes made without
// the limit. The run-length rows are decoded a segment at a time, twice,
// and never held whole.
TEST(ZbmconvRunLengthPeak, RunLengthBombToPngUnderADataLimit) {
  if (kSanitized) GTEST_SKIP() << "built with the address sanitizer";
  const std::string scratch = MakeScratchFolder("zbmconv-rle-peak");
  const std::string zbm = scratch + "bomb.zbm";
  WriteFileBytes(zbm, ZbmOf(EndOfLinesBmp(20000, 20000)));
  const std::string args = "-q -f -t png -o " + ShellQuoted(scratch + "out") + " " + ShellQuoted(zbm);
  const std::string made = scratch + "out/bomb.PNG";
  const RunResult free = Zbmconv(scratch, 0, args);
  ASSERT_EQ(free.status, 0) << free.err;
  const std::string expected = ReadFileText(made);
  ASSERT_FALSE(expected.empty());
  fs::remove(made);

  constexpr unsigned kLimitKb = 24u << 10;
  const RunResult held = Zbmconv(scratch, kLimitKb, args);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_TRUE(ReadFileText(made) == expected);
}

}  // namespace

// The converter's outputs never hold a whole picture: zbmconv run with its
// data held (ulimit -d) below the picture's size, for every output that is
// made from a ZBM file, gives the same bytes as the run without the limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bench_images.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs zbmconv with args (shell words), with its data limited to limitKb
// kilobytes (0: none).
RunResult Zbmconv(const std::string& scratch, unsigned limitKb, const std::string& args) {
  const std::string limit = limitKb != 0 ? "ulimit -d " + std::to_string(limitKb) + " && " : "";
  return RunCaptured(limit + "exec " + ShellQuoted(ZBMCONV_PATH) + " " + args, scratch);
}

// A 4096 x 4096 picture at 24 bits: 48 MiB decoded, 3 MiB as a ZBM file.
TEST(ZbmconvPeakMemory, OutputsOfAPictureLargerThanTheMemoryAllowed) {
  const std::string scratch = MakeScratchFolder("zbmconv-peak");
  const std::string zbm = scratch + "large.zbm";
  {
    const std::vector<uint8_t> bmp = MakeBenchBmp(BenchPicture::FlatGraphics24, 4096, 4096);
    WriteFileBytes(zbm, EncodeZbmFast(bmp.data(), bmp.size()));
  }
  struct Case {
    const char* args;       // after which the input's name follows
    const char* made;       // the file made in scratch/out, or null: standard output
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

}  // namespace

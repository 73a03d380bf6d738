// What a read through the Qt plugin costs, measured as a program meets it:
// qt_read_probe reads the file with QImageReader in a process of its own,
// and its peak resident size (getrusage's maxrss, from wait4) is compared
// with that of the same program reading a tiny image. The test itself
// stays small and loads no Qt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace {

struct ProbeRun {
  std::string out;    // what it printed
  long peakKb = -1;   // its maxrss
};

ProbeRun RunProbe(const std::vector<std::string>& args, const std::string& scratch) {
  ProbeRun run;
  const std::string outPath = scratch + "/probe.out";
  std::vector<std::string> words = {QT_READ_PROBE, QT_PLUGIN_DIR};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ADD_FAILURE() << "cannot write " << outPath;
    return run;
  }
  // fork, not posix_spawn: a child made by fork starts its peak at what
  // this process holds now, while one that shares its memory until exec
  // would inherit this process's own peak (the fixtures' encoding).
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << argv[0] << " ended with status " << status;
    return run;
  }
  run.out = ReadFileText(outPath);
  run.peakKb = usage.ru_maxrss;
  return run;
}

// A run-length picture of real rows: runs of 250 pixels whose index
// changes along the row and from row to row.
std::vector<uint8_t> BandedRle(int32_t width, int32_t height) {
  BmpSpec bmpSpec = PlainBmpSpec(width, height, 8);
  bmpSpec.compression = BI_RLE8;
  RleStream rle(8);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x += 250) rle.Run(static_cast<uint8_t>(std::min(250, width - x)), static_cast<uint8_t>(x / 250 + y));
    rle.EndOfLine();
  }
  rle.EndOfImage();
  bmpSpec.pixels = rle.bytes;
  return ZbmOf(bmpSpec);
}

class QtPluginMemory : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = MakeScratchFolder("qt_plugin_memory");
    const std::string tiny = scratch + "/tiny.zbm";
    WriteFileBytes(tiny, ZbmOf(PlainBmpSpec(5, 3, 24)));
    const ProbeRun base = RunProbe({tiny}, scratch);
    ASSERT_NE(base.out.find("\nimage 5 3 mixed " + FirstPixelOfTiny() + "\n"), std::string::npos) << base.out;
    baseKb = base.peakKb;
    bomb = scratch + "/rle8-end-of-lines-20000x20000.zbm";
    WriteFileBytes(bomb, ZbmOf(EndOfLinesBmp(20000, 20000)));
  }
  // Colour 0 of the default table, which every pixel of the bomb has.
  static std::string ColourZero() {
    const RGBQUAD c = DefaultColors(8)[0];
    return Hex(c.rgbRed, c.rgbGreen, c.rgbBlue);
  }
  static std::string Hex(uint8_t red, uint8_t green, uint8_t blue) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", red, green, blue);
    return hex;
  }
  static std::string FirstPixelOfTiny() {
    // The top row's first pixel of MakeBmp's pattern, as the probe prints it.
    const std::vector<uint8_t> rows = DefaultPixels(PlainBmpSpec(5, 3, 24));
    const uint8_t* top = rows.data() + 2 * BmpRowSize(5, 24);
    return Hex(top[2], top[1], top[0]);
  }
  // Peak over the tiny read, in MB, for the log.
  static double OverBaseMb(long peakKb) { return static_cast<double>(peakKb - baseKb) / 1024.0; }

  static std::string scratch, bomb;
  static long baseKb;
};
std::string QtPluginMemory::scratch, QtPluginMemory::bomb;
long QtPluginMemory::baseKb = 0;

TEST_F(QtPluginMemory, TheDefaultLimitRefusesTheBombBeforeItIsDecoded) {
  const ProbeRun run = RunProbe({bomb}, scratch);
  std::printf("tiny image: %ld KB; 20000x20000 at the default limit: %ld KB (%.1f MB more)\n", baseKb, run.peakKb,
              OverBaseMb(run.peakKb));
  EXPECT_EQ(run.out, "size 20000 20000\nnull\n");
  // The header alone was read: nothing of the picture's 400 MB of indices
  // or 1.2 GB of pixels was taken.
  EXPECT_LT(run.peakKb - baseKb, 4 * 1024);
}

TEST_F(QtPluginMemory, TheBombScaledTo256PixelsCostsAFewMegabytes) {
  const ProbeRun run = RunProbe({bomb, "256", "256"}, scratch);
  std::printf("20000x20000 scaled to 256x256: %ld KB (%.1f MB over the tiny image)\n", run.peakKb,
              OverBaseMb(run.peakKb));
  EXPECT_EQ(run.out, "size 20000 20000\nimage 256 256 uniform " + ColourZero() + "\n");
  EXPECT_LT(run.peakKb, 64 * 1024);
  EXPECT_LT(run.peakKb - baseKb, 8 * 1024);
}

TEST_F(QtPluginMemory, AFullSizeReadCostsItsImageAndAFewMegabytes) {
  const int32_t width = 6000, height = 4000;
  const std::string path = scratch + "/rle8-banded-6000x4000.zbm";
  WriteFileBytes(path, BandedRle(width, height));
  const ProbeRun run = RunProbe({path}, scratch);
  const long imageKb = 3L * width * height / 1024;
  std::printf("6000x4000 run-length image at full size: %ld KB (%.1f MB over the tiny image and its %ld KB)\n",
              run.peakKb, OverBaseMb(run.peakKb - imageKb), imageKb);
  EXPECT_EQ(run.out.substr(0, run.out.find(" mixed")), "size 6000 4000\nimage 6000 4000");
  EXPECT_LT(run.peakKb - baseKb - imageKb, 8 * 1024);
}

}  // namespace

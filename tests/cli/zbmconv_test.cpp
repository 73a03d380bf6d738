// The built zbmconv, run on folders of good and bad files. What it must
// print is stated here; the BMP files it writes are held against the
// images encoded, or against the viewer's own load and write of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_load.h"
#include "support/bench_images.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace fs = std::filesystem;

namespace {

// Runs zbmconv (or the program given, a copy of it) with args, standard
// output and error to files, standard input from the file given (or
// empty), with environment entries added.
RunResult Zbmconv(const std::string& scratch, const std::vector<std::string>& args, const std::string& input = "",
                  const std::vector<std::string>& environment = {}, const char* program = ZBMCONV_PATH) {
  std::string command = environment.empty() ? "" : "env";
  for (const std::string& e : environment) command += " " + ShellQuoted(e) + " ";
  command += ShellQuoted(program);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  return RunCaptured(command, scratch, input);
}

uint32_t ReadBe(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// A BMP image exactly as the writer writes it back: 40-byte header, no
// resolution, the colour count in biClrUsed and biClrImportant, and colour
// entries marked as the palette marks them.
std::vector<uint8_t> CanonicalBmp(int32_t width, int32_t height, uint16_t bits, uint8_t seed) {
  BmpSpec bmpSpec;
  bmpSpec.width = width;
  bmpSpec.height = height;
  bmpSpec.bitCount = bits;
  bmpSpec.pixels = DefaultPixels(bmpSpec);
  for (auto& p : bmpSpec.pixels) p = static_cast<uint8_t>(p + seed);
  if (bits <= 8) {
    bmpSpec.colors = DefaultColors(bits);
    for (auto& c : bmpSpec.colors) c.rgbReserved = 1;
  }
  std::vector<uint8_t> b = MakeBmp(bmpSpec);
  WriteLe32(&b[38], 0);
  WriteLe32(&b[42], 0);
  WriteLe32(&b[50], ReadLe32(&b[46]));
  return b;
}

// The BMP the viewer would write of the file at path (none if it fails).
struct ViewerResult {
  std::vector<uint8_t> bmp;
};

ViewerResult AsTheViewerDoes(const std::string& path, const std::string& scratch) {
  ClearCaptured();
  ViewerResult result;
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  std::string out = scratch + "reference.bmp";
  if (LoadZbm(nullptr, record.get(), path.c_str(), 1) && WriteBmp(nullptr, out.c_str(), record.get())) {
    result.bmp = ReadFileBytes(out);
    fs::remove(out);
  }
  ReleaseSurface(nullptr, record.get());
  return result;
}

class ZbmconvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder("zbmconv");
    in = scratch + "in/";
    fs::create_directories(in + "sub");
    good24 = CanonicalBmp(5, 3, 24, 1);
    good8 = CanonicalBmp(4, 2, 8, 2);
    WriteFileBytes(in + "good1.zbm", EncodeZbm(good24.data(), good24.size()));
    WriteFileBytes(in + "GOOD2.ZBM", EncodeZbm(good8.data(), good8.size()));
    WriteFileBytes(in + "bad_sig.zbm", good24);  // a BMP under a ZBM name
    std::vector<uint8_t> cut = EncodeZbm(good24.data(), good24.size());
    cut.resize(cut.size() / 2);  // the stream ends before its end token
    WriteFileBytes(in + "bad_stream.Zbm", cut);
    WriteFileBytes(in + "notes.txt", {'h', 'i'});
    std::vector<uint8_t> deep = CanonicalBmp(2, 2, 24, 3);
    WriteFileBytes(in + "sub/deep.zbm", EncodeZbm(deep.data(), deep.size()));
  }

  std::string scratch, in;
  std::vector<uint8_t> good24, good8;
};

// zbmconv's peak resident memory in KiB, as /usr/bin/time reports it
// (a program started from the test itself would count the test's own
// pages, which a forked child holds until it starts another program), or
// -1 when it did not convert; with run, whatever its status.
long PeakKibOf(const std::string& scratch, const std::vector<std::string>& args, RunResult* run = nullptr) {
  std::string command = "/usr/bin/time -f 'peak %M' " + ShellQuoted(ZBMCONV_PATH);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  RunResult r = RunCaptured(command, scratch);
  const size_t at = r.err.rfind("peak ");
  if (run != nullptr) *run = r;
  if ((r.status != 0 && run == nullptr) || at == std::string::npos) return -1;
  return std::stol(r.err.substr(at + 5));
}

// What zbmconv -j 1 -o OUT (and more args) takes for input beyond what it
// takes for a tiny image (the program itself), in KiB; -1 when either did
// not convert (with run: whatever input's status).
long PeakBeyondTinyKib(const std::string& scratch, const std::string& tiny, const std::string& input,
                       const std::vector<std::string>& more = {}, RunResult* run = nullptr) {
  const long alone = PeakKibOf(scratch, {"-j", "1", "-o", scratch + "out", tiny});
  std::vector<std::string> args = {"-j", "1", "-o", scratch + "out"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(input);
  const long peak = PeakKibOf(scratch, args, run);
  return alone > 0 && peak > 0 ? peak - alone : -1;
}

// 3000 x 2400 pixels of 24 bits in long runs, as a BMP file.
std::vector<uint8_t> LargeBmp() {
  BmpSpec bmpSpec = PlainBmpSpec(3000, 2400, 24);
  bmpSpec.pixels.resize(size_t{3000} * 3 * 2400);
  for (size_t i = 0; i < bmpSpec.pixels.size(); i++) bmpSpec.pixels[i] = static_cast<uint8_t>((i / 9001) * 7);
  return MakeBmp(bmpSpec);
}

// A large image is decoded a part at a time and written as it comes: the
// converter's memory stays far below the image's size (measured against a
// tiny image, which gives what the program itself takes).
TEST_F(ZbmconvTest, ALargeImageIsNeverHeldWhole) {
  std::vector<uint8_t> bmp = LargeBmp();
  WriteFileBytes(in + "large.zbm", EncodeZbmFast(bmp.data(), bmp.size()));
  const long beyond = PeakBeyondTinyKib(scratch, in + "good1.zbm", in + "large.zbm");
  ASSERT_GE(beyond, 0);
  EXPECT_LT(beyond, static_cast<long>(bmp.size() / 1024 / 4));
  // And the file is the viewer's.
  EXPECT_TRUE(ReadFileBytes(scratch + "out/large.BMP") == AsTheViewerDoes(in + "large.zbm", scratch).bmp);
}

// A run-length image is decoded a row at a time and each row written as it
// comes, like any other: 8000 x 8000 pixels of 8 bits (64 MB) from rows of
// runs of 255, a file of a few hundred KB, converted in a few MB.
TEST_F(ZbmconvTest, ARunLengthImageIsWrittenRowByRow) {
  const int32_t side = 8000;
  BmpSpec bmpSpec = PlainBmpSpec(side, side, 8);
  bmpSpec.compression = BI_RLE8;
  RleStream runs(8);
  for (int32_t y = 0; y < side; y++) {
    for (int32_t x = 0; x < side; x += 255)
      runs.Run(static_cast<uint8_t>(std::min(255, side - x)), static_cast<uint8_t>(y));
    runs.EndOfLine();
  }
  bmpSpec.pixels = runs.bytes;
  std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  WriteFileBytes(in + "runs.zbm", EncodeZbmFast(bmp.data(), bmp.size()));
  const long beyond = PeakBeyondTinyKib(scratch, in + "good1.zbm", in + "runs.zbm");
  ASSERT_GE(beyond, 0);
  EXPECT_LT(beyond, 8 * 1024);
  EXPECT_TRUE(ReadFileBytes(scratch + "out/runs.BMP") == AsTheViewerDoes(in + "runs.zbm", scratch).bmp);
}

// A run-length image to PNG, whose top row it decodes last, is decoded a
// segment of rows at a time, twice, never whole: 20000 x 20000 pixels of 8
// bits (400 MB) from a file of some 55 KB, in at most 16 MiB in all.
TEST_F(ZbmconvTest, ARunLengthImageToPngIsNeverHeldWhole) {
  WriteFileBytes(in + "bomb.zbm", ZbmOf(EndOfLinesBmp(20000, 20000)));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own memory grows with what the program takes: the
  // bound is on what the picture takes beyond a tiny one.
  const long peak = PeakBeyondTinyKib(scratch, in + "good1.zbm", in + "bomb.zbm", {"-q", "-t", "png"});
#else
  const long peak = PeakKibOf(scratch, {"-q", "-t", "png", "-o", scratch + "out", in + "bomb.zbm"});
#endif
  ASSERT_GT(peak, 0);
  EXPECT_LE(peak, 16 * 1024);
  EXPECT_TRUE(fs::exists(scratch + "out/bomb.PNG"));
}

// A streamed write that fails is reported once, as it failed: the image is
// never decoded whole to write it a second time (the output's name is
// taken by a folder, so that the file cannot be put in place once it has
// been written).
TEST_F(ZbmconvTest, AFailedWriteIsReportedOnceAndNeverTriedAgainWhole) {
  std::vector<uint8_t> bmp = LargeBmp();
  WriteFileBytes(in + "large.zbm", EncodeZbmFast(bmp.data(), bmp.size()));
  fs::create_directories(scratch + "out/large.BMP");
  RunResult run;
  const long beyond = PeakBeyondTinyKib(scratch, in + "good1.zbm", in + "large.zbm", {"-f"}, &run);
  ASSERT_GE(beyond, 0);
  EXPECT_LT(beyond, static_cast<long>(bmp.size() / 1024 / 4));
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.err);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(in + "large.zbm: ", 0) == 0; }),
            1)
      << run.err;
  EXPECT_NE(run.err.find("open write file [" + scratch + "out/large.BMP]"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(scratch + "out/large.BMP"));
}

TEST_F(ZbmconvTest, FolderOfGoodAndBadFiles) {
  RunResult r = Zbmconv(scratch, {in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                              in + "bad_sig.zbm: Error : header ID error",
                              in + "bad_stream.Zbm: Error : stream runs past end of file",
                              "zbmconv: 2 converted, 0 skipped, 2 failed",
                          }));
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{in + "GOOD2.ZBM -> " + in + "GOOD2.BMP",
                                                    in + "good1.zbm -> " + in + "good1.BMP"}));
  // The same bytes as the viewer writes, which are the images encoded.
  EXPECT_EQ(ReadFileBytes(in + "good1.BMP"), good24);
  EXPECT_EQ(ReadFileBytes(in + "GOOD2.BMP"), good8);
  EXPECT_EQ(ReadFileBytes(in + "good1.BMP"), AsTheViewerDoes(in + "good1.zbm", scratch).bmp);
  EXPECT_FALSE(fs::exists(in + "bad_sig.BMP"));
  EXPECT_FALSE(fs::exists(in + "bad_stream.BMP"));
  EXPECT_FALSE(fs::exists(in + "sub/deep.BMP")) << "no -r";
  EXPECT_FALSE(fs::exists(in + "notes.BMP"));
}

// A path longer than the viewer's path buffers (1040 bytes) is refused
// before anything is read or written: an input's as LoadZbm refuses it, an
// output's as the viewer refuses a proposed save path.
TEST_F(ZbmconvTest, PathsLongerThanThePathBuffersAreRefused) {
  std::string deep = scratch + "deep";
  while (deep.size() < 1100) deep += "/" + std::string(200, 'd');
  fs::create_directories(deep);
  const std::string longInput = deep + "/good1.zbm";
  fs::copy_file(in + "good1.zbm", longInput);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;
    std::string notWritten;
  };
  const Case cases[] = {
      {"input", {"-o", scratch + "out", longInput}, longInput + ": Error : path too long", scratch + "out/good1.BMP"},
      {"output", {"-o", deep, in + "good1.zbm"},
       in + "good1.zbm: Error : output path too long [" + deep + "/good1.BMP]", deep + "/good1.BMP"},
  };
  for (const Case& c : cases) {
    RunResult r = Zbmconv(scratch, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    ASSERT_FALSE(Lines(r.err).empty()) << c.name;
    EXPECT_EQ(Lines(r.err)[0], c.line) << c.name;
    EXPECT_FALSE(fs::exists(c.notWritten)) << c.name;
  }
}

TEST_F(ZbmconvTest, ExistingOutputIsSkippedUnlessForced) {
  const std::string input = in + "good1.zbm", output = in + "good1.BMP";
  ASSERT_EQ(Zbmconv(scratch, {input}).status, 0);
  const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
  WriteFileBytes(output, mine);

  RunResult r = Zbmconv(scratch, {input});
  EXPECT_EQ(r.status, 0) << "a skipped file is no failure";
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{input + ": skipped: " + output + " exists (-f replaces it)",
                                                    "zbmconv: 0 converted, 1 skipped, 0 failed"}));
  EXPECT_EQ(ReadFileBytes(output), mine);

  for (const char* force : {"-f", "--force"}) {
    WriteFileBytes(output, mine);
    r = Zbmconv(scratch, {force, input});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.err).back(), "zbmconv: 1 converted, 0 skipped, 0 failed");
    EXPECT_EQ(ReadFileBytes(output), good24);
  }
}

TEST_F(ZbmconvTest, OutputFolderIsMadeAndSubfoldersFollowWithR) {
  const std::string out = scratch + "made/here/";
  RunResult r = Zbmconv(scratch, {"-r", "-q", "--output", out, in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "") << "quiet";
  EXPECT_EQ(Lines(r.err).size(), 2u) << "failures only:\n" << r.err;
  EXPECT_EQ(ReadFileBytes(out + "good1.BMP"), good24);
  EXPECT_EQ(ReadFileBytes(out + "GOOD2.BMP"), good8);
  EXPECT_TRUE(fs::exists(out + "sub/deep.BMP"));
  EXPECT_FALSE(fs::exists(in + "good1.BMP")) << "nothing beside the inputs";
}

// Links in a folder argument are what they lead to, as a folder's entries
// are listed: a link to a folder is a folder (gone into with -r, even
// under a ZBM name), a link to a file a file. (Two links to one folder
// would take it once.)
TEST_F(ZbmconvTest, LinksInAFolderAreWhatTheyLeadTo) {
  const std::string dir = scratch + "links/";
  fs::create_directories(dir);
  fs::create_directories(scratch + "sub copy");
  fs::copy_file(in + "sub/deep.zbm", scratch + "sub copy/deep.zbm");
  fs::create_symlink(in + "good1.zbm", dir + "link.zbm");
  fs::create_symlink(in + "sub", dir + "linked");
  fs::create_symlink(scratch + "sub copy", dir + "folder.zbm");
  struct Case {
    bool recursive;
    std::vector<std::string> written;
  };
  const Case cases[] = {{false, {"link.BMP"}}, {true, {"folder.zbm/deep.BMP", "link.BMP", "linked/deep.BMP"}}};
  for (const Case& c : cases) {
    const std::string out = scratch + (c.recursive ? "o-r/" : "o/");
    std::vector<std::string> args = {"-q", "-o", out, dir};
    if (c.recursive) args.insert(args.begin(), "-r");
    RunResult r = Zbmconv(scratch, args);
    EXPECT_EQ(r.status, 0) << c.recursive << "\n" << r.err;
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) written.push_back(fs::relative(e.path(), out).string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written) << c.recursive;
    EXPECT_EQ(ReadFileBytes(out + "link.BMP"), good24);
  }
}

TEST_F(ZbmconvTest, SameOutputFromTwoInputsIsNotOverwritten) {
  fs::create_directories(scratch + "other");
  std::vector<uint8_t> other = CanonicalBmp(1, 1, 24, 9);
  WriteFileBytes(scratch + "other/good1.ZBM", EncodeZbm(other.data(), other.size()));
  RunResult r = Zbmconv(scratch, {"-f", "-o", scratch + "out", in + "good1.zbm", scratch + "other/good1.ZBM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(scratch + "other/good1.ZBM: not written: "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(scratch + "out/good1.BMP"), good24);
}

TEST_F(ZbmconvTest, EncodeThenConvertGivesTheOriginalBmpBack) {
  fs::create_directories(scratch + "bmp");
  const std::vector<std::vector<uint8_t>> originals = {good24, good8, CanonicalBmp(7, 5, 4, 5),
                                                       CanonicalBmp(3, 4, 32, 6)};
  for (size_t i = 0; i < originals.size(); i++)
    WriteFileBytes(scratch + "bmp/p" + std::to_string(i) + ".bmp", originals[i]);
  WriteFileBytes(scratch + "bmp/text.BMP", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});

  RunResult encode = Zbmconv(scratch, {"--encode", scratch + "bmp"});
  EXPECT_EQ(encode.status, 1);
  EXPECT_EQ(Lines(encode.err), (std::vector<std::string>{
                                   scratch + "bmp/text.BMP: Not support file (in ZBmake2)",
                                   "zbmconv: 4 converted, 0 skipped, 1 failed",
                               }));
  EXPECT_FALSE(fs::exists(scratch + "bmp/text.ZBM"));

  RunResult convert = Zbmconv(scratch, {"-o", scratch + "back", scratch + "bmp"});
  EXPECT_EQ(convert.status, 0) << convert.err;
  for (size_t i = 0; i < originals.size(); i++)
    EXPECT_EQ(ReadFileBytes(scratch + "back/p" + std::to_string(i) + ".BMP"), originals[i]) << i;
}

// --encode --fast writes the quick parse's file, whose conversion gives
// the original back; without --fast the optimal one.
TEST_F(ZbmconvTest, EncodeFastWritesTheQuickParseAndConvertsBack) {
  fs::create_directories(scratch + "fast");
  const std::vector<uint8_t> picture = MakeBenchBmp(BenchPicture::FlatGraphics24, 200, 120, 4);
  WriteFileBytes(scratch + "fast/f.bmp", picture);
  struct Case {
    std::vector<std::string> options;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {{"--encode", "--fast"}, EncodeZbmFast(picture.data(), picture.size())},
      {{"--fast", "--encode"}, EncodeZbmFast(picture.data(), picture.size())},
      {{"--encode"}, EncodeZbm(picture.data(), picture.size())},
  };
  ASSERT_NE(cases[0].expected, cases[2].expected) << "the picture tells the two parses apart";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", scratch + "fast/f.bmp"});
    RunResult encode = Zbmconv(scratch, args);
    EXPECT_EQ(encode.status, 0) << encode.err;
    EXPECT_EQ(ReadFileBytes(scratch + "fast/f.ZBM"), c.expected) << c.options[0];
    RunResult convert = Zbmconv(scratch, {"-f", "-o", scratch + "fast/back", scratch + "fast/f.ZBM"});
    EXPECT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(ReadFileBytes(scratch + "fast/back/f.BMP"), picture) << c.options[0];
  }
}

TEST_F(ZbmconvTest, InfoShowsTheHeaderAndTheImage) {
  const std::vector<uint8_t> zbm = ReadFileBytes(in + "GOOD2.ZBM");
  RunResult r = Zbmconv(scratch, {"--info", in + "GOOD2.ZBM", in + "bad_sig.zbm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              in + "GOOD2.ZBM",
                              "  file size     " + std::to_string(zbm.size()),
                              "  signature     61 6D 70 5F 01 00",
                              "  decodedSize   " + std::to_string(good8.size()),
                              "  streamOffset  14",
                              "  width         4",
                              "  height        2",
                              "  depth         8",
                              "  compression   0 (BI_RGB)",
                          }));
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{in + "bad_sig.zbm: Error : header ID error",
                                                    "zbmconv: 1 read, 0 skipped, 1 failed"}));
  EXPECT_FALSE(fs::exists(in + "GOOD2.BMP")) << "nothing converted";
}

TEST_F(ZbmconvTest, MissingInputIsTheViewersOpenFailure) {
  const std::string missing = in + "missing.zbm";
  RunResult r = Zbmconv(scratch, {missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err)[0], missing + ": File Not Found : at open read file [" + missing + "]");
}

TEST_F(ZbmconvTest, UsageErrorsHelpAndVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--bogus", in}, {"-o"}, {"--info", "--encode", in}, {"-x"}, {"--fast", in}, {"--info", "--fast", in}}) {
    RunResult r = Zbmconv(scratch, args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(no arguments)" : args[0]);
    EXPECT_EQ(r.err.rfind("zbmconv: ", 0), 0u) << r.err;
  }
  RunResult help = Zbmconv(scratch, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: zbmconv", 0), 0u);
  EXPECT_EQ(Zbmconv(scratch, {"-h"}).out, help.out);
  RunResult version = Zbmconv(scratch, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zbmconv ", 0), 0u);
  EXPECT_FALSE(fs::exists(in + "good1.BMP")) << "nothing converted by a usage error";
}

// Standard error on a terminal: the progress line, overwritten in place.
// Run in folder when one is given.
std::string RunOnTerminal(const std::vector<std::string>& args, int* status, const std::string& folder = "") {
  std::vector<std::string> all = {ZBMCONV_PATH};
  all.insert(all.end(), args.begin(), args.end());
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the child has gone
    text.append(chunk, static_cast<size_t>(n));
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  close(master);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

TEST_F(ZbmconvTest, ProgressLineOnlyOnATerminal) {
  int status = 0;
  // Names short enough for the line, which is cut at the terminal's width
  // (the scratch folder's own path may be longer: TMPDIR is anywhere).
  std::string tty = RunOnTerminal({"-o", "o1", "in/good1.zbm", "in/GOOD2.ZBM"}, &status, scratch);
  EXPECT_EQ(status, 0);
  EXPECT_NE(tty.find("\r[1/2] in/good1.zbm"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r[2/2] in/GOOD2.ZBM"), std::string::npos) << tty;

  RunResult piped = Zbmconv(scratch, {"-o", scratch + "o2", in + "good1.zbm", in + "GOOD2.ZBM"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  EXPECT_EQ(piped.err.find("[1/2]"), std::string::npos);

  // One file is no batch: no progress even on a terminal.
  tty = RunOnTerminal({"-o", scratch + "o3", in + "good1.zbm"}, &status);
  EXPECT_EQ(tty.find("[1/1]"), std::string::npos) << tty;
}

}  // namespace

namespace {

// PNG out: named .PNG, the same pixels as the BMP output (ImageMagick
// reads both), and -c gives the same bytes as the file for every mode.
TEST_F(ZbmconvTest, PngOutputAndStandardOutput) {
  RunResult png = Zbmconv(scratch, {"-t", "png", in + "good1.zbm", in + "GOOD2.ZBM"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(Lines(png.out), (std::vector<std::string>{in + "good1.zbm -> " + in + "good1.PNG",
                                                      in + "GOOD2.ZBM -> " + in + "GOOD2.PNG"}));
  ASSERT_EQ(Zbmconv(scratch, {"--to=BMP", in + "good1.zbm"}).status, 0);
  auto rgb = [&](const std::string& file) {
    std::string command = "convert " + ShellQuoted(file) + " -depth 8 rgb:- >" + ShellQuoted(scratch + "rgb.bin");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFileBytes(scratch + "rgb.bin");
  };
  EXPECT_EQ(rgb(in + "good1.PNG"), rgb(in + "good1.BMP"));
  EXPECT_EQ(rgb(in + "good1.PNG").size(), 5u * 3 * 3);

  fs::create_directories(scratch + "bmp");
  WriteFileBytes(scratch + "bmp/p.bmp", good8);
  ASSERT_EQ(Zbmconv(scratch, {"--encode", scratch + "bmp/p.bmp"}).status, 0);
  ASSERT_EQ(Zbmconv(scratch, {"--encode", "-o", scratch + "fromPng", in + "good1.PNG"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string fileOutput;
  };
  const Case cases[] = {
      {{"-c", "-t", "png", in + "good1.zbm"}, in + "good1.PNG"},
      {{"--stdout", in + "good1.zbm"}, in + "good1.BMP"},
      {{"-c", "--encode", scratch + "bmp/p.bmp"}, scratch + "bmp/p.ZBM"},
      {{"-c", "--encode", in + "good1.PNG"}, scratch + "fromPng/good1.ZBM"},
  };
  for (const Case& c : cases) {
    RunResult r = Zbmconv(scratch, c.args);
    EXPECT_EQ(r.status, 0) << c.args[c.args.size() - 1] << r.err;
    const std::vector<uint8_t> file = ReadFileBytes(c.fileOutput);
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), file) << c.fileOutput;
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{"zbmconv: 1 converted, 0 skipped, 0 failed"});
  }
  // A failure on standard output: the message on standard error, nothing written.
  RunResult bad = Zbmconv(scratch, {"-c", in + "bad_sig.zbm"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(Lines(bad.err)[0], in + "bad_sig.zbm: Error : header ID error");
}

// -c with BMP output makes the file's bytes in memory: no scratch file in
// the temporary folder, none needed (a temporary folder that cannot hold
// one changes nothing), and the same bytes as the file -o writes, for the
// writer's every way with rows (as they stand, 16-bit into
// 24-bit, 32-bit bit fields by their masks).
TEST_F(ZbmconvTest, StandardOutputBmpNeedsNoScratchFile) {
  const std::vector<std::pair<std::string, BmpSpec>> images = {
      {"plain24", PlainBmpSpec(5, 3, 24)},
      {"plain8", PlainBmpSpec(4, 2, 8)},
      {"rgb565", Bmp565Spec(6, 2)},
      {"masked32", BitFieldsBmpSpec(3, 2, 32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u})},
  };
  fs::create_directories(scratch + "tmp");
  WriteFileBytes(scratch + "notAFolder", {'x'});
  const std::string places[] = {scratch + "tmp", scratch + "notAFolder", scratch + "missing/below"};
  for (const auto& image : images) {
    const std::vector<uint8_t> bmp = MakeBmp(image.second);
    const std::string zbm = in + image.first + ".zbm";
    WriteFileBytes(zbm, EncodeZbm(bmp.data(), bmp.size()));
    RunResult file = Zbmconv(scratch, {"-q", "-o", scratch + "files", zbm});
    ASSERT_EQ(file.status, 0) << image.first << file.err;
    const std::vector<uint8_t> expected = ReadFileBytes(scratch + "files/" + image.first + ".BMP");
    ASSERT_FALSE(expected.empty()) << image.first;
    for (const std::string& place : places) {
      RunResult r = Zbmconv(scratch, {"-c", zbm}, "", {"TMPDIR=" + place});
      EXPECT_EQ(r.status, 0) << image.first << " " << place << " " << r.err;
      EXPECT_EQ(r.err, "zbmconv: 1 converted, 0 skipped, 0 failed\n") << image.first << " " << place;
      EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), expected) << image.first << " " << place;
    }
  }
  EXPECT_TRUE(fs::is_empty(scratch + "tmp"));
  EXPECT_FALSE(fs::exists(scratch + "missing"));
}

// The PNG library is opened for PNG files only: a run that writes BMP files
// never maps it (the dynamic loader's own account, LD_DEBUG=libs), a run
// that writes PNG files does, and converts.
TEST_F(ZbmconvTest, PngLibraryIsLoadedOnlyForPngFiles) {
  struct Case {
    std::vector<std::string> args;
    int status;  // the folder holds files that fail
    bool loads;
  };
  const Case cases[] = {
      {{"-j", "1", "-o", scratch + "bmp", in + "good1.zbm"}, 0, false},
      {{"-j", "2", "-o", scratch + "bmp2", in}, 1, false},
      {{"--version"}, 0, false},
      {{"-j", "1", "-t", "png", "-o", scratch + "png", in + "good1.zbm"}, 0, true},
  };
  for (const Case& c : cases) {
    RunResult r = Zbmconv(scratch, c.args, "", {"LD_DEBUG=libs"});
    const std::string what = c.args[c.args.size() - 1];
    EXPECT_EQ(r.status, c.status) << what << r.err;
    // The loader reports each library it looks for, the C library too.
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "no account from the loader: " << r.err;
    EXPECT_EQ(r.err.find("libspng") != std::string::npos, c.loads) << what;
  }
  EXPECT_TRUE(fs::exists(scratch + "png/good1.PNG"));
  EXPECT_TRUE(fs::exists(scratch + "bmp/good1.BMP"));
  EXPECT_TRUE(fs::exists(scratch + "bmp2/GOOD2.BMP"));
}

TEST_F(ZbmconvTest, StandardOutputRefusals) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-c", in + "good1.zbm", in + "GOOD2.ZBM"},
           {"-c", in},
           {"-c", "-o", scratch + "o", in + "good1.zbm"},
           {"-c", "--info", in + "good1.zbm"},
           {"-t", "gif", in + "good1.zbm"},
           {"-t"},
           {"--encode", "-t", "png", in + "good1.zbm"}}) {
    RunResult r = Zbmconv(scratch, args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err.rfind("zbmconv: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'zbmconv --help'."), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(in + "good1.BMP"));
  EXPECT_FALSE(fs::exists(in + "good1.PNG"));
  int status = 0;
  std::string tty = RunOnTerminal({"-c", in + "good1.zbm"}, &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(tty.find("terminal"), std::string::npos) << tty;
  EXPECT_EQ(tty.find("BM"), std::string::npos) << "no image on the terminal";
}

// Broken PNG files given to --encode: refused with a message naming the
// file, and no ZBM file made. Under the asan preset the same runs check
// that nothing is read or written out of bounds on the way.
TEST_F(ZbmconvTest, BrokenPngInputsAreRefused) {
  ASSERT_EQ(Zbmconv(scratch, {"-t", "png", in + "GOOD2.ZBM"}).status, 0);
  const std::vector<uint8_t> good = ReadFileBytes(in + "GOOD2.PNG");
  ASSERT_GT(good.size(), 60u);
  // Chunks of our own indexed PNG: IHDR at 8, then PLTE, IDAT, IEND.
  auto chunkAt = [&](const char* name) {
    for (size_t at = 8; at + 8 <= good.size(); at += 12 + ReadBe(good, at))
      if (memcmp(&good[at + 4], name, 4) == 0) return at;
    return good.size();
  };
  const size_t plte = chunkAt("PLTE"), idat = chunkAt("IDAT"), iend = chunkAt("IEND");
  ASSERT_LT(iend, good.size());

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // part of the message
  };
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(idat + 20));
  std::vector<uint8_t> badCrc = good;
  badCrc[idat + 9] ^= 0x40;  // inside the compressed data; the CRC no longer fits
  std::vector<uint8_t> huge = good;
  for (size_t i = 16; i < 24; i++) huge[i] = i == 16 || i == 20 ? 0x7F : 0xFF;
  std::vector<uint8_t> zero = good;
  for (size_t i = 16; i < 20; i++) zero[i] = 0;
  // IDAT before PLTE: each chunk whole, in the wrong order.
  std::vector<uint8_t> order(good.begin(), good.begin() + static_cast<long>(plte));
  order.insert(order.end(), good.begin() + static_cast<long>(idat), good.begin() + static_cast<long>(iend));
  order.insert(order.end(), good.begin() + static_cast<long>(plte), good.begin() + static_cast<long>(idat));
  order.insert(order.end(), good.begin() + static_cast<long>(iend), good.end());
  const Case cases[] = {
      {"truncated.png", truncated, ""},
      {"bad_crc.png", badCrc, ""},
      {"huge.PNG", huge, "claimed by a file of"},
      {"zero_size.png", zero, "image of zero size"},
      {"chunk_order.png", order, ""},
      {"not_a_png.png", good8, "no PNG signature"},
      {"empty.png", {}, "no PNG signature"},
  };
  fs::create_directories(scratch + "broken");
  for (const Case& c : cases) WriteFileBytes(scratch + "broken/" + c.name, c.bytes);
  RunResult r = Zbmconv(scratch, {"--encode", scratch + "broken"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << r.err;
  EXPECT_EQ(lines.back(), "zbmconv: 0 converted, 0 skipped, 7 failed");
  for (const Case& c : cases) {
    const std::string path = scratch + "broken/" + c.name;
    const std::string head = path + ": File Read Error : at decode PNG file [" + path + "] (";
    bool found = false;
    for (const std::string& line : lines)
      if (line.rfind(head, 0) == 0 && line.find(c.reason) != std::string::npos) found = true;
    EXPECT_TRUE(found) << c.name << "\n" << r.err;
    EXPECT_FALSE(fs::exists(scratch + "broken/" + fs::path(c.name).stem().string() + ".ZBM")) << c.name;
  }
  EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

// Every file below folder, by its path there, with its bytes.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
  return files;
}

// A batch with every way a job can end: files of many sizes (so that
// workers finish out of input order), failures, an output that exists,
// two inputs for one output (the first written, the second refused), and
// two for another whose first fails (so the second is written).
class ZbmconvBatchTest : public ZbmconvTest {
 protected:
  void SetUp() override {
    ZbmconvTest::SetUp();
    for (int i = 0; i < 24; i++) {
      const int side = i % 4 == 0 ? 300 : 3 + i;  // a large one now and then, before small ones
      const uint16_t bits = i % 3 == 0 ? 24 : i % 3 == 1 ? 8 : 4;
      std::vector<uint8_t> bmp = CanonicalBmp(side, side / 2 + 1, bits, static_cast<uint8_t>(i));
      char name[32];
      snprintf(name, sizeof name, "n%02d.zbm", i);
      WriteFileBytes(in + name, EncodeZbm(bmp.data(), bmp.size()));
    }
    fs::create_directories(scratch + "other");
    std::vector<uint8_t> other = CanonicalBmp(1, 1, 24, 9);
    WriteFileBytes(scratch + "other/good1.ZBM", EncodeZbm(other.data(), other.size()));
    WriteFileBytes(scratch + "other/bad_sig.zbm", EncodeZbm(other.data(), other.size()));
    out = scratch + "out/";
  }

  // The run, from a fresh output folder that holds GOOD2.BMP already.
  RunResult Run(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
    fs::remove_all(out);
    fs::create_directories(out);
    WriteFileBytes(out + "GOOD2.BMP", {'m', 'i', 'n', 'e'});
    std::vector<std::string> all = {"-r", "-o", out};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {in, scratch + "other/good1.ZBM", scratch + "other/bad_sig.zbm", in + "missing.zbm"});
    return Zbmconv(scratch, all, "", environment);
  }

  std::string out;
};

TEST_F(ZbmconvBatchTest, WorkersGiveWhatOneAtATimeGives) {
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{}}, {{"-q"}}, {{"-f"}}, {{"-t", "png"}}};
  for (const Case& c : cases) {
    std::vector<std::string> one = c.args;
    one.insert(one.begin(), {"-j", "1"});
    const RunResult alone = Run(one);
    const auto written = FilesBelow(out);
    const std::string label = c.args.empty() ? "(defaults)" : c.args[0];
    // The run one at a time has what the comparison is about.
    EXPECT_EQ(alone.status, 1) << label;
    EXPECT_NE(alone.err.find(scratch + "other/good1.ZBM: not written: " + out + "good1."), std::string::npos)
        << label << alone.err;
    EXPECT_NE(alone.err.find(in + "bad_sig.zbm: Error : header ID error"), std::string::npos) << label;
    EXPECT_NE(alone.err.find(in + "missing.zbm: File Not Found"), std::string::npos) << label;
    EXPECT_TRUE(written.count("bad_sig." + std::string(c.args == std::vector<std::string>{"-t", "png"} ? "PNG" : "BMP")))
        << label << ": the second input for a failed one's output is written";
    EXPECT_TRUE(written.count("sub/deep.BMP") || written.count("sub/deep.PNG")) << label;
    EXPECT_GT(written.size(), 24u) << label;

    for (const char* j : {"2", "3", "8", "64"}) {
      std::vector<std::string> many = c.args;
      many.insert(many.begin(), {"-j", j});
      const RunResult batch = Run(many);
      EXPECT_EQ(batch.status, alone.status) << label << " -j " << j;
      EXPECT_EQ(batch.out, alone.out) << label << " -j " << j;
      EXPECT_EQ(batch.err, alone.err) << label << " -j " << j;
      EXPECT_TRUE(FilesBelow(out) == written) << label << " -j " << j;
    }
  }
}

// Many inputs for one output, named on the command line from folders of
// their own (each becomes OUT/same.BMP), behind a few files of their own:
// only the first input for the output may start, and each later one waits
// for the one before it. More workers than jobs that may start must not
// hang the run (workers are given their first jobs before any has
// ended), and whichever input first converts writes the file, the later
// ones refused, as one at a time.
TEST_F(ZbmconvTest, ManyInputsForOneOutputAsOneAtATime) {
  struct Case {
    const char* name;
    const char* chain;  // g: a good file, b: one that fails
  };
  const Case cases[] = {
      {"all good", "gggggggggg"},
      {"the first fails", "bgggggggg"},
      {"all but the last fail", "bbbbbbbbg"},
      {"all fail", "bbbbbbbbbb"},
  };
  const std::vector<uint8_t> bmp = CanonicalBmp(40, 30, 24, 5);
  for (const Case& c : cases) {
    const std::string dir = scratch + "chain/";
    fs::remove_all(dir);
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; i++) {
      const std::string path = dir + "own" + std::to_string(i) + ".zbm";
      std::vector<uint8_t> own = CanonicalBmp(10 + i, 8, 8, static_cast<uint8_t>(i));
      fs::create_directories(dir);
      WriteFileBytes(path, EncodeZbm(own.data(), own.size()));
      inputs.push_back(path);
    }
    for (size_t i = 0; c.chain[i] != '\0'; i++) {
      const std::string folder = dir + "f" + std::to_string(i) + "/";
      fs::create_directories(folder);
      std::vector<uint8_t> same = CanonicalBmp(40, 30, 24, static_cast<uint8_t>(i));
      WriteFileBytes(folder + "same.zbm", c.chain[i] == 'g' ? EncodeZbm(same.data(), same.size()) : bmp);
      inputs.push_back(folder + "same.zbm");
    }
    const std::string out = scratch + "chain-out/";
    auto run = [&](const char* jobs) {
      fs::remove_all(out);
      std::vector<std::string> args = {"-j", jobs, "-o", out};
      args.insert(args.end(), inputs.begin(), inputs.end());
      return Zbmconv(scratch, args);
    };
    const RunResult alone = run("1");
    const auto written = FilesBelow(out);
    const size_t firstGood = std::string(c.chain).find('g');
    EXPECT_EQ(written.count("same.BMP"), firstGood == std::string::npos ? 0u : 1u) << c.name;
    EXPECT_EQ(written.size(), 3u + written.count("same.BMP")) << c.name;
    for (const char* jobs : {"2", "4", "8", "16"}) {
      const RunResult batch = run(jobs);
      EXPECT_EQ(batch.status, alone.status) << c.name << " -j " << jobs;
      EXPECT_EQ(batch.out, alone.out) << c.name << " -j " << jobs;
      EXPECT_EQ(batch.err, alone.err) << c.name << " -j " << jobs;
      EXPECT_TRUE(FilesBelow(out) == written) << c.name << " -j " << jobs;
    }
  }
}

// On POSIX only a slash separates: a backslash or a leading "c:" is a byte
// of a name, so back\slash.ZBM and slash.ZBM, or c:colon.ZBM and
// colon.ZBM, make two files, and a folder named "bs\" holds its files.
TEST_F(ZbmconvTest, BackslashAndColonAreBytesOfANameOnPosix) {
  const std::string dir = scratch + "names/";
  fs::create_directories(dir + "bs\\");
  const char* names[] = {"back\\slash.ZBM", "slash.ZBM", "c:colon.ZBM", "colon.ZBM", "C:\\in\\cat.ZBM", "cat.ZBM",
                         "bs\\/a.zbm"};
  std::map<std::string, std::vector<uint8_t>> expected;
  uint8_t seed = 1;
  for (const char* name : names) {
    std::vector<uint8_t> bmp = CanonicalBmp(3, 2, 24, seed++);
    WriteFileBytes(dir + name, EncodeZbm(bmp.data(), bmp.size()));
    std::string base = std::string(name).substr(0, std::string(name).rfind('.'));
    if (base == "bs\\/a") base = "a";  // the file in the folder named bs and a backslash
    expected[base + ".BMP"] = bmp;
  }
  const std::string o = scratch + "o/";
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all(o);
    std::vector<std::string> args = {"-j", jobs, "-o", o, dir, dir + "bs\\"};
    RunResult r = Zbmconv(scratch, args);
    EXPECT_EQ(r.status, 0) << jobs << "\n" << r.err;
    EXPECT_EQ(r.err, "zbmconv: 7 converted, 0 skipped, 0 failed\n") << jobs;
    EXPECT_TRUE(FilesBelow(o) == expected) << "-j " << jobs;
    // Beside the input, too.
    fs::remove(dir + "back\\slash.BMP");
    r = Zbmconv(scratch, {"-j", jobs, dir + "back\\slash.ZBM"});
    EXPECT_EQ(r.out, dir + "back\\slash.ZBM -> " + dir + "back\\slash.BMP\n") << jobs;
    EXPECT_EQ(ReadFileBytes(dir + "back\\slash.BMP"), expected["back\\slash.BMP"]) << jobs;
  }
}

// One file named in several spellings (./, //, a link to its folder, a
// link to it) writes its output once: the later names are skipped as the
// same file. Two files whose outputs are one file spelt two ways: the
// second is refused as another input for that output. The same lines,
// files, summary and status with -j 1 and -j 4, with and without -f.
TEST_F(ZbmconvTest, OneOutputWhateverItsSpellingAndJobs) {
  const std::string d = scratch + "spelt/";
  fs::create_directories(d + "dup");
  fs::create_directories(d + "links");
  const std::vector<uint8_t> p = CanonicalBmp(3, 2, 24, 1), lower = CanonicalBmp(2, 2, 8, 2),
                             upper = CanonicalBmp(4, 1, 24, 3);
  WriteFileBytes(d + "dup/p", EncodeZbm(p.data(), p.size()));
  WriteFileBytes(d + "dup/q.zbm", EncodeZbm(lower.data(), lower.size()));
  WriteFileBytes(d + "dup/q.ZBM", EncodeZbm(upper.data(), upper.size()));
  fs::create_directory_symlink("dup", d + "dupLink");
  fs::create_symlink("../dup/p", d + "links/p");
  const std::string o = d + "o/";
  auto same = [&](const std::string& input) {
    return input + ": skipped: the same file as " + d + "dup/p, named before in this run\n";
  };
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::map<std::string, std::vector<uint8_t>> written;  // below d, not counting the inputs
  };
  const Case cases[] = {
      {"beside the input",
       {d + "dup/p", d + "./dup/p", d + "dup//p", d + "dupLink/p"},
       d + "dup/p -> " + d + "dup/p.BMP\n",
       same(d + "./dup/p") + same(d + "dup//p") + same(d + "dupLink/p") + "zbmconv: 1 converted, 3 skipped, 0 failed\n",
       0,
       {{"dup/p.BMP", p}}},
      {"into a folder",
       {"-o", o, d + "dup/p", d + "links/p", d + "./dup/p"},
       d + "dup/p -> " + o + "p.BMP\n",
       same(d + "links/p") + same(d + "./dup/p") + "zbmconv: 1 converted, 2 skipped, 0 failed\n",
       0,
       {{"o/p.BMP", p}}},
      {"two files for one output",
       {d + "dup/q.zbm", d + "./dup/q.ZBM"},
       d + "dup/q.zbm -> " + d + "dup/q.BMP\n",
       d + "./dup/q.ZBM: not written: " + d + "./dup/q.BMP was written from another input in this run\n" +
           "zbmconv: 1 converted, 0 skipped, 1 failed\n",
       1,
       {{"dup/q.BMP", lower}}},
  };
  for (const Case& c : cases) {
    for (const char* force : {"", "-f"}) {
      for (const char* jobs : {"1", "4"}) {
        const std::string label = std::string(c.label) + " " + force + " -j " + jobs;
        fs::remove_all(o);
        for (const char* made : {"dup/p.BMP", "dup/q.BMP"}) fs::remove(d + made);
        std::vector<std::string> args = {"-j", jobs};
        if (force[0] != '\0') args.push_back(force);
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Zbmconv(scratch, args);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
        std::map<std::string, std::vector<uint8_t>> written = FilesBelow(d);
        for (const char* input : {"dup/p", "dup/q.zbm", "dup/q.ZBM", "links/p"}) written.erase(input);
        EXPECT_TRUE(written == c.written) << label;
      }
    }
  }
}

// A worker that ends takes only the file it held: that file is reported,
// with how the worker ended, and counted failed in its place, and the
// other files are converted by the workers started after it. The test
// build's hooks end the worker on taking a file whose name ends in
// "_dies.zbm": killed by a signal, or exiting with a status of its own.
TEST_F(ZbmconvBatchTest, AWorkerThatDiesCostsOnlyItsFile) {
  fs::create_directories(scratch + "many");
  std::vector<std::string> names;
  for (int i = 0; i < 12; i++) {
    std::vector<uint8_t> bmp = CanonicalBmp(20 + i, 10, 24, static_cast<uint8_t>(i));
    char name[32];
    snprintf(name, sizeof name, i % 4 == 1 ? "f%02d_dies.zbm" : "f%02d.zbm", i);
    names.push_back(scratch + "many/" + name);
    WriteFileBytes(names.back(), EncodeZbm(bmp.data(), bmp.size()));
  }
  const std::string hook = "ZBMCONV_TEST_WORKER_DIES_ON=_dies.zbm";
  // In process (-j 1) the hook does nothing: every file is converted.
  RunResult alone = Zbmconv(scratch, {"-j", "1", "-o", scratch + "o1", scratch + "many"}, "", {hook},
                            ZBMCONV_FAULTS_PATH);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const struct {
    std::vector<std::string> environment;
    const char* how;
  } cases[] = {
      {{hook}, " (killed by signal 9)"},
      {{hook, "ZBMCONV_TEST_WORKER_EXITS_WITH=3"}, " (exit status 3)"},
      {{hook, "ZBMCONV_TEST_WORKER_EXITS_WITH=0"}, " (exit status 0)"},
  };
  const std::string o = scratch + "o1/";
  const auto one = FilesBelow(o);
  ASSERT_EQ(one.size(), names.size());
  for (const auto& c : cases) {
    std::string expectedOut, expectedErr;
    for (const std::string& line : Lines(alone.out)) {
      if (line.find("_dies.zbm -> ") != std::string::npos) {
        expectedErr +=
            line.substr(0, line.find(" -> ")) + ": the converter stopped while converting this file" + c.how + "\n";
      } else {
        expectedOut += line + "\n";
      }
    }
    expectedErr += "zbmconv: 9 converted, 0 skipped, 3 failed\n";
    for (const char* j : {"2", "4"}) {
      fs::remove_all(o);
      RunResult r = Zbmconv(scratch, {"-j", j, "-o", o, scratch + "many"}, "", c.environment, ZBMCONV_FAULTS_PATH);
      EXPECT_EQ(r.status, 1) << j << c.how;
      EXPECT_EQ(r.out, expectedOut) << j << c.how;
      EXPECT_EQ(r.err, expectedErr) << j << c.how;
      for (const std::string& name : names) {
        const std::string base = fs::path(name).stem().string();
        const bool dies = base.find("_dies") != std::string::npos;
        EXPECT_EQ(fs::exists(o + base + ".BMP"), !dies) << j << " " << base;
        if (!dies) {
          EXPECT_EQ(ReadFileBytes(o + base + ".BMP"), one.at(base + ".BMP")) << base;
        }
      }
    }
  }
}

// A worker that cannot be started costs each file that it was to
// convert, each reported with the system's reason: here a copy of the
// converter whose file is removed once it runs (as by an upgrade in the
// middle of a run), after it has opened its list (a FIFO) and before it
// has read it, so before any worker is started from the file.
TEST_F(ZbmconvBatchTest, AWorkerThatCannotStartSaysWhy) {
  const std::string dir = scratch + "few/";
  fs::create_directories(dir);
  for (const char* name : {"a.zbm", "b.zbm", "c.zbm"}) WriteFileBytes(dir + name, EncodeZbm(good8.data(), good8.size()));
  const std::string copy = scratch + "zbmconv-removed", list = scratch + "list";
  const std::string why = ": the converter could not be started for this file (No such file or directory)\n";
  for (const char* j : {"2", "4"}) {
    fs::remove_all(out);
    fs::remove(list);
    ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
    fs::copy_file(ZBMCONV_PATH, copy, fs::copy_options::overwrite_existing);
    const std::string script = ShellQuoted(copy) + " -j " + j + " -o " + ShellQuoted(out) + " --files-from " +
                               ShellQuoted(list) + " & exec 3>" + ShellQuoted(list) + "; rm " + ShellQuoted(copy) +
                               "; printf '%s\\n' " + ShellQuoted(dir + "a.zbm") + " " + ShellQuoted(dir + "b.zbm") +
                               " " + ShellQuoted(dir + "c.zbm") + " >&3; exec 3>&-; wait $!";
    RunResult r = RunCaptured("sh -c " + ShellQuoted(script), scratch);
    EXPECT_EQ(r.status, 1) << j;
    EXPECT_EQ(r.out, "") << j;
    EXPECT_EQ(r.err, dir + "a.zbm" + why + dir + "b.zbm" + why + dir + "c.zbm" + why +
                         "zbmconv: 0 converted, 0 skipped, 3 failed\n")
        << j;
    EXPECT_TRUE(FilesBelow(out).empty()) << j;
  }
}

// The worker hooks are in the test build only: the shipped converter, run
// with them set, converts every file, and holds none of their names.
TEST_F(ZbmconvBatchTest, TheShippedConverterHasNoWorkerHooks) {
  const std::string dir = scratch + "hooked/";
  fs::create_directories(dir);
  for (const char* name : {"a_dies.zbm", "b.zbm", "c_dies.zbm", "d.zbm"})
    WriteFileBytes(dir + name, EncodeZbm(good8.data(), good8.size()));
  fs::remove_all(out);
  RunResult r = Zbmconv(scratch, {"-j", "2", "-o", out, dir}, "",
                        {"ZBMCONV_TEST_WORKER_DIES_ON=_dies.zbm", "ZBMCONV_TEST_WORKER_START_FAILS=11"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zbmconv: 4 converted, 0 skipped, 0 failed\n");
  EXPECT_EQ(FilesBelow(out).size(), 4u);
  const std::vector<uint8_t> program = ReadFileBytes(ZBMCONV_PATH);
  const std::string hookName = "ZBMCONV_TEST_WORKER";
  EXPECT_EQ(std::search(program.begin(), program.end(), hookName.begin(), hookName.end()), program.end());
}

// --files-from: names one a line (CR LF too) or NUL-terminated with -0,
// from a file or standard input, after the names on the command line; a
// folder among them stands for its files, as on the command line.
TEST_F(ZbmconvTest, NamesFromAList) {
  const std::string dir = scratch + "list in/";
  fs::create_directories(dir + "folder");
  const std::string spaced = dir + "a b.zbm", broken = dir + "line\nbreak.zbm", first = dir + "first.zbm";
  const std::string inFolder = dir + "folder/c.zbm";
  for (const std::string& name : {spaced, broken, first, inFolder})
    WriteFileBytes(name, EncodeZbm(good8.data(), good8.size()));
  const std::string o = scratch + "o/";
  auto converted = [&](const std::string& input, const std::string& base) { return input + " -> " + o + base + ".BMP\n"; };
  // The name holding a line end keeps its line of the listing.
  const std::string brokenListed = dir + "line\\nbreak.zbm -> " + o + "line\\nbreak.BMP\n";

  struct Case {
    const char* label;
    std::vector<std::string> listed;
    std::string end;     // what ends each name
    bool lastEnded;      // the last name has it too
    bool nul;            // -0
    bool standardInput;  // --files-from -
    std::vector<std::string> named;  // on the command line as well
    const char* jobs;
    std::string expected;
  };
  const Case cases[] = {
      {"lines from a file", {spaced, dir + "folder"}, "\n", true, false, false, {}, "1",
       converted(spaced, "a b") + converted(inFolder, "c")},
      {"CR LF from standard input", {spaced, dir + "folder"}, "\r\n", false, false, true, {first}, "3",
       converted(first, "first") + converted(spaced, "a b") + converted(inFolder, "c")},
      {"NUL from a file", {broken, spaced}, std::string(1, '\0'), false, true, false, {first}, "2",
       converted(first, "first") + brokenListed + converted(spaced, "a b")},
      {"NUL from standard input", {spaced, broken}, std::string(1, '\0'), true, true, true, {}, "1",
       converted(spaced, "a b") + brokenListed},
  };
  for (const Case& c : cases) {
    std::string list;
    for (const std::string& name : c.listed) list += name + c.end;
    if (!c.lastEnded) list.resize(list.size() - c.end.size());
    const std::string listFile = scratch + "names.list";
    WriteFileBytes(listFile, std::vector<uint8_t>(list.begin(), list.end()));
    std::vector<std::string> args = {"-f", "-j", c.jobs, "-o", o, "--files-from", c.standardInput ? "-" : listFile};
    if (c.nul) args.push_back("-0");
    args.insert(args.end(), c.named.begin(), c.named.end());
    fs::remove_all(o);
    RunResult r = Zbmconv(scratch, args, c.standardInput ? listFile : "");
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected) << c.label;
    const size_t count = static_cast<size_t>(std::count(c.expected.begin(), c.expected.end(), '>'));
    EXPECT_EQ(r.err, "zbmconv: " + std::to_string(count) + " converted, 0 skipped, 0 failed\n") << c.label;
    EXPECT_EQ(FilesBelow(o).size(), count) << c.label;
  }
  // Without -0 a name holding a line end is two names, neither a file.
  const std::string list = broken + "\n";
  WriteFileBytes(scratch + "split.list", std::vector<uint8_t>(list.begin(), list.end()));
  RunResult split = Zbmconv(scratch, {"-o", o, "--files-from", scratch + "split.list"});
  EXPECT_EQ(split.status, 1);
  EXPECT_EQ(Lines(split.err).back(), "zbmconv: 0 converted, 0 skipped, 2 failed");

  RunResult missing = Zbmconv(scratch, {"--files-from", scratch + "no such list"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zbmconv: cannot read the list " + scratch + "no such list\n");
  // An empty list is an empty batch, not a usage error.
  RunResult none = Zbmconv(scratch, {"--files-from", "-"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "zbmconv: 0 converted, 0 skipped, 0 failed\n");
}

}  // namespace

namespace {

// zbmconv started straight from here, not through the shell, so that its
// standard descriptors can be anything: fds[i] becomes descriptor i, -1
// leaves it closed; `witness`, when not -1, becomes descriptor 3 (kept by
// the workers it starts, as every descriptor without close-on-exec is).
// The signals the test's own starter may have ignored are as a terminal
// leaves them, SIGPIPE ignored when pipeIgnored says so.
// StartProgram runs another program so, all[0] its path.
pid_t StartProgram(std::vector<std::string> all, const int (&fds)[3], const std::vector<std::string>& environment,
                   int witness, bool pipeIgnored) {
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;
  for (char** e = environ; *e != nullptr; e++) entries.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Moved out of the way first, so that none is closed or overwritten
    // before it has been put in place.
    int moved[4];
    for (int i = 0; i < 4; i++) {
      const int fd = i < 3 ? fds[i] : witness;
      moved[i] = fd >= 0 ? fcntl(fd, F_DUPFD, 10) : -1;
    }
    for (int i = 0; i < 4; i++) {
      if (moved[i] >= 0) {
        dup2(moved[i], i);
      } else {
        close(i);
      }
    }
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
    if (pipeIgnored) signal(SIGPIPE, SIG_IGN);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

pid_t StartZbmconv(const std::vector<std::string>& args, const int (&fds)[3],
                   const std::vector<std::string>& environment = {}, int witness = -1, bool pipeIgnored = false,
                   const char* program = ZBMCONV_PATH) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  return StartProgram(all, fds, environment, witness, pipeIgnored);
}

// How a started zbmconv ended: its exit status, or minus the signal that
// ended it.
int EndOf(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
}

int OpenFor(const std::string& path, int flags) { return open(path.c_str(), flags | O_CLOEXEC, 0666); }

// A batch of small good files, n00.zbm and on.
class ZbmconvStreamsTest : public ZbmconvTest {
 protected:
  void SetUp() override {
    ZbmconvTest::SetUp();
    batch = scratch + "batch/";
    outFolder = scratch + "out/";
    fs::create_directories(batch);
    for (int i = 0; i < 40; i++) {
      std::vector<uint8_t> bmp = CanonicalBmp(3 + i % 7, 2 + i % 5, i % 2 ? 24 : 8, static_cast<uint8_t>(i));
      char name[32];
      snprintf(name, sizeof name, "n%02d.zbm", i);
      WriteFileBytes(batch + name, EncodeZbm(bmp.data(), bmp.size()));
    }
  }

  // The run with -j jobs into a fresh folder out, on the descriptors given
  // (-2: a file of its own, read back into *out and *err).
  int Run(const char* jobs, int in0, int out1, int err2, std::string* out = nullptr, std::string* err = nullptr,
          bool pipeIgnored = false) {
    fs::remove_all(outFolder);
    const std::string outFile = scratch + "run.out", errFile = scratch + "run.err";
    if (out1 == -2) out1 = OpenFor(outFile, O_WRONLY | O_CREAT | O_TRUNC);
    if (err2 == -2) err2 = OpenFor(errFile, O_WRONLY | O_CREAT | O_TRUNC);
    const int fds[3] = {in0, out1, err2};
    const int end = EndOf(StartZbmconv({"-j", jobs, "-o", outFolder, batch}, fds, {}, -1, pipeIgnored));
    if (out != nullptr) *out = ReadFileText(outFile);
    if (err != nullptr) *err = ReadFileText(errFile);
    for (int fd : fds)
      if (fd >= 0) close(fd);
    return end;
  }

  std::string batch, outFolder;
};

// A failed write to standard output ends the run the same way for every
// -j: a pipe whose reader has gone (as head leaves once it has its line:
// here before the first, so that the files converted are known)
// ends it by SIGPIPE, as it ends GNU tools; a full disk with status 1 and
// its cause, as is the closed pipe when zbmconv was started with SIGPIPE
// ignored. The run stops there: no summary, and one at a time the files
// after the first are not converted.
TEST_F(ZbmconvStreamsTest, AFailedStandardOutputEndsTheRunForEveryJ) {
  struct Case {
    const char* label;
    bool full;  // /dev/full, not a pipe
    bool pipeIgnored;
    int end;
    std::string err;
  };
  const Case cases[] = {
      {"a pipe whose reader has gone", false, false, -SIGPIPE, ""},
      {"the same with SIGPIPE ignored", false, true, 1, "zbmconv: cannot write to standard output (Broken pipe)\n"},
      {"/dev/full", true, false, 1, "zbmconv: cannot write to standard output (No space left on device)\n"},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      int out1 = -1;
      if (!c.full) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        out1 = ends[1];
      } else {
        out1 = OpenFor("/dev/full", O_WRONLY);
      }
      std::string err;
      const int end = Run(jobs, OpenFor("/dev/null", O_RDONLY), out1, -2, nullptr, &err, c.pipeIgnored);
      EXPECT_EQ(end, c.end) << c.label << " -j " << jobs << "\n" << err;
      EXPECT_EQ(err, c.err) << c.label << " -j " << jobs;
      const size_t written = FilesBelow(outFolder).size();
      EXPECT_GE(written, 1u) << c.label << " -j " << jobs;
      if (std::string(jobs) == "1") {
        EXPECT_EQ(written, 1u) << c.label << ": stopped at the first line";
      }
    }
  }
  // The help text too.
  const std::string errFile = scratch + "help.err";
  const int fds[3] = {OpenFor("/dev/null", O_RDONLY), OpenFor("/dev/full", O_WRONLY),
                      OpenFor(errFile, O_WRONLY | O_CREAT | O_TRUNC)};
  EXPECT_EQ(EndOf(StartZbmconv({"--help"}, fds)), 1);
  for (int fd : fds) close(fd);
  EXPECT_EQ(ReadFileText(errFile), cases[2].err);
}

// Piped into head -1 for real: the pipe made as small as the system allows
// and the listing many times longer, so that head leaves while zbmconv
// still has lines to write, whatever -j says and however the two are
// scheduled. zbmconv ends by SIGPIPE, head has printed the first line.
TEST_F(ZbmconvStreamsTest, PipedIntoHeadTheRunEndsBySigpipe) {
  const std::string many = scratch + "many/";
  fs::create_directories(many);
  const std::vector<uint8_t> zbm = ReadFileBytes(batch + "n00.zbm");
  const std::string stem = "a-name-long-enough-that-the-listing-outgrows-the-pipe-";
  const int count = 150;
  for (int i = 0; i < count; i++) WriteFileBytes(many + stem + std::to_string(100 + i) + ".zbm", zbm);
  const std::string headOut = scratch + "head.out", errFile = scratch + "run.err";
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all(outFolder);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_LT(2 * capacity, count * 2 * static_cast<int>(many.size() + stem.size())) << "the listing outgrows it";
    const int headFds[3] = {ends[0], OpenFor(headOut, O_WRONLY | O_CREAT | O_TRUNC), OpenFor("/dev/null", O_WRONLY)};
    const pid_t head = StartProgram({"/usr/bin/head", "-n", "1"}, headFds, {}, -1, false);
    const int fds[3] = {OpenFor("/dev/null", O_RDONLY), ends[1], OpenFor(errFile, O_WRONLY | O_CREAT | O_TRUNC)};
    const pid_t run = StartZbmconv({"-j", jobs, "-o", outFolder, many}, fds);
    for (int fd : headFds) close(fd);
    for (int fd : fds) close(fd);
    EXPECT_EQ(EndOf(head), 0);
    EXPECT_EQ(EndOf(run), -SIGPIPE) << "-j " << jobs;
    EXPECT_EQ(ReadFileText(errFile), "") << "-j " << jobs;
    EXPECT_EQ(ReadFileText(headOut), many + stem + "100.zbm -> " + outFolder + stem + "100.BMP\n") << "-j " << jobs;
    if (std::string(jobs) == "1") {
      EXPECT_LT(FilesBelow(outFolder).size(), static_cast<size_t>(count)) << "stopped before the end";
    }
  }
}

// Standard output that is a pipe: a BMP file larger than the pipe holds
// widens it to room for a part's write (at least 256 KiB where the system
// lets it; the system's own is 64 KiB), so that zbmconv decodes the next
// part while the reader takes the one before instead of waiting at each
// 64 KiB; a file that fits leaves the pipe as it was. The bytes that come
// out are the file's either way.
TEST_F(ZbmconvStreamsTest, AStandardOutputPipeGetsRoomForAPart) {
  const struct {
    const char* name;
    std::vector<uint8_t> bmp;
    bool widened;
  } cases[] = {{"large", MakeBenchBmp(BenchPicture::Indexed8, 1200, 1000, 7), true},
               {"small", CanonicalBmp(40, 30, 24, 5), false}};
  for (const auto& c : cases) {
    const std::string zbm = in + c.name + ".zbm";
    WriteFileBytes(zbm, EncodeZbm(c.bmp.data(), c.bmp.size()));
    RunResult file = Zbmconv(scratch, {"-q", "-o", scratch + "files", zbm});
    ASSERT_EQ(file.status, 0) << c.name << file.err;
    const std::vector<uint8_t> expected = ReadFileBytes(scratch + "files/" + c.name + ".BMP");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int before = fcntl(ends[0], F_GETPIPE_SZ);
    ASSERT_LT(before, 1 << 18) << "a pipe of the system's own size";
    ASSERT_GT(expected.size(), static_cast<size_t>(c.widened ? 1 << 20 : 0)) << c.name;
    ASSERT_LT(expected.size(), c.widened ? SIZE_MAX : static_cast<size_t>(before)) << c.name;
    const int fds[3] = {OpenFor("/dev/null", O_RDONLY), ends[1], OpenFor("/dev/null", O_WRONLY)};
    const pid_t run = StartZbmconv({"-q", "-c", zbm}, fds);
    for (int fd : fds) close(fd);
    std::vector<uint8_t> out;
    uint8_t chunk[1 << 16];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << strerror(errno);
      out.insert(out.end(), chunk, chunk + n);
    }
    EXPECT_EQ(EndOf(run), 0) << c.name;
    EXPECT_TRUE(out == expected) << c.name << ": " << out.size() << " bytes";
    const int after = fcntl(ends[0], F_GETPIPE_SZ);
    if (c.widened) {
      EXPECT_GE(after, 1 << 18) << c.name;
    } else {
      EXPECT_EQ(after, before) << c.name;
    }
    close(ends[0]);
  }
}

// Started without standard input, output or error, zbmconv opens the null
// device in their place before anything else: no pipe to a worker takes
// descriptor 0, 1 or 2, so what is printed never enters the workers'
// protocol, and the run is the run with all three open.
TEST_F(ZbmconvStreamsTest, MissingStandardStreamsAreTheNullDevice) {
  std::string expectedOut, expectedErr;
  ASSERT_EQ(Run("1", OpenFor("/dev/null", O_RDONLY), -2, -2, &expectedOut, &expectedErr), 0) << expectedErr;
  const auto expectedFiles = FilesBelow(outFolder);
  ASSERT_EQ(expectedFiles.size(), 40u);
  ASSERT_EQ(expectedErr, "zbmconv: 40 converted, 0 skipped, 0 failed\n");
  for (int closed = 0; closed < 3; closed++) {
    for (const char* jobs : {"1", "4"}) {
      std::string out, err;
      const int end = Run(jobs, closed == 0 ? -1 : OpenFor("/dev/null", O_RDONLY), closed == 1 ? -1 : -2,
                          closed == 2 ? -1 : -2, &out, &err);
      EXPECT_EQ(end, 0) << "descriptor " << closed << " closed, -j " << jobs << "\n" << err;
      EXPECT_TRUE(FilesBelow(outFolder) == expectedFiles) << "descriptor " << closed << " closed, -j " << jobs;
      if (closed != 1) {
        EXPECT_EQ(out, expectedOut) << "descriptor " << closed << " closed, -j " << jobs;
      }
      if (closed != 2) {
        EXPECT_EQ(err, expectedErr) << "descriptor " << closed << " closed, -j " << jobs;
      }
    }
  }
}

// The workers' process ids, as the kernel lists the children of each
// thread of pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::stringstream list(ReadFileText(task.path().string() + "/children"));
    pid_t child;
    while (list >> child) children.push_back(child);
  }
  return children;
}

// Waits for a file named name to be closed after writing in the folder
// that watch (an inotify descriptor) watches; false when it is not within
// a minute (a run that has hung).
bool WaitForFile(int watch, const std::string& name) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, 60000) != 1) return false;
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len > 0 && name == e->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// Whether every process holding the write end of the pipe whose read end
// is given has gone (the read sees the end), within a minute.
bool AllGone(int readEnd) {
  pollfd ready = {readEnd, POLLIN, 0};
  char byte;
  return poll(&ready, 1, 60000) == 1 && read(readEnd, &byte, 1) == 0;
}

// The parent killed in the middle of a batch, by any signal, takes its
// workers with it at once: a worker held in the middle of writing an
// output (by the test build's hook ZBMCONV_TEST_WORKER_HOLDS_ON, which says so by
// making "<output>.held") is not left running, and what it was writing
// never appears under the output's name. Every process of the run holds
// the write end of a pipe (descriptor 3, inherited), whose reader sees the
// end once all have gone.
TEST_F(ZbmconvStreamsTest, WorkersEndWithTheirParent) {
  WriteFileBytes(batch + "n02_holds.zbm", ReadFileBytes(batch + "n02.zbm"));
  ASSERT_EQ(Run("1", OpenFor("/dev/null", O_RDONLY), -2, -2), 0);
  const auto complete = FilesBelow(outFolder);
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    fs::remove_all(outFolder);
    fs::create_directories(outFolder);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, outFolder.c_str(), IN_CLOSE_WRITE), 0);
    int witness[2];
    ASSERT_EQ(pipe2(witness, O_CLOEXEC), 0);
    const int fds[3] = {OpenFor("/dev/null", O_RDONLY), OpenFor("/dev/null", O_WRONLY),
                        OpenFor("/dev/null", O_WRONLY)};
    const pid_t parent = StartZbmconv({"-j", "4", "-o", outFolder, batch}, fds,
                                      {"ZBMCONV_TEST_WORKER_HOLDS_ON=_holds.zbm"}, witness[1], false,
                                      ZBMCONV_FAULTS_PATH);
    for (int fd : fds) close(fd);
    close(witness[1]);
    const bool held = WaitForFile(watch, "n02_holds.BMP.held");
    const std::vector<pid_t> workers = ChildrenOf(parent);
    kill(parent, sig);
    EXPECT_EQ(EndOf(parent), -sig);
    const bool gone = AllGone(witness[0]);
    EXPECT_TRUE(held) << strsignal(sig);
    EXPECT_FALSE(workers.empty()) << strsignal(sig);
    EXPECT_TRUE(gone) << strsignal(sig) << ": workers outlive their parent";
    if (!gone)
      for (pid_t worker : workers) kill(worker, SIGKILL);
    close(witness[0]);
    close(watch);
    auto left = FilesBelow(outFolder);
    EXPECT_EQ(left.erase("n02_holds.BMP.held"), 1u) << strsignal(sig);
    EXPECT_EQ(left.count("n02_holds.BMP"), 0u) << strsignal(sig) << ": a part of a file under its name";
    for (const auto& file : left)
      EXPECT_TRUE(complete.count(file.first) && complete.at(file.first) == file.second)
          << strsignal(sig) << ": " << file.first << " is not the whole file";
  }
}

}  // namespace

namespace {

// Every name the converter prints, on standard output and error, through a
// pipe or on a terminal, has its control characters escaped, so that a
// hostile name cannot drive the terminal nor split a line of the listing;
// a name without them is printed byte for byte.
TEST_F(ZbmconvTest, ControlCharactersInNamesArePrintedEscaped) {
  const std::string dir = scratch + "names/", o = scratch + "named-out/";
  fs::create_directories(dir);
  struct Name {
    std::string raw, printed;  // without the extension
  };
  const std::vector<Name> good = {
      {"esc\x1b[31mred", "esc\\x1b[31mred"},
      {"tab\there", "tab\\there"},
      {"cr\rhere", "cr\\rhere"},
      {"line\nend", "line\\nend"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},
      {"plain $name 'q' \xc3\xa9t\xc3\xa9", "plain $name 'q' \xc3\xa9t\xc3\xa9"},
  };
  for (const Name& n : good) WriteFileBytes(dir + n.raw + ".zbm", EncodeZbm(good8.data(), good8.size()));
  WriteFileBytes(dir + "bell\a_bad.zbm", good24);  // not a ZBM file
  const std::string missing = dir + "gone\nmissing.zbm", missingPrinted = dir + "gone\\nmissing.zbm";

  std::vector<Name> sorted = good;
  std::sort(sorted.begin(), sorted.end(), [](const Name& a, const Name& b) { return a.raw < b.raw; });
  std::string expectedOut;
  for (const Name& n : sorted) expectedOut += dir + n.printed + ".zbm -> " + o + n.printed + ".BMP\n";
  const std::string expectedErr = dir + "bell\\x07_bad.zbm: Error : header ID error\n" + missingPrinted +
                                  ": File Not Found : at open read file [" + missingPrinted + "]\n" +
                                  "zbmconv: 7 converted, 0 skipped, 2 failed\n";
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all(o);
    RunResult r = Zbmconv(scratch, {"-j", jobs, "-o", o, dir, missing});
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, expectedOut) << jobs;
    EXPECT_EQ(r.err, expectedErr) << jobs;
    EXPECT_EQ(FilesBelow(o).size(), good.size()) << jobs << ": the files keep their names";
  }

  RunResult info = Zbmconv(scratch, {"--info", dir + good[0].raw + ".zbm"});
  EXPECT_EQ(Lines(info.out).at(0), dir + good[0].printed + ".zbm");

  // On a terminal (standard output and error both): the listing and the
  // progress line, and no escape byte reaches it.
  int status = 0;
  const std::string tty = RunOnTerminal({"-f", "-o", o, dir + good[0].raw + ".zbm", dir + good[5].raw + ".zbm"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(tty.find("[1/2] "), std::string::npos) << tty;
  EXPECT_NE(tty.find(dir + good[0].printed + ".zbm -> " + o + good[0].printed + ".BMP"), std::string::npos) << tty;
  EXPECT_EQ(tty.find('\x1b'), std::string::npos) << tty;
  EXPECT_EQ(tty.find("\xc2\x9b"), std::string::npos) << tty;
}

}  // namespace

// zbmconv.exe as a Windows console program (under Wine with the Japanese
// locale): a folder tree whose names hold a double-byte character with a
// second byte 0x5C, converted with -r into an output folder.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_load.h"
#include "png/png_file.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace {

// The second byte equals an ASCII backslash, so a byte-by-byte search for path separators would
// cut the character in half. The tests use it as a folder name, a file name and the last byte of
// an output argument.
const std::string kHyou = "\x95\x5C";  // 表 in code page 932

// The build gives host paths; Wine shows the host's root as Z:.
std::string HostPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}


// Status stays 0 when the process could not be started, so a failed launch shows through the
// expectation in RunZbmconv and not through this field.
struct Finished {
  DWORD status = 0;
  std::string out, err;
};

// zbmconv started with its standard output and error into files of scratch,
// its standard input from the file input when one is given.
struct Started {
  PROCESS_INFORMATION process = {};
  bool started = false;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  std::string input, outPath, errPath;
};

// missing (0, 1 or 2) names a standard handle that it starts without;
// output, when given, is its standard output instead of the file.
Started StartZbmconv(const std::string& scratch, const std::string& arguments, const std::string& input = "",
                     int missing = -1, HANDLE output = nullptr, const char* program = ZBMCONV_PATH) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Started s;
  s.input = input;
  s.in = input.empty() ? GetStdHandle(STD_INPUT_HANDLE)
                       : CreateFileA(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0,
                                     nullptr);
  s.outPath = scratch + "stdout.txt";
  s.errPath = scratch + "stderr.txt";
  s.out = CreateFileA(s.outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  s.err = CreateFileA(s.errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = missing == 0 ? nullptr : s.in;
  start.hStdOutput = missing == 1 ? nullptr : output != nullptr ? output : s.out;
  start.hStdError = missing == 2 ? nullptr : s.err;
  std::string command = "\"" + HostPath(program) + "\" " + arguments;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  s.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &s.process);
  EXPECT_TRUE(s.started) << command << " (error " << GetLastError() << ")";
  return s;
}

// Waits for it to end (a minute at most) and takes what it printed.
Finished FinishZbmconv(Started* s) {
  Finished f;
  if (s->started) {
    WaitForSingleObject(s->process.hProcess, 60000);
    GetExitCodeProcess(s->process.hProcess, &f.status);
    CloseHandle(s->process.hThread);
    CloseHandle(s->process.hProcess);
  }
  CloseHandle(s->out);
  CloseHandle(s->err);
  if (!s->input.empty()) CloseHandle(s->in);
  f.out = ReadFileText(s->outPath);
  f.err = ReadFileText(s->errPath);
  return f;
}

Finished RunZbmconv(const std::string& scratch, const std::string& arguments, const std::string& input = "",
                    int missing = -1, HANDLE output = nullptr, const char* program = ZBMCONV_PATH) {
  Started s = StartZbmconv(scratch, arguments, input, missing, output, program);
  return FinishZbmconv(&s);
}

// Splits at LF and drops one CR before it. A final line end adds no empty line, but blank lines
// inside are kept: "a\r\n\r\nb" gives "a", "" and "b". Empty text gives no lines, so taking the
// first or last line needs text to be there.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

TEST(ZbmconvWin32, ConvertsATreeWithDoubleByteFolderNames) {
  const std::string scratch = MakeScratchFolder("zbmconv-w32");
  const std::string in = scratch + "in\\";
  const std::string deep = in + kHyou + "\\";
  ASSERT_TRUE(CreateDirectoryA(in.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));

  BmpSpec bmpSpec;
  bmpSpec.width = 5;
  bmpSpec.height = 3;
  bmpSpec.bitCount = 16;
  bmpSpec.compression = BI_BITFIELDS;
  bmpSpec.masks = {0xF800, 0x07E0, 0x001F};
  const std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  const std::vector<uint8_t> zbm = EncodeZbm(bmp.data(), bmp.size());
  WriteFileBytes(in + "a.zbm", zbm);
  // These are plain BMP bytes under a .zbm name, so the file is found by its extension and then
  // refused for its header.
  WriteFileBytes(in + "bad.zbm", bmp);
  // The extension is upper case here and lower case in a.zbm; the count of 2 converted below needs
  // both spellings to be picked up.
  WriteFileBytes(deep + kHyou + ".ZBM", zbm);

  // What the viewer's code writes for this file.
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(LoadZbm(nullptr, record.get(), (in + "a.zbm").c_str(), 1), 1);
  ASSERT_EQ(WriteBmp(nullptr, (scratch + "reference.bmp").c_str(), record.get()), 1);
  ReleaseSurface(nullptr, record.get());
  // The expected bytes come from the same loader and writer called in this process, so the test
  // checks that the program agrees with them, not that a fixed BMP layout is kept.
  const std::vector<uint8_t> expected = ReadFileBytes(scratch + "reference.bmp");

  const std::string out = scratch + "out\\";
  // (no separator before a closing quote: the command line would read \" as a quote)
  Finished f = RunZbmconv(scratch, "-r -o \"" + scratch + "out\" \"" + scratch + "in\"");
  // One failed input is enough for status 1, even though the other two were converted.
  EXPECT_EQ(f.status, 1u);
  EXPECT_EQ(Lines(f.err), (std::vector<std::string>{
                              in + "bad.zbm: Error : header ID error",
                              "zbmconv: 2 converted, 0 skipped, 1 failed",
                          }))
      << f.err;
  EXPECT_EQ(ReadFileBytes(out + "a.BMP"), expected);
  // With -r, the folder below the input folder is made again below the output folder.
  EXPECT_EQ(ReadFileBytes(out + kHyou + "\\" + kHyou + ".BMP"), expected);
  EXPECT_EQ(f.err.find('\r' + std::string("[")), std::string::npos) << "no progress into a file";

  // Into out\表, whose name ends in the byte 0x5C: the output exists and is
  // skipped, quietly.
  f = RunZbmconv(scratch, "-q -o " + out + kHyou + " " + deep + kHyou + ".ZBM");
  EXPECT_EQ(f.status, 0u);
  EXPECT_EQ(f.err, "") << "quiet";
  f = RunZbmconv(scratch, "-o " + out + kHyou + " " + deep + kHyou + ".ZBM");
  EXPECT_EQ(Lines(f.err), (std::vector<std::string>{
                              deep + kHyou + ".ZBM: skipped: " + out + kHyou + "\\" + kHyou + ".BMP exists (-f replaces it)",
                              "zbmconv: 0 converted, 1 skipped, 0 failed",
                          }));
}

// PNG out and in under Wine, with the Imaging Component: the file is the
// one WritePng makes in-process, -c gives the same bytes through a binary
// standard output, and a cut PNG file is refused by --encode with no output.
TEST(ZbmconvWin32, PngThroughTheImagingComponent) {
  const std::string scratch = MakeScratchFolder("zbmconv-w32-png");
  const std::string dir = scratch + kHyou + "\\";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  BmpSpec bmpSpec = PlainBmpSpec(9, 4, 4);
  bmpSpec.pixels = DefaultPixels(bmpSpec);
  // The step 37 is odd, so the byte values do not repeat within 256 bytes; they run 10, 47, 84 and
  // wrap past 255, with i = 7 giving 269 - 256 = 13.
  for (size_t i = 0; i < bmpSpec.pixels.size(); i++) bmpSpec.pixels[i] = static_cast<uint8_t>(i * 37 + 10);
  const std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  WriteFileBytes(dir + "a.zbm", EncodeZbm(bmp.data(), bmp.size()));

  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(LoadZbm(nullptr, record.get(), (dir + "a.zbm").c_str(), 1), 1);
  ASSERT_EQ(WritePng(nullptr, (scratch + "reference.png").c_str(), record.get()), 1);
  ReleaseSurface(nullptr, record.get());
  const std::vector<uint8_t> expected = ReadFileBytes(scratch + "reference.png");
  // A PNG signature alone is 8 bytes, so the comparisons below need more than that to mean
  // anything.
  ASSERT_GT(expected.size(), 8u);

  // With no -o, the output lands beside the input, under the same base name.
  Finished f = RunZbmconv(scratch, "-t png \"" + dir + "a.zbm\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_EQ(ReadFileBytes(dir + "a.PNG"), expected);
  f = RunZbmconv(scratch, "-c --to png \"" + dir + "a.zbm\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  // The PNG signature itself holds LF bytes (0D 0A 1A 0A), so a standard output left in text mode
  // would already damage the start of the file.
  EXPECT_EQ(std::vector<uint8_t>(f.out.begin(), f.out.end()), expected) << "no CR put before LF bytes";

  // The closing IEND chunk takes 12 bytes, so cutting 20 removes it and the last 8 bytes of the
  // chunk before it.
  std::vector<uint8_t> cut(expected.begin(), expected.begin() + static_cast<long>(expected.size() - 20));
  WriteFileBytes(dir + "cut.png", cut);
  f = RunZbmconv(scratch, "--encode \"" + dir + "cut.png\"");
  EXPECT_EQ(f.status, 1u);
  // Searching backwards from position 0 makes this a starts-with test; whatever follows the
  // opening bracket is left unchecked.
  EXPECT_EQ(Lines(f.err).at(0).rfind(dir + "cut.png: File Read Error : at decode PNG file [" + dir + "cut.png] (", 0),
            0u)
      << f.err;
  EXPECT_EQ(GetFileAttributesA((dir + "cut.ZBM").c_str()), INVALID_FILE_ATTRIBUTES);

  // And the good one back to ZBM: the image the viewer loads again.
  f = RunZbmconv(scratch, "--encode \"" + dir + "a.PNG\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  ASSERT_EQ(LoadZbm(nullptr, record.get(), (dir + "a.ZBM").c_str(), 1), 1);
  EXPECT_EQ(record->depth, 4);
  // Offset 10 of a BMP file holds the offset of its pixel data, so this compares the loaded pixels
  // with those of the original BMP and skips its headers and palette.
  EXPECT_EQ(0, memcmp(record->pixels, bmp.data() + ReadLe32(&bmp[10]), record->header.biSizeImage));
  ReleaseSurface(nullptr, record.get());
}

// Every file below folder (a path ending in a separator), by its path
// there, with its bytes.
void FilesBelow(const std::string& folder, const std::string& under, std::map<std::string, std::vector<uint8_t>>* files) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + under + "*").c_str(), &found);
  // A folder that does not exist adds nothing, which lets callers ask about an output folder that
  // was never made.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    // In a do-while loop, continue jumps to the condition, so FindNextFileA still moves on.
    // Without this check, the "." entry would make the function call itself without end.
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      FilesBelow(folder, under + name + "\\", files);
    } else {
      (*files)[under + name] = ReadFileBytes(folder + under + name);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  FilesBelow(folder, "", &files);
  return files;
}

// Files go first because RemoveDirectoryA refuses a folder that is not empty. The folder must end
// in a separator, and one that does not exist does no harm, as on the first Run of a test.
void RemoveTree(const std::string& folder) {
  for (const auto& file : FilesBelow(folder)) DeleteFileA((folder + file.first).c_str());
  // The folders, deepest first: each pass removes those left empty.
  for (int pass = 0; pass < 4; pass++) {
    std::vector<std::string> folders;
    WIN32_FIND_DATAA found;
    // The walk keeps its own stack of folders still to read, and a folder is listed before its
    // subfolders. Going through the list backwards below therefore removes children before their
    // parents.
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
      std::string under = pending.back();
      pending.pop_back();
      HANDLE search = FindFirstFileA((folder + under + "*").c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) continue;
      do {
        std::string name = found.cFileName;
        if (name == "." || name == ".." || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        folders.push_back(under + name);
        pending.push_back(under + name + "\\");
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) RemoveDirectoryA((folder + *f).c_str());
  }
  RemoveDirectoryA(folder.c_str());
}

// The seed makes images of the same size and depth differ, so an output written under the wrong
// name shows up when files are compared.
std::vector<uint8_t> ZbmOf(int width, int height, uint16_t bits, uint8_t seed) {
  BmpSpec bmpSpec = PlainBmpSpec(width, height, bits);
  bmpSpec.pixels = DefaultPixels(bmpSpec);
  for (auto& p : bmpSpec.pixels) p = static_cast<uint8_t>(p * 7 + seed);
  const std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  return EncodeZbm(bmp.data(), bmp.size());
}

// A tree holding a link to itself (made by make_loop_tree.sh): -r walks
// each folder once, known by its volume serial and file index, and notes
// the loop instead of converting a copy of the tree at every level.
TEST(ZbmconvWin32, AFolderLoopIsWalkedOnce) {
  const std::string root = HostPath(Q4V_LOOP_TREE) + "\\", tree = root + "tree", out = root + "out\\";
  WriteFileBytes(tree + "\\a.zbm", ZbmOf(3, 2, 24, 1));
  WriteFileBytes(tree + "\\sub\\b.zbm", ZbmOf(2, 2, 8, 2));
  Finished f = RunZbmconv(root, "-r -f -o \"" + root + "out\" \"" + tree + "\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_EQ(Lines(f.err), (std::vector<std::string>{
                              tree + "\\self: not entered: the same folder as " + tree + ", above it (a loop)",
                              "zbmconv: 2 converted, 0 skipped, 0 failed",
                          }));
  std::vector<std::string> written;
  for (const auto& file : FilesBelow(out)) written.push_back(file.first);
  EXPECT_EQ(written, (std::vector<std::string>{"a.BMP", "sub\\b.BMP"}));
}

// A device name opens at once on Windows, and is refused before it is
// read (a console or a serial port would wait for input).
TEST(ZbmconvWin32, ADeviceIsNoInputFile) {
  const std::string scratch = MakeScratchFolder("zbmconv-w32-device");
  Finished f = RunZbmconv(scratch, "--info NUL");
  EXPECT_EQ(f.status, 1u);
  EXPECT_EQ(Lines(f.err), (std::vector<std::string>{
                              "NUL: File Not Found : at open read file [NUL] (a device, not a regular file)",
                              "zbmconv: 0 read, 0 skipped, 1 failed",
                          }));
}

// Worker processes through CreateProcess and inherited pipes: the same
// lines, files and status as one file at a time, a worker that dies
// costing only its file, and names from lists.
class ZbmconvWin32Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder("zbmconv-w32-jobs");
    in = scratch + "in\\";
    ASSERT_TRUE(CreateDirectoryA(in.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((in + kHyou).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((scratch + "other").c_str(), nullptr));
    for (int i = 0; i < 16; i++) {
      char name[32];
      snprintf(name, sizeof name, "n%02d.zbm", i);
      // Numbers 0, 4, 8 and 12 are 200 pixels square and the rest 5 to 19, so a worker can finish
      // a later small file while another is still on a large one. The output must still come in
      // input order.
      const int side = i % 4 == 0 ? 200 : 4 + i;
      WriteFileBytes(in + name, ZbmOf(side, side, i % 2 ? 8 : 24, static_cast<uint8_t>(i)));
    }
    WriteFileBytes(in + kHyou + "\\" + kHyou + ".zbm", ZbmOf(6, 5, 4, 1));
    WriteFileBytes(in + "bad.zbm", {'B', 'M', 0, 0});
    WriteFileBytes(scratch + "other\\n01.ZBM", ZbmOf(3, 3, 24, 9));  // the output of in\n01.zbm again
    out = scratch + "out\\";
  }

  // The run, into a fresh output folder that holds n02.BMP already.
  Finished Run(const std::string& arguments, const char* program = ZBMCONV_PATH) {
    RemoveTree(out);
    CreateDirectoryA(out.c_str(), nullptr);
    WriteFileBytes(out + "n02.BMP", {'m', 'i', 'n', 'e'});
    return RunZbmconv(scratch, arguments + " -r -o \"" + scratch + "out\" \"" + scratch + "in\" \"" + scratch +
                                   "other\\n01.ZBM\"",
                      "", -1, nullptr, program);
  }

  std::string scratch, in, out;
};

TEST_F(ZbmconvWin32Batch, WorkersGiveWhatOneAtATimeGives) {
  const Finished alone = Run("-j 1");
  // Taken at once, because the next Run deletes the output folder.
  const auto written = FilesBelow(out);
  EXPECT_EQ(alone.status, 1u);
  EXPECT_NE(alone.err.find(in + "bad.zbm: Error : header ID error\r\n"), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find(in + "n02.zbm: skipped: "), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find(scratch + "other\\n01.ZBM: not written: " + out + "n01.BMP"), std::string::npos)
      << alone.err;
  EXPECT_EQ(written.size(), 17u);  // 15 converted, the one that was there, the one below
  EXPECT_TRUE(written.count(kHyou + "\\" + kHyou + ".BMP"));
  // The counts cover fewer workers than inputs and both spellings of the option.
  for (const char* j : {"-j 2", "-j 5", "--jobs=16"}) {
    const Finished batch = Run(j);
    EXPECT_EQ(batch.status, alone.status) << j;
    EXPECT_EQ(batch.out, alone.out) << j << ": CR LF line ends as printed here";
    EXPECT_EQ(batch.err, alone.err) << j;
    EXPECT_TRUE(FilesBelow(out) == written) << j;
  }
}

// The worker is made to die by the test build's hook
// ZBMCONV_TEST_WORKER_DIES_ON, which the started processes inherit: with
// exit code 3, or the code ZBMCONV_TEST_WORKER_EXITS_WITH gives (an
// access violation's here). The file it held says how it ended.
TEST_F(ZbmconvWin32Batch, AWorkerThatDiesCostsOnlyItsFile) {
  const Finished alone = Run("-j 1", ZBMCONV_FAULTS_PATH);
  const auto written = FilesBelow(out);
  const struct {
    const char* exitsWith;
    const char* how;
  } cases[] = {{nullptr, " (exit code 3)"}, {"0xC0000005", " (exit code 0xC0000005)"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_DIES_ON", "3.zbm"));  // n03 and n13
    SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_EXITS_WITH", c.exitsWith);
    const Finished batch = Run("-j 3", ZBMCONV_FAULTS_PATH);
    SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_DIES_ON", nullptr);
    SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_EXITS_WITH", nullptr);
    std::string expectedOut;
    for (const std::string& line : Lines(alone.out))
      if (!line.empty() && line.find("3.zbm -> ") == std::string::npos) expectedOut += line + "\r\n";
    const std::string stopped = ": the converter stopped while converting this file" + std::string(c.how);
    EXPECT_EQ(Lines(batch.err), (std::vector<std::string>{
                                    in + "bad.zbm: Error : header ID error",
                                    in + "n02.zbm: skipped: " + out + "n02.BMP exists (-f replaces it)",
                                    in + "n03.zbm" + stopped,
                                    in + "n13.zbm" + stopped,
                                    scratch + "other\\n01.ZBM: not written: " + out +
                                        "n01.BMP was written from another input in this run",
                                    "zbmconv: 14 converted, 1 skipped, 4 failed",
                                }))
        << batch.err;
    EXPECT_EQ(Lines(alone.err).back(), "zbmconv: 16 converted, 1 skipped, 2 failed");
    EXPECT_EQ(batch.status, 1u);
    EXPECT_EQ(batch.out, expectedOut);
    auto allBut = FilesBelow(out);
    EXPECT_EQ(allBut.size(), written.size() - 2);
    for (const auto& file : allBut) EXPECT_TRUE(written.at(file.first) == file.second) << file.first;
    EXPECT_EQ(written.count("n03.BMP") + written.count("n13.BMP"), 2u);
    EXPECT_EQ(allBut.count("n03.BMP") + allBut.count("n13.BMP"), 0u);
  }
}

// A worker that cannot be started (every CreateProcess failing, here by
// the test build's hook, with ERROR_NOT_ENOUGH_MEMORY) costs each file it
// was to convert, each reported with the system's words for the error.
TEST_F(ZbmconvWin32Batch, AWorkerThatCannotStartSaysWhy) {
  ASSERT_TRUE(SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_START_FAILS", "8"));
  const Finished batch = Run("-j 3", ZBMCONV_FAULTS_PATH);
  SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_START_FAILS", nullptr);
  char words[256] = "";
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_NOT_ENOUGH_MEMORY, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), words, sizeof words,
                           nullptr),
            0u);
  std::string reason = words;
  while (!reason.empty() && strchr(" .\r\n", reason.back()) != nullptr) reason.pop_back();
  ASSERT_FALSE(reason.empty());
  const std::vector<std::string> lines = Lines(batch.err);
  ASSERT_EQ(lines.size(), 20u) << batch.err;  // the 19 inputs and the summary
  for (size_t i = 0; i + 1 < lines.size(); i++)
    EXPECT_EQ(lines[i].substr(lines[i].find(": ")), ": the converter could not be started for this file (" + reason + ")")
        << lines[i];
  EXPECT_EQ(lines.back(), "zbmconv: 0 converted, 0 skipped, 19 failed");
  EXPECT_EQ(batch.status, 1u);
  EXPECT_EQ(batch.out, "");
  EXPECT_EQ(FilesBelow(out).size(), 1u);  // n02.BMP, there before
}

// The worker hooks are in the test build only: the shipped zbmconv.exe,
// run with them set, gives what one file at a time gives, and holds none
// of their names.
TEST_F(ZbmconvWin32Batch, TheShippedConverterHasNoWorkerHooks) {
  const Finished alone = Run("-j 1");
  const auto written = FilesBelow(out);
  ASSERT_TRUE(SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_DIES_ON", "3.zbm"));
  ASSERT_TRUE(SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_START_FAILS", "8"));
  const Finished batch = Run("-j 3");
  SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_DIES_ON", nullptr);
  SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_START_FAILS", nullptr);
  EXPECT_EQ(batch.status, alone.status);
  EXPECT_EQ(batch.out, alone.out);
  EXPECT_EQ(batch.err, alone.err);
  EXPECT_TRUE(FilesBelow(out) == written);
  const std::vector<uint8_t> program = ReadFileBytes(HostPath(ZBMCONV_PATH));
  const std::string hookName = "ZBMCONV_TEST_WORKER";
  EXPECT_FALSE(program.empty());
  EXPECT_EQ(std::search(program.begin(), program.end(), hookName.begin(), hookName.end()), program.end());
}

// X.zbm and x.zbm from two folders into one output folder: Windows takes
// X.BMP and x.BMP for one file, so the second input is refused (or
// skipped with the first when the file is there and -f is not given),
// never written over the first; the same with -j 1 and -j 4.
TEST_F(ZbmconvWin32Batch, NamesThatDifferInCaseAreOneOutput) {
  ASSERT_TRUE(CreateDirectoryA((scratch + "upper").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((scratch + "lower").c_str(), nullptr));
  const std::string upper = scratch + "upper\\X.zbm", lower = scratch + "lower\\x.zbm";
  WriteFileBytes(upper, ZbmOf(4, 3, 24, 1));
  WriteFileBytes(lower, ZbmOf(2, 5, 8, 2));
  RemoveTree(out);
  CreateDirectoryA(out.c_str(), nullptr);
  ASSERT_EQ(RunZbmconv(scratch, "-o \"" + scratch + "out\" \"" + upper + "\"").status, 0u);
  const std::vector<uint8_t> fromUpper = ReadFileBytes(out + "X.BMP");
  ASSERT_FALSE(fromUpper.empty());
  const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
  const std::string refused = lower + ": not written: " + out + "x.BMP was written from another input in this run";
  struct Case {
    const char* label;
    const char* force;
    bool there;  // out\X.BMP is there before the run
    std::vector<std::string> err;
    DWORD status;
    const std::vector<uint8_t>& bytes;  // of the one file in out
  };
  const Case cases[] = {
      {"into an empty folder", "", false, {refused, "zbmconv: 1 converted, 0 skipped, 1 failed"}, 1, fromUpper},
      {"into an empty folder, -f", "-f ", false, {refused, "zbmconv: 1 converted, 0 skipped, 1 failed"}, 1, fromUpper},
      {"over a file",
       "",
       true,
       {upper + ": skipped: " + out + "X.BMP exists (-f replaces it)",
        lower + ": skipped: " + out + "x.BMP exists (-f replaces it)", "zbmconv: 0 converted, 2 skipped, 0 failed"},
       0,
       mine},
      {"over a file, -f", "-f ", true, {refused, "zbmconv: 1 converted, 0 skipped, 1 failed"}, 1, fromUpper},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"-j 1 ", "-j 4 "}) {
      const std::string label = std::string(c.label) + " " + jobs;
      RemoveTree(out);
      CreateDirectoryA(out.c_str(), nullptr);
      if (c.there) WriteFileBytes(out + "X.BMP", mine);
      Finished f = RunZbmconv(scratch, std::string(jobs) + c.force + "-o \"" + scratch + "out\" \"" + upper + "\" \"" +
                                           lower + "\"");
      EXPECT_EQ(f.status, c.status) << label;
      EXPECT_EQ(Lines(f.err), c.err) << label;
      EXPECT_EQ(f.out, c.there && c.force[0] == '\0' ? "" : upper + " -> " + out + "X.BMP\r\n") << label;
      const auto written = FilesBelow(out);
      ASSERT_EQ(written.size(), 1u) << label;
      EXPECT_TRUE(written.begin()->second == c.bytes) << label << ": " << written.begin()->first;
    }
  }
}

// Started without standard input, output or error, zbmconv opens NUL in
// its place: the run is the run with all three there, whatever -j says.
TEST_F(ZbmconvWin32Batch, MissingStandardHandlesAreNul) {
  const std::string arguments = " -o \"" + scratch + "out\" \"" + scratch + "in\"";
  const Finished all = RunZbmconv(scratch, "-j 1" + arguments);
  const auto complete = FilesBelow(out);
  ASSERT_EQ(all.status, 1u) << all.err;  // bad.zbm
  for (int missing = 0; missing < 3; missing++) {
    for (const char* jobs : {"-j 1", "-j 4"}) {
      RemoveTree(out);
      const Finished f = RunZbmconv(scratch, jobs + arguments, "", missing);
      EXPECT_EQ(f.status, all.status) << "handle " << missing << " missing, " << jobs << "\n" << f.err;
      EXPECT_TRUE(FilesBelow(out) == complete) << "handle " << missing << " missing, " << jobs;
      if (missing != 1) {
        EXPECT_EQ(f.out, all.out) << "handle " << missing << " missing, " << jobs;
      }
      if (missing != 2) {
        EXPECT_EQ(f.err, all.err) << "handle " << missing << " missing, " << jobs;
      }
    }
  }
}

// Standard output a pipe whose reader has gone: the run stops at the first
// line, quietly, with status 1, whatever -j says.
TEST_F(ZbmconvWin32Batch, AClosedPipeStopsTheRun) {
  for (const char* jobs : {"-j 1", "-j 4"}) {
    RemoveTree(out);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reader, writer;
    ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    CloseHandle(reader);
    const Finished f = RunZbmconv(scratch, std::string(jobs) + " -o \"" + scratch + "out\" \"" + scratch + "in\"",
                                  "", -1, writer);
    CloseHandle(writer);
    EXPECT_EQ(f.status, 1u) << jobs;
    EXPECT_EQ(f.err.find("zbmconv: "), std::string::npos) << jobs << ": no summary\n" << f.err;
    const size_t written = FilesBelow(out).size();
    EXPECT_GE(written, 1u) << jobs;
    if (std::string(jobs) == "-j 1") {
      EXPECT_EQ(written, 1u) << "stopped at the first line";
    }
  }
}

// The processes that process id parent started, opened to be waited for.
std::vector<HANDLE> ChildrenOf(DWORD parent) {
  std::vector<HANDLE> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent) continue;
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (child != nullptr) children.push_back(child);
  }
  CloseHandle(snapshot);
  return children;
}

// Waits for the file path to appear in folder, as the folder's change
// notifications tell; false when it is not there within a minute.
bool WaitForFile(const std::string& folder, const std::string& path) {
  HANDLE change = FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) return false;
  bool there;
  while (!(there = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) &&
         WaitForSingleObject(change, 60000) == WAIT_OBJECT_0 && FindNextChangeNotification(change)) {
  }
  FindCloseChangeNotification(change);
  return there;
}

// The parent ended by TerminateProcess in the middle of a batch takes its
// workers with it: a worker held in the middle of writing an output (the
// test build's hook ZBMCONV_TEST_WORKER_HOLDS_ON, which says so by making
// "<output>.held") ends too, and what it was writing never appears under
// the output's name.
TEST_F(ZbmconvWin32Batch, WorkersEndWithTheirParent) {
  WriteFileBytes(in + "n02_holds.zbm", ReadFileBytes(in + "n02.zbm"));
  const std::string arguments = " -o \"" + scratch + "out\" \"" + scratch + "in\"";
  RunZbmconv(scratch, "-j 1" + arguments);
  const auto complete = FilesBelow(out);
  ASSERT_EQ(complete.size(), 17u);
  RemoveTree(out);
  CreateDirectoryA(out.c_str(), nullptr);
  ASSERT_TRUE(SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_HOLDS_ON", "_holds.zbm"));
  Started parent = StartZbmconv(scratch, "-j 4" + arguments, "", -1, nullptr, ZBMCONV_FAULTS_PATH);
  SetEnvironmentVariableA("ZBMCONV_TEST_WORKER_HOLDS_ON", nullptr);
  ASSERT_TRUE(parent.started);
  EXPECT_TRUE(WaitForFile(out, out + "n02_holds.BMP.held"));
  const std::vector<HANDLE> workers = ChildrenOf(parent.process.dwProcessId);
  TerminateProcess(parent.process.hProcess, 9);
  EXPECT_EQ(FinishZbmconv(&parent).status, 9u);
  ASSERT_FALSE(workers.empty());
  const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(), TRUE, 60000);
  EXPECT_LT(waited - WAIT_OBJECT_0, workers.size()) << "workers outlive their parent";
  for (HANDLE worker : workers) {
    TerminateProcess(worker, 1);  // nothing, once it has ended
    CloseHandle(worker);
  }
  auto left = FilesBelow(out);
  EXPECT_EQ(left.erase("n02_holds.BMP.held"), 1u);
  EXPECT_EQ(left.count("n02_holds.BMP"), 0u) << "a part of a file under its name";
  for (const auto& file : left) {
    const bool output = file.first.size() > 4 && file.first.compare(file.first.size() - 4, 4, ".BMP") == 0;
    if (output) {
      EXPECT_TRUE(complete.count(file.first) && complete.at(file.first) == file.second) << file.first;
    }
  }
}

// --files-from under Windows: CR LF lines from a file, NUL-separated names
// from standard input (read as bytes), names with spaces and double-byte
// characters, after the names on the command line.
TEST_F(ZbmconvWin32Batch, NamesFromAList) {
  const std::string spaced = scratch + "a b.zbm", hyou = in + kHyou + "\\" + kHyou + ".zbm";
  WriteFileBytes(spaced, ZbmOf(5, 4, 24, 3));
  const std::string first = in + "n05.zbm";
  struct Case {
    const char* label;
    // Holds NUL bytes in the last case, which is why those are added as one-character strings; a
    // "\0" literal would add nothing.
    std::string list;
    bool nul, standardInput;
    const char* jobs;
  };
  // The second list has a blank line between its names and no line end after the last one, yet the
  // result must be the same three files.
  const Case cases[] = {
      {"CR LF lines from a file", spaced + "\r\n" + hyou + "\r\n", false, false, "1"},
      {"CR LF lines from a file, workers", spaced + "\r\n\r\n" + hyou, false, false, "3"},
      {"NUL from standard input", spaced + std::string(1, '\0') + hyou + std::string(1, '\0'), true, true, "2"},
  };
  for (const Case& c : cases) {
    const std::string listFile = scratch + "names.list";
    WriteFileBytes(listFile, std::vector<uint8_t>(c.list.begin(), c.list.end()));
    // The output folder is left missing here, unlike in Run, so the program has to make it.
    RemoveTree(out);
    // The command-line name stands after --files-from, yet its output line is expected first. For
    // "-", the list file is handed over as the child's standard input.
    Finished f = RunZbmconv(scratch, std::string("-j ") + c.jobs + " -o \"" + scratch + "out\" --files-from " +
                                         (c.standardInput ? "-" : "\"" + listFile + "\"") + (c.nul ? " -0 " : " ") +
                                         first,
                            c.standardInput ? listFile : "");
    EXPECT_EQ(f.status, 0u) << c.label << "\n" << f.err;
    // Without -r the results lie side by side in the output folder, so the double-byte file loses
    // its folder of the same name.
    EXPECT_EQ(f.out, first + " -> " + out + "n05.BMP\r\n" + spaced + " -> " + out + "a b.BMP\r\n" + hyou + " -> " +
                         out + kHyou + ".BMP\r\n")
        << c.label;
    EXPECT_EQ(f.err, "zbmconv: 3 converted, 0 skipped, 0 failed\r\n") << c.label;
    EXPECT_EQ(FilesBelow(out).size(), 3u) << c.label;
  }
}

// The system's words for a Windows error, as FormatMessageA gives them
// in English, without the full stop.
std::string SystemWords(DWORD error) {
  char words[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                 error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), words, sizeof words, nullptr);
  std::string text = words;
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

// Runs zbmconv_faults.exe with Q4V_OUTPUT_FAULT set to fault, which the
// workers it starts inherit.
Finished RunWithFault(const std::string& scratch, const std::string& arguments, const char* fault) {
  SetEnvironmentVariableA("Q4V_OUTPUT_FAULT", fault);
  Finished f = RunZbmconv(scratch, arguments, "", -1, nullptr, ZBMCONV_FAULTS_PATH);
  SetEnvironmentVariableA("Q4V_OUTPUT_FAULT", nullptr);
  return f;
}

struct TemporaryCase {
  const char* name;
  const char* fault;  // Q4V_OUTPUT_FAULT
  const char* jobs;
  DWORD status;
  const char* head;  // the viewer's text before the path, or null: no line
  DWORD error;       // the Windows error whose words follow it
};

// A conversion that fails, or a process killed while it writes its file,
// leaves no temporary behind (the system deletes it with its handle until
// it is put in place), and a file that stood at the output is as it was.
// The faults come from the output step hook of zbmconv_faults.exe.
TEST(ZbmconvWin32, NoTemporarySurvivesAFailureOrAKill) {
  const TemporaryCase cases[] = {
      {"killed while writing", "write:kill", "1", 9, nullptr, 0},
      {"killed while writing, in workers", "write:kill", "2", 1, nullptr, 0},
      {"disk full", "write:112", "1", 1, "File Write Error : at write file [", ERROR_DISK_FULL},
      {"last step refused", "place:5", "1", 1, "File Not Found : at open write file [", ERROR_ACCESS_DENIED},
  };
  const std::vector<uint8_t> zbm = ZbmOf(200, 150, 24, 4), old = {'o', 'l', 'd'};
  for (const TemporaryCase& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", a new file"));
      const std::string scratch = MakeScratchFolder("zbmconv-w32-temp");
      const std::string dir = scratch + "in\\";
      ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
      std::map<std::string, std::vector<uint8_t>> before = {{"a.zbm", zbm}, {"b.zbm", zbm}};
      if (existing) before["a.BMP"] = old;
      for (const auto& file : before) WriteFileBytes(dir + file.first, file.second);
      const Finished f = RunWithFault(scratch, std::string("-f -j ") + c.jobs + " \"" + dir + "a.zbm\" \"" + dir + "b.zbm\"",
                                      c.fault);
      EXPECT_EQ(f.status, c.status) << f.err;
      if (c.head != nullptr) {
        EXPECT_EQ(Lines(f.err).at(0), dir + "a.zbm: " + c.head + dir + "a.BMP] (" + SystemWords(c.error) + ")");
      }
      EXPECT_TRUE(FilesBelow(dir) == before) << "what was there, and nothing else";
    }
  }
}

// Another program makes the output file after the check that it is not
// there, before the converter's file takes its place: without -f the
// other program's file stays and the input is skipped; -f replaces it.
TEST(ZbmconvWin32, AFileMadeMeanwhileIsNeverReplacedWithoutForce) {
  const std::string scratch = MakeScratchFolder("zbmconv-w32-meanwhile");
  const std::string dir = scratch + "in\\";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  WriteFileBytes(dir + "a.zbm", ZbmOf(20, 10, 8, 2));
  const std::string theirs = "made by another program";
  Finished f = RunWithFault(scratch, "-j 1 \"" + dir + "a.zbm\"", "place:appear");
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(Lines(f.err), (std::vector<std::string>{dir + "a.zbm: skipped: " + dir + "a.BMP exists (-f replaces it)",
                                                    "zbmconv: 0 converted, 1 skipped, 0 failed"}));
  EXPECT_EQ(ReadFileText(dir + "a.BMP"), theirs);
  EXPECT_EQ(FilesBelow(dir).size(), 2u) << "no temporary";

  DeleteFileA((dir + "a.BMP").c_str());
  f = RunWithFault(scratch, "-f -j 1 \"" + dir + "a.zbm\"", "place:appear");
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_EQ(Lines(f.err).back(), "zbmconv: 1 converted, 0 skipped, 0 failed");
  const std::vector<uint8_t> replaced = ReadFileBytes(dir + "a.BMP");
  ASSERT_GT(replaced.size(), 2u);
  EXPECT_EQ(std::string(replaced.begin(), replaced.begin() + 2), "BM") << "the converted file";
}

}  // namespace

// zbmconv.exe as a Windows console program (under Wine with the Japanese
// locale): a folder tree whose names hold a double-byte character with a
// second byte 0x5C, converted with -r into an output folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_reader.h"
#include "png/png_file.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace {

const std::string kHyou = "\x95\x5C";  // 表 in code page 932

// The build gives the program's host path; Wine shows the host's root as Z:.
std::string ProgramPath() {
  std::string path = ZBMCONV_PATH;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

struct Finished {
  DWORD status = 0;
  std::string out, err;
};

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

Finished RunZbmconv(const std::string& scratch, const std::string& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  std::string outPath = scratch + "stdout.txt", errPath = scratch + "stderr.txt";
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process = {};
  std::string command = "\"" + ProgramPath() + "\" " + arguments;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  Finished f;
  BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
  EXPECT_TRUE(started) << command << " (error " << GetLastError() << ")";
  if (started) {
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &f.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  f.out = ReadText(outPath);
  f.err = ReadText(errPath);
  return f;
}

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
  WriteFileBytes(in + "bad.zbm", bmp);
  WriteFileBytes(deep + kHyou + ".ZBM", zbm);

  // What the viewer's code writes for this file.
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(LoadZbm(nullptr, record.get(), (in + "a.zbm").c_str(), 1), 1);
  ASSERT_EQ(WriteBmp(nullptr, (scratch + "reference.bmp").c_str(), record.get()), 1);
  ReleaseSurface(nullptr, record.get());
  const std::vector<uint8_t> expected = ReadFileBytes(scratch + "reference.bmp");

  const std::string out = scratch + "out\\";
  // (no separator before a closing quote: the command line would read \" as a quote)
  Finished f = RunZbmconv(scratch, "-r -o \"" + scratch + "out\" \"" + scratch + "in\"");
  EXPECT_EQ(f.status, 1u);
  EXPECT_EQ(Lines(f.err), (std::vector<std::string>{
                              in + "bad.zbm: Error : header ID error",
                              "zbmconv: 2 converted, 0 skipped, 1 failed",
                          }))
      << f.err;
  EXPECT_EQ(ReadFileBytes(out + "a.BMP"), expected);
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
  for (size_t i = 0; i < bmpSpec.pixels.size(); i++) bmpSpec.pixels[i] = static_cast<uint8_t>(i * 37 + 10);
  const std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  WriteFileBytes(dir + "a.zbm", EncodeZbm(bmp.data(), bmp.size()));

  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(LoadZbm(nullptr, record.get(), (dir + "a.zbm").c_str(), 1), 1);
  ASSERT_EQ(WritePng(nullptr, (scratch + "reference.png").c_str(), record.get()), 1);
  ReleaseSurface(nullptr, record.get());
  const std::vector<uint8_t> expected = ReadFileBytes(scratch + "reference.png");
  ASSERT_GT(expected.size(), 8u);

  Finished f = RunZbmconv(scratch, "-t png \"" + dir + "a.zbm\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_EQ(ReadFileBytes(dir + "a.PNG"), expected);
  f = RunZbmconv(scratch, "-c --to png \"" + dir + "a.zbm\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_EQ(std::vector<uint8_t>(f.out.begin(), f.out.end()), expected) << "no CR put before LF bytes";

  std::vector<uint8_t> cut(expected.begin(), expected.begin() + static_cast<long>(expected.size() - 20));
  WriteFileBytes(dir + "cut.png", cut);
  f = RunZbmconv(scratch, "--encode \"" + dir + "cut.png\"");
  EXPECT_EQ(f.status, 1u);
  EXPECT_EQ(Lines(f.err).at(0).rfind(dir + "cut.png: File Read Error : at decode PNG file [" + dir + "cut.png] (", 0),
            0u)
      << f.err;
  EXPECT_EQ(GetFileAttributesA((dir + "cut.ZBM").c_str()), INVALID_FILE_ATTRIBUTES);

  // And the good one back to ZBM: the image the viewer loads again.
  f = RunZbmconv(scratch, "--encode \"" + dir + "a.PNG\"");
  EXPECT_EQ(f.status, 0u) << f.err;
  ASSERT_EQ(LoadZbm(nullptr, record.get(), (dir + "a.ZBM").c_str(), 1), 1);
  EXPECT_EQ(record->depth, 4);
  EXPECT_EQ(0, memcmp(record->pixels, bmp.data() + ReadLe32(&bmp[10]), record->header.biSizeImage));
  ReleaseSurface(nullptr, record.get());
}

}  // namespace

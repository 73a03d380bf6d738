// Paths with Japanese characters in code page 932, under Wine with the
// Japanese locale: a folder and a file whose characters have a second byte
// of 0x5C (表 95 5C, ソ 83 5C, 能 94 5C) go through the reader, the naming,
// the writer, the messages and the window title, and every one of them
// names the very file meant: the file written is found by its Unicode name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "export/output_naming.h"
#include "image/image_record.h"
#include "viewer/viewer_state.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"
#include "support/win32_box_watch.h"
#include "support/zbm_files.h"
#include "viewer/file_queue.h"

namespace {

std::wstring Wide(const std::string& ansi) {
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.c_str(), -1, nullptr, 0);
  EXPECT_GT(n, 0) << "not valid in the ANSI code page";
  if (n <= 0) return L"";
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.c_str(), -1, &w[0], n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

class Cp932Path : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "run under LANG=ja_JP.UTF-8";
    base = MakeScratchFolder("cp932");
    // The literals below are code page 932 bytes in the program.
    folder = base + "画像\\表示ソ能\\";
    ASSERT_TRUE(CreateDirectoryA((base + "画像").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    BmpSpec bmpSpec = PlainBmpSpec(5, 3, 8);
    std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
    source = folder + "予定表.zbm";
    WriteZbmFile(source, bmp);
    window = CreateWindowExA(0, "STATIC", "Q4V Load", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    memset(&CurrentImage, 0, sizeof CurrentImage);
  }
  void TearDown() override {
    ReleaseAll(window);
    if (window) DestroyWindow(window);
  }
  std::string base, folder, source;
  HWND window = nullptr;
};

// The bytes are what this test means them to be: 表 is 95 5C.
TEST_F(Cp932Path, LiteralsAreCodePage932) {
  const std::string hyo = "表";
  ASSERT_EQ(hyo.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(hyo[0]), 0x95);
  EXPECT_EQ(static_cast<uint8_t>(hyo[1]), 0x5C);
  EXPECT_EQ(Wide(folder).substr(Wide(base).size()), L"画像\\表示ソ能\\");
}

// SplitPath in the ANSI code page keeps each character whole: the folder
// ends at the last real separator, not at a second byte 0x5C.
TEST_F(Cp932Path, SplitPathKeepsCharactersWhole) {
  char drive[kPathPieceSize], dir[kPathPieceSize], name[kPathPieceSize], extension[kPathPieceSize];
  SplitPath(source.c_str(), drive, dir, name, extension);
  EXPECT_EQ(std::string(drive) + dir, folder);
  EXPECT_EQ(std::string(name), "予定表");
  EXPECT_EQ(std::string(extension), ".zbm");
}

// Load, name and write: the output stands beside the source under the name
// meant, found by its Unicode name.
TEST_F(Cp932Path, LoadNameAndWriteTheFileMeant) {
  BeginBoxWatch();
  ASSERT_EQ(LoadZbm(window, &CurrentImage, source.c_str(), 1), 1);
  EXPECT_EQ(std::string(CurrentImage.sourcePath), source);

  char out[kPathSize];
  CopyText(out, sizeof out, source.c_str());
  MakeOutputPath(out, CurrentImage.sourcePath, ".BMP", CurrentImage.imageCount, CurrentImage.imageIndex);
  EXPECT_EQ(std::string(out), folder + "予定表.BMP");
  EXPECT_EQ(WriteBmp(window, out, &CurrentImage), 1);
  EXPECT_TRUE(EndBoxWatch().empty());

  EXPECT_EQ(NamesIn(Wide(folder)), (std::vector<std::wstring>{L"予定表.BMP", L"予定表.zbm"}));
  EXPECT_EQ(NamesIn(Wide(base)), std::vector<std::wstring>{L"画像"});
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// Windows counts a path's length in characters, code page 932 in bytes: a
// folder and a name of double-byte characters pass 259 bytes long before
// the 260 characters of MAX_PATH. Output naming keeps such pieces whole, so
// the file written is the one meant, beside its source.
TEST_F(Cp932Path, LongDoubleByteFolderAndNameAreNotCut) {
  std::string deep = folder + Repeat("表", 100) + "\\";
  std::string deeper = deep + Repeat("ソ", 30) + "\\";
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(deeper.c_str(), nullptr)) << GetLastError();
  ASSERT_GT(deeper.size(), 259u);
  std::string name = Repeat("能", 50);
  std::string longSource = deeper + name + ".zbm";
  ASSERT_TRUE(CopyFileA(source.c_str(), longSource.c_str(), TRUE)) << GetLastError();

  BeginBoxWatch();
  ASSERT_EQ(LoadZbm(window, &CurrentImage, longSource.c_str(), 1), 1);
  char out[kPathSize];
  CopyText(out, sizeof out, longSource.c_str());
  MakeOutputPath(out, CurrentImage.sourcePath, ".BMP", 1, 1);
  EXPECT_EQ(std::string(out), deeper + name + ".BMP");
  EXPECT_EQ(WriteBmp(window, out, &CurrentImage), 1);
  for (const WatchedBox& box : EndBoxWatch()) ADD_FAILURE() << box.text;
  EXPECT_EQ(NamesIn(Wide(deeper)), (std::vector<std::wstring>{Wide(name + ".BMP"), Wide(name + ".zbm")}));
}

// The message of a missing file and the window title carry the path's
// bytes unchanged.
TEST_F(Cp932Path, MessageAndTitleCarryThePath) {
  std::string missing = folder + "無い表.zbm";
  BeginBoxWatch();
  EXPECT_EQ(LoadZbm(window, &CurrentImage, missing.c_str(), 1), 0);
  std::vector<WatchedBox> boxes = EndBoxWatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File Not Found : at open read file [" + missing + "]");
  EXPECT_EQ(boxes[0].caption, "Q4V Load");

  ASSERT_EQ(EnqueueFile(window, source.c_str()), 1);
  BeginBoxWatch();
  ASSERT_EQ(ShowNextImage(window, &CurrentImage, 1), 1);
  EXPECT_TRUE(EndBoxWatch().empty());
  wchar_t title[2048];
  GetWindowTextW(window, title, 2048);
  EXPECT_EQ(std::wstring(title), L"(1):[1/1]|" + Wide(source));
}

}  // namespace

// The converter's input under Wine: a file cut short by another program
// while it is read (the Unix truncate, which Windows sharing does not stop)
// is refused with the converter's message, and the next file converts. A
// mapped input took a page fault there and ended the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "export/zbm_to_bmp.h"
#include "image/zbm_encode.h"
#include "support/bench_images.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Cut {
  std::string unixPath, path;
  bool done = false;
};

// The file's size as the system tells it now, or -1.
int64_t SizeNow(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Runs /usr/bin/truncate -s 0 on the file once its first piece is read,
// and waits until the cut shows: Wine may tell a Unix program's end
// before the program has run.
void CutTheFile(void* context, uint64_t offset) {
  Cut* cut = static_cast<Cut*>(context);
  if (cut->done || offset == 0) return;
  cut->done = true;
  std::string command = "Z:\\usr\\bin\\truncate -s 0 \"" + cut->unixPath + "\"";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const DWORD began = GetTickCount();
  while (SizeNow(cut->path) != 0 && GetTickCount() - began < 60000) SwitchToThread();
  ASSERT_EQ(SizeNow(cut->path), 0) << "the file was not cut";
}

TEST(ZbmToBmpWin32, AFileCutShortWhileItIsReadIsRefusedAndTheNextConverts) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  // Wine's own export, through a plain pointer: it is no FARPROC.
  const UnixName unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) GTEST_SKIP() << "not under Wine";

  const std::string scratch = MakeScratchFolder("zbm-to-bmp-win32");
  const Bytes bmp = MakeBenchBmp(BenchPicture::PhotoLike24, 131, 67);
  const Bytes zbm = EncodeZbm(bmp.data(), bmp.size());
  ASSERT_GT(zbm.size(), 4 * kZbmToBmpLeastInput);
  const std::string input = scratch + "cut.zbm", next = scratch + "next.zbm", output = scratch + "out.BMP";
  WriteFileBytes(input, zbm);
  WriteFileBytes(next, zbm);
  const std::wstring wide(input.begin(), input.end());
  char* name = unixName(wide.c_str());
  ASSERT_NE(name, nullptr);
  Cut cut;
  cut.unixPath = name;
  cut.path = input;
  HeapFree(GetProcessHeap(), 0, name);

  ZbmToBmpBlocks blocks;
  blocks.inputBytes = kZbmToBmpLeastInput;
  blocks.beforeRead = CutTheFile;
  blocks.beforeReadContext = &cut;
  ClearCaptured();
  EXPECT_EQ(ConvertZbmToBmp(nullptr, input.c_str(), output.c_str(), &blocks), 0);
  EXPECT_TRUE(cut.done);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text,
            "File Read Error : at read file [" + input + "] (the file changed while it was read)");
  EXPECT_EQ(GetFileAttributesA(output.c_str()), INVALID_FILE_ATTRIBUTES);

  blocks.beforeRead = nullptr;
  ClearCaptured();
  EXPECT_EQ(ConvertZbmToBmp(nullptr, next.c_str(), output.c_str(), &blocks), 1);
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_TRUE(ReadFileBytes(output) == bmp);
}

}  // namespace

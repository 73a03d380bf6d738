// Whole files mapped with CreateFileMapping and MapViewOfFile on Windows.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "base/error_report.h"
#include "base/file_map.h"
#include "base/file_open.h"

namespace {

// Reads on from the file pointer, which must still stand at the start. An empty file skips the
// loop, and use gets a block that is not null with size 0.
int ReadIntoSpare(HWND window, HANDLE file, size_t size, SpareBlock* spare, FileViewUse use, void* context) {
  if (SpareRoom(window, spare, size) == nullptr) return 0;
  size_t done = 0;
  while (done < size) {
    // ReadFile counts in 32 bits, so a large file goes in pieces of at most 64 MiB: 150 MiB is
    // asked for as 64, 64 and 22.
    DWORD ask = static_cast<DWORD>(size - done < (64u << 20) ? size - done : (64u << 20));
    DWORD got = 0;
    // Success with got 0 is the end of the file, come before size bytes; without this test the
    // loop would not end.
    if (!ReadFile(file, spare->bytes + done, ask, &got, nullptr) || got == 0) {
      ShowError(window, ReadFailed, nullptr);
      return 0;
    }
    done += got;
  }
  return use(context, FileView{spare->bytes, size, false});
}

}  // namespace

int ViewWholeFile(HWND window, const char* path, size_t largest, SpareBlock* spare, FileViewUse use, void* context) {
  // A folder cannot be opened so (no FILE_FLAG_BACKUP_SEMANTICS), as fopen
  // cannot open it.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // Null here also stands for a failed open, so the handle is tested again below.
  const char* notRegular = file != INVALID_HANDLE_VALUE ? NotRegularFile(file) : nullptr;
  if (file == INVALID_HANDLE_VALUE || notRegular != nullptr) {
    ReportUnopenedInput(window, path, notRegular);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 0;
  }
  int result = 0;
  LARGE_INTEGER measured;
  if (!GetFileSizeEx(file, &measured) || measured.QuadPart < 0 ||
      static_cast<unsigned long long>(measured.QuadPart) > largest ||
      static_cast<unsigned long long>(measured.QuadPart) > SIZE_MAX) {
    ShowError(window, ReadFailed, nullptr);
  } else {
    const size_t size = static_cast<size_t>(measured.QuadPart);
    // Windows refuses to map an empty file. A null mapping or view is not reported: the file is
    // read instead.
    HANDLE mapping = size > 0 ? CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    const void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size) : nullptr;
    if (view != nullptr) {
      // The bytes are gone once use returns, so it must keep no pointer into them.
      result = use(context, FileView{static_cast<const uint8_t*>(view), size, true});
      UnmapViewOfFile(view);
    } else {
      result = ReadIntoSpare(window, file, size, spare, use, context);
    }
    if (mapping != nullptr) CloseHandle(mapping);
  }
  CloseHandle(file);
  return result;
}

// The pages of a view go when the view is unmapped; nothing to do before.
void ForgetFileBytes(const FileView&, const uint8_t*) {}

// Files read a piece at a time with ReadFile at an offset on Windows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/error_report.h"
#include "base/file_open.h"
#include "base/file_pieces.h"
#include "base/file_read.h"

namespace {

// The last write time is one 64-bit number here, joined from its two halves, so the second slot of
// changed stays 0.
bool TakeChangeTime(HANDLE file, uint64_t* size, uint64_t changed[2]) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  changed[0] = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  changed[1] = 0;
  return true;
}

}  // namespace

int ReadFileInPieces(Reporter to, const char* path, uint64_t largest, FilePiecesUse use, void* context) {
  // A folder cannot be opened so (no FILE_FLAG_BACKUP_SEMANTICS), as fopen
  // cannot open it.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // notRegular stays null when the open itself failed; the report then carries no reason.
  const char* notRegular = handle != INVALID_HANDLE_VALUE ? NotRegularFile(handle) : nullptr;
  if (handle == INVALID_HANDLE_VALUE || notRegular != nullptr) {
    ReportUnopenedInput(to, path, notRegular);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return 0;
  }
  int result = 0;
  // The handle is stored as an integer so that one struct serves both systems; ReadFilePiece and
  // CheckFileUnchanged cast it back.
  FilePieces file = {to, path, 0, reinterpret_cast<intptr_t>(handle), {0, 0}};
  LARGE_INTEGER measured;
  uint64_t infoSize = 0;
  // QuadPart is signed, so a negative size is ruled out before the unsigned comparison with
  // largest.
  if (!GetFileSizeEx(handle, &measured) || measured.QuadPart < 0 || !TakeChangeTime(handle, &infoSize, file.changed) ||
      static_cast<unsigned long long>(measured.QuadPart) > largest) {
    ReportStatus(to, ReadFailed);
  } else {
    file.size = static_cast<uint64_t>(measured.QuadPart);
    result = use(context, &file);
  }
  CloseHandle(handle);
  return result;
}

int ReadFilePiece(FilePieces* file, uint64_t offset, uint8_t* to, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file->handle);
  size_t done = 0;
  while (done < size) {
    const uint64_t at = offset + done;
    // The handle was opened without FILE_FLAG_OVERLAPPED, so ReadFile still waits for the data;
    // the structure only says where to read. Offset 0x100000005 is split into OffsetHigh 1 and
    // Offset 5.
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile takes a 32-bit count, which a size_t may exceed, so one call asks for at most 64
    // MB: a piece of 150 MB is asked for as 64, 64 and 22.
    const DWORD ask = static_cast<DWORD>(size - done < (64u << 20) ? size - done : (64u << 20));
    DWORD got = 0;
    if (!ReadFile(handle, to + done, ask, &got, &where)) {
      // Taken at once, before another system call can replace it.
      const DWORD code = GetLastError();
      // With an offset given, a read that starts at or past the end fails with this code instead
      // of succeeding with no bytes.
      if (code == ERROR_HANDLE_EOF) {
        ReportFileChanged(file);
      } else {
        char reason[256];
        // The inserts are ignored because no arguments are passed for them. When the system has no
        // text for the code, its number is shown.
        if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                           sizeof reason, nullptr) == 0)
          snprintf(reason, sizeof reason, "system error %lu", static_cast<unsigned long>(code));
        // The system's text ends with a line break.
        for (size_t n = strlen(reason);
             n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == ' ');)
          reason[--n] = '\0';
        ReportError(file->to, ReadFailed, "read file [%s] (%s)", file->path, reason);
      }
      return 0;
    }
    // Without this, a read that succeeds with no bytes would repeat for ever.
    if (got == 0) {
      ReportFileChanged(file);
      return 0;
    }
    done += got;
  }
  return 1;
}

int CheckFileUnchanged(FilePieces* file) {
  uint64_t size = 0, changed[2];
  // Only the first slot is compared, since the second is 0 at every call.
  if (TakeChangeTime(reinterpret_cast<HANDLE>(file->handle), &size, changed) && size == file->size &&
      changed[0] == file->changed[0])
    return 1;
  ReportFileChanged(file);
  return 0;
}

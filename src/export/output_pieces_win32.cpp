// Gathered writes of an output file: one WriteFile per block (in parts of
// at most 64 MiB) on the handle under the stream.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "export/output_file.h"

namespace {
constexpr size_t kMostBytes = size_t{64} << 20;

bool WriteAll(HANDLE handle, const OutputPiece* pieces, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const char* at = static_cast<const char*>(pieces[i].data);
    size_t left = pieces[i].size;
    while (left > 0) {
      DWORD ask = static_cast<DWORD>(left < kMostBytes ? left : kMostBytes);
      DWORD written = 0;
      if (!WriteFile(handle, at, ask, &written, nullptr)) return false;
      if (written == 0) {
        SetLastError(ERROR_DISK_FULL);  // nothing taken, no error told: the room is gone
        return false;
      }
      at += written;
      left -= written;
    }
  }
  return true;
}
}  // namespace

bool WritePiecesTo(FILE* file, const OutputPiece* pieces, size_t count) {
  // Whatever the stream holds goes first, so that the bytes stay in order.
  if (fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && WriteAll(handle, pieces, count);
}

// Windows sets aside room as the file grows; nothing to tell it.
void ReserveOutputBytes(OutputFile*, uint64_t) {}

// The file that replaces one is flushed with FlushFileBuffers before it
// takes its place; there is no call to start that early.
bool WritesBackAsWritten(const char*) { return false; }
void WriteBackOutput(OutputFile*) {}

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
      if (!WriteFile(handle, at, ask, &written, nullptr) || written != ask) return false;
      at += written;
      left -= written;
    }
  }
  return true;
}
}  // namespace

int WriteOutputPieces(OutputFile* output, const OutputPiece* pieces, size_t count) {
  // Whatever the stream holds goes first, so that the bytes stay in order.
  if (fflush(output->file) == 0) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output->file)));
    if (handle != INVALID_HANDLE_VALUE && WriteAll(handle, pieces, count)) return 1;
  }
  ReportOutputWriteFailure(output);
  return 0;
}

// Windows sets aside room as the file grows; nothing to tell it.
void ReserveOutputBytes(OutputFile*, uint64_t) {}

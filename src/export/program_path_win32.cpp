// The program's own path on Windows, from GetModuleFileNameA.
#include <windows.h>

#include "export/output_naming.h"

int GetProgramFilePath(char* out, size_t size) {
  if (size == 0) return 0;
  DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(size));
  // A path cut to the buffer is not terminated on every Windows version.
  if (n == 0 || n >= size) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return 1;
}

// The system's last error on Windows: GetLastError, and FormatMessageA's words
// for it (in English where the system has them).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "base/system_error.h"
#include "base/text.h"

unsigned long LastSystemError() { return GetLastError(); }

void SetLastSystemError(unsigned long error) { SetLastError(error); }

void DescribeSystemError(unsigned long error, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (error == 0) return;
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const DWORD room = size < 0xFFFF ? static_cast<DWORD>(size) : 0xFFFF;
  // In English where the system has that, in its own language otherwise.
  DWORD n = FormatMessageA(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), out, room, nullptr);
  if (n == 0) n = FormatMessageA(flags, nullptr, error, 0, out, room, nullptr);
  if (n == 0) {
    snprintf(out, size, "system error %lu", error);
    return;
  }
  // Without the full stop and the spaces that the system's texts end in.
  size_t length = strlen(out);
  while (length > 0 && (out[length - 1] == ' ' || out[length - 1] == '.' || out[length - 1] == '\r' ||
                        out[length - 1] == '\n'))
    out[--length] = '\0';
}

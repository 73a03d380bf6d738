// The program's own path on POSIX systems, from /proc/self/exe.
#include <unistd.h>

#include "export/output_naming.h"

int GetProgramFilePath(char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
    out[0] = '\0';  // none, or cut short: no folder is better than a wrong one
    return 0;
  }
  out[n] = '\0';
  return 1;
}

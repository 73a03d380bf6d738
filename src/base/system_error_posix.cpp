// The system's last error on POSIX systems: errno, and strerror_r's words.
#include <errno.h>
#include <string.h>

#include <cstdio>

#include "base/system_error.h"
#include "base/text.h"

unsigned long LastSystemError() { return static_cast<unsigned long>(errno); }

void SetLastSystemError(unsigned long error) { errno = static_cast<int>(error); }

void DescribeSystemError(unsigned long error, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (error == 0) return;
  char words[256];
  // The GNU strerror_r gives its text back, perhaps not in words; the
  // standard one fills words.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  CopyText(out, size, strerror_r(static_cast<int>(error), words, sizeof words));
#else
  if (strerror_r(static_cast<int>(error), words, sizeof words) != 0) snprintf(words, sizeof words, "error %lu", error);
  CopyText(out, size, words);
#endif
}

// TitleText, the one buffer that reports and the title after a save are
// formatted into, and CopyText, which cuts a text to fit.
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char TitleText[kTitleTextSize];

void FormatTitleText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatTitleTextV(format, args);
  va_end(args);
}

void FormatTitleTextV(const char* format, va_list args) {
  // Negative means a formatting error, not a cut text.
  if (vsnprintf(TitleText, sizeof TitleText, format, args) < 0) TitleText[0] = '\0';
}

void CopyText(char* dst, size_t capacity, const char* src) {
  if (capacity == 0) return;
  size_t n = strlen(src);
  // Capacity 4 keeps "abc" of "abcdef", plus the terminator.
  if (n >= capacity) n = capacity - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

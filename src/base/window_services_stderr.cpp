// Window services without a window (the benchmarks, some tests): each box as
// "<caption>: <text>" on standard error; titles go nowhere.
#include <cstdio>

#include "base/window_services.h"

int ShowMessageBox(HWND, const char* text, const char* caption, unsigned) {
  fprintf(stderr, "%s: %s\n", caption, text);
  fflush(stderr);
  return 1;  // IDOK
}

void SetWindowTitle(HWND, const char*) {}

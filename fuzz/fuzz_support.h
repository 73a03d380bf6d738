// Shared by the fuzz targets: window services that only count what they
// are asked to show, and a check that turns a broken promise into a crash
// that libFuzzer (or the replay program) reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

struct FuzzBoxLog {
  int boxes;            // message boxes since the last FuzzResetBoxes
  std::string text;     // text and caption of the last one
  std::string caption;
  unsigned style;
  int titles;           // window titles set since the last reset
};

extern FuzzBoxLog FuzzBoxes;

void FuzzResetBoxes();

#define FUZZ_CHECK(condition)                                                    \
  do {                                                                           \
    if (!(condition)) {                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                   \
    }                                                                            \
  } while (0)

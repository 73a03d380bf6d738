// Shared by the fuzz targets: a reporter that only counts what it is
// handed, and a check that turns a broken promise into a crash that
// libFuzzer (or the replay program) reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error_report.h"

struct FuzzBoxLog {
  int boxes;            // reports since the last FuzzResetBoxes
  std::string text;     // text, caption and box style of the last one
  std::string caption;
  unsigned style;
};

extern FuzzBoxLog FuzzBoxes;
// Where the targets' reports go: into FuzzBoxes.
extern const Reporter kFuzzReporter;

void FuzzResetBoxes();

#define FUZZ_CHECK(condition)                                                    \
  do {                                                                           \
    if (!(condition)) {                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                   \
    }                                                                            \
  } while (0)

// Where the reports of one ZbmReadImage call go. The core's routines report
// through the window that owns their message boxes; for a call of
// ZbmReadImage that owner is the call's own report, so the text comes back
// to the caller that made the call, whatever thread it runs on, and nothing
// is shared between calls. window_services_report.cpp is the matching
// implementation of the window services.
#pragma once

#include <cstddef>

#include "base/win_types.h"

struct ZbmReadReport {
  char* text;       // the caller's buffer, may be null
  size_t capacity;  // its size in bytes
  int reports;      // reports made so far
};

inline HWND ZbmReportWindow(ZbmReadReport* report) { return reinterpret_cast<HWND>(report); }
inline ZbmReadReport* ZbmReportOfWindow(HWND window) { return reinterpret_cast<ZbmReadReport*>(window); }

// Puts text into the report, cut to fit; the first report stays.
void PutZbmReport(ZbmReadReport* report, const char* text);

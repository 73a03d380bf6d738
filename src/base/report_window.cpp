// The report of a ZbmReadImage call: its first text copied into the caller's
// buffer, the later ones only counted.
#include "base/report_window.h"

#include "base/text.h"

void PutZbmReport(ZbmReadReport* report, const char* text) {
  if (report->reports++ != 0) return;
  if (report->text != nullptr && report->capacity != 0) CopyText(report->text, report->capacity, text);
}

// Error boxes: a StatusCode and its detail as one text, captioned "Q4V Load";
// and the system's reason for a failure, kept per thread for the next report.
#include "base/error_report.h"

#include <cstdarg>

#include "base/system_error.h"
#include "base/window_services.h"

const char kErrorCaption[] = "Q4V Load";
const char kNoMemoryText[] = "Memory allocation Error Not Enough Memory";

namespace {

struct ErrorKind {
  const char* head;
  const char* separator;
};

// Indexed by -code - 1.
const ErrorKind kKinds[] = {
    {kNoMemoryText, " : at "},                               // -1 NoMemory
    {"File Not Found", " : at "},                             // -2 OpenFailed
    {"File Read Error", " : at "},                            // -3 ReadFailed
    {"File Write Error", " : at "},                           // -4 WriteFailed
    {"Error", " : "},                                         // -5 GeneralError
};

thread_local char reportReason[256];

}  // namespace

// The text is sized to what it holds: a detail carrying a whole 1039-byte
// path is shown whole, never cut and never written past a fixed buffer.
std::string ComposeErrorText(int code, const char* detail) {
  if (code > NoMemory || code < GeneralError) return "Unknown Type Error";
  const ErrorKind& kind = kKinds[-code - 1];
  std::string text = kind.head;
  if (detail != nullptr && detail[0] != '\0') {
    text += kind.separator;
    text += detail;
  }
  return text;
}

int ShowError(HWND window, int code, const char* detail) {
  std::string text;
  try {
    text = ComposeErrorText(code, detail);
  } catch (...) {
    // The string could not get its block (bad_alloc, or a length past
    // what it can hold): that failure is the one to show.
    return ShowOutOfMemory(window);
  }
  return ShowMessageBox(window, text.c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
}

int ReportError(HWND window, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatTitleTextV(format, args);
  va_end(args);
  return ShowError(window, code, TitleText);
}

int ShowOutOfMemory(HWND window) noexcept {
  return ShowMessageBox(window, kNoMemoryText, kErrorCaption, MB_OK | MB_ICONERROR);
}

void NoteReportReason(unsigned long systemError) {
  DescribeSystemError(systemError, reportReason, sizeof reportReason);
}

void NoteReportReasonText(const char* reason) { CopyText(reportReason, sizeof reportReason, reason); }

void TakeReportReason(char* out, size_t size) {
  CopyText(out, size, reportReason);
  reportReason[0] = '\0';
}

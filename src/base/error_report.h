// Reports: what a routine found wrong, as a StatusCode and a detail text,
// handed to the reporter its caller gave it. A reporter is the viewer's
// window (each report one message box: ShowError's, captioned "Q4V Load",
// or ZBmake2's own, captioned "Error!"), or a function of the caller's:
// the converter's line on standard error, the loaders' message buffer.
#pragma once

#include <cstddef>
#include <string>

#include "base/text.h"
#include "base/win_types.h"

// Kinds of failure shown by ShowError.
enum StatusCode : int {
  NoMemory = -1,
  OpenFailed = -2,
  ReadFailed = -3,
  WriteFailed = -4,
  GeneralError = -5,
};
extern const char kErrorCaption[];    // "Q4V Load"
extern const char kSurfaceCaption[];  // "Error!"
extern const char kNoMemoryText[];    // the head of NoMemory, shown alone

// One report: a StatusCode and its detail (may be null), or one of
// ZBmake2's own texts (ownText: detail is the whole text, shown under the
// caption "Error!"; code is not looked at). reason, the system's own words
// for the failure, is shown by the converter after the text and by nobody
// else.
struct Report {
  int code;
  const char* detail;
  const char* reason;
  bool ownText;
};

// The words of a report's text, in this order: head, then separator and
// detail, both empty when the head stands alone.
struct ReportWords {
  const char* head;
  const char* separator;
  const char* detail;
};
ReportWords WordsOf(const Report& report);
const char* CaptionOf(const Report& report);
unsigned StyleOf(const Report& report);  // the message box's

// The text of the box for code and detail (detail may be null).
std::string ComposeErrorText(int code, const char* detail);
// The same for a report into out (size bytes), cut to fit and always
// terminated. Allocates nothing.
void ComposeReportText(const Report& report, char* out, size_t size);

// Where reports go. A window converts to the reporter of its boxes (the
// viewer's: window_report.cpp, which only programs with windows link).
struct Reporter {
  void (*put)(const Reporter& to, const Report& report);
  void* context;  // the caller's, for put
  HWND window;    // the owner of the boxes, and of the surface's screen
  Reporter() = default;
  Reporter(HWND owner);  // NOLINT: a window is a reporter
  Reporter(void (*put)(const Reporter&, const Report&), void* context) : put(put), context(context), window(nullptr) {}
};

// Hands code and detail to to.
void ReportStatus(Reporter to, int code, const char* detail = nullptr, const char* reason = nullptr);
// Hands one of ZBmake2's own texts (its image checks', its surface's) to
// to: in the viewer, the box captioned "Error!" with the error icon.
void ReportSurfaceError(Reporter to, const char* text);
// A report whose detail text is formatted, whole however long (the
// viewer's window cuts it to TitleText).
void ReportError(Reporter to, int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// The same with the system's reason for the failure.
void ReportErrorWithReason(Reporter to, int code, const char* reason, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The reporter of a message buffer (the reading entries'): the text of the
// first report is copied into it, cut to fit; later ones are only counted.
struct MessageReport {
  char* text;       // may be null
  size_t capacity;  // its size in bytes
  int reports;      // reports made so far
  int code;         // the first one's
};
Reporter MessageReporter(MessageReport* message);

// The window's boxes (window_report.cpp).
// Shows the box owned by window; returns the box's result. When no memory
// can be had for the text, the out-of-memory box is shown instead.
int ShowError(HWND window, int code, const char* detail);
// The out-of-memory box, with nothing that allocates on the way: what is
// left when an allocation has failed. Returns the box's result.
int ShowOutOfMemory(HWND window) noexcept;

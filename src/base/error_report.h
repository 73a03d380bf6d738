// ShowError: a StatusCode and an optional detail text become one message
// box with the caption "Q4V Load" and the error icon.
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

extern const char kErrorCaption[];  // "Q4V Load"
extern const char kNoMemoryText[];  // the head of NoMemory, shown alone

// The text of the box for code and detail (detail may be null).
std::string ComposeErrorText(int code, const char* detail);

// Shows the box owned by window; returns the box's result. When no memory
// can be had for the text, the out-of-memory box is shown instead.
int ShowError(HWND window, int code, const char* detail);

// The one call for a report with a detail text: formats it into TitleText
// (cut to fit), then shows ShowError(window, code, TitleText).
int ReportError(HWND window, int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The system's reason for the failure that the next report is about, as
// DescribeSystemError words it, held until the report takes it: the
// viewer's boxes keep their texts as they are, the converter's lines show
// it after the text. Each thread holds its own.
void NoteReportReason(unsigned long systemError);
// The same with the reason in words of the program's own ("a FIFO, not a
// regular file").
void NoteReportReasonText(const char* reason);
// Copies the reason noted into out (size bytes; empty when there is none)
// and forgets it. Allocates nothing.
void TakeReportReason(char* out, size_t size);

// The out-of-memory box, with nothing that allocates on the way: what is
// left when an allocation has failed. Returns the box's result.
int ShowOutOfMemory(HWND window) noexcept;

// ShowError: a StatusCode and an optional detail text become one message
// box with the caption "Q4V Load" and the error icon.
#pragma once

#include <string>

#include "shared.h"

extern const char kErrorCaption[];  // "Q4V Load"

// The text of the box for code and detail (detail may be null).
std::string ComposeErrorText(int code, const char* detail);

// Shows the box owned by window; returns the box's result.
int ShowError(HWND window, int code, const char* detail);

// The one call for a report with a detail text: formats it into TitleText
// (cut to fit), then shows ShowError(window, code, TitleText).
int ReportError(HWND window, int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

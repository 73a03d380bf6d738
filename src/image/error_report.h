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

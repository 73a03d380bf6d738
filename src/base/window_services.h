// The few window services that the portable code calls. Which
// implementation is linked decides where they go:
//   window_services_win32.cpp   MessageBoxA and SetWindowTextA (the viewer)
//   window_services_stderr.cpp  "<caption>: <text>" on standard error, UTF-8;
//                               titles are kept in WindowTitle only
//   the converter and the tests link their own.
#pragma once

#include "base/win_types.h"

int ShowMessageBox(HWND owner, const char* text, const char* caption, unsigned style);
void SetWindowTitle(HWND window, const char* text);

// The two window services that the viewer's portable code calls: the
// message box of its reporter (window_report.cpp) and the window title.
// window_services_win32.cpp gives them (MessageBoxA, SetWindowTextA); the
// native tests record them instead.
#pragma once

#include "base/win_types.h"

int ShowMessageBox(HWND owner, const char* text, const char* caption, unsigned style);
void SetWindowTitle(HWND window, const char* text);

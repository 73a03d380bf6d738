// The viewer's window services on Windows: MessageBoxA and SetWindowTextA.
#include <windows.h>

#include "base/window_services.h"

int ShowMessageBox(HWND owner, const char* text, const char* caption, unsigned style) {
  return MessageBoxA(owner, text, caption, style);
}

void SetWindowTitle(HWND window, const char* text) { SetWindowTextA(window, text); }

// Window services for native tests: each box and title is recorded in
// CapturedBoxes and CapturedTitles, nothing shown.
#include "support/captured_window_services.h"

#include "base/window_services.h"

std::vector<CapturedBox> CapturedBoxes;
std::vector<std::string> CapturedTitles;

void ClearCaptured() {
  CapturedBoxes.clear();
  CapturedTitles.clear();
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, unsigned style) {
  CapturedBoxes.push_back({owner, text ? text : "", caption ? caption : "", style});
  return 1;  // IDOK
}

void SetWindowTitle(HWND, const char* text) { CapturedTitles.push_back(text ? text : ""); }

// Window services for the reading entry (zbm_pixels.h): a message box
// becomes the text of the report that its owner stands for; titles go
// nowhere. A box without an owner has nowhere to go and is dropped.
#include "base/window_services.h"
#include "base/report_window.h"

int ShowMessageBox(HWND owner, const char* text, const char*, unsigned) {
  if (owner != nullptr) PutZbmReport(ZbmReportOfWindow(owner), text != nullptr ? text : "");
  return 1;  // IDOK
}

void SetWindowTitle(HWND, const char*) {}

// Window services for the fuzz targets: nothing is shown, every box and
// title is counted, and the last box is kept for the targets' checks.
#include "fuzz_support.h"

#include "base/window_services.h"

FuzzBoxLog FuzzBoxes;

void FuzzResetBoxes() {
  FuzzBoxes.boxes = 0;
  FuzzBoxes.text.clear();
  FuzzBoxes.caption.clear();
  FuzzBoxes.style = 0;
  FuzzBoxes.titles = 0;
}

int ShowMessageBox(HWND, const char* text, const char* caption, unsigned style) {
  FUZZ_CHECK(text != nullptr && caption != nullptr);
  FuzzBoxes.boxes++;
  FuzzBoxes.text = text;
  FuzzBoxes.caption = caption;
  FuzzBoxes.style = style;
  return 1;  // IDOK
}

void SetWindowTitle(HWND, const char* text) {
  FUZZ_CHECK(text != nullptr);
  FuzzBoxes.titles++;
}

// The viewer's reporter: each report one message box owned by the window,
// ShowError's for a StatusCode (its detail formatted into TitleText first,
// as the viewer's routines do before they call it), ZBmake2's own for its
// texts.
#include "base/error_report.h"
#include "base/window_services.h"

namespace {

void PutInBox(const Reporter& to, const Report& report) {
  if (report.ownText) {
    ShowMessageBox(to.window, report.detail, kSurfaceCaption, StyleOf(report));
    return;
  }
  const char* detail = report.detail;
  if (detail != nullptr && detail != TitleText) {
    CopyText(TitleText, sizeof TitleText, detail);
    detail = TitleText;
  }
  ShowError(to.window, report.code, detail);
}

}  // namespace

Reporter::Reporter(HWND owner) : put(PutInBox), context(nullptr), window(owner) {}

int ShowError(HWND window, int code, const char* detail) {
  std::string text;
  try {
    text = ComposeErrorText(code, detail);
  } catch (...) {
    // The string could not get its block (bad_alloc, or a length past
    // what it can hold): that failure is the one to show.
    return ShowOutOfMemory(window);
  }
  return ShowMessageBox(window, text.c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
}

int ShowOutOfMemory(HWND window) noexcept {
  return ShowMessageBox(window, kNoMemoryText, kErrorCaption, MB_OK | MB_ICONERROR);
}

// The box watch of the Win32 tests: a hook on this thread that reads each
// message box shown, records it and closes it.
#include "support/win32_box_watch.h"

#include <cstring>

namespace {

HHOOK watchHook = nullptr;
DWORD watchThread = 0;
std::vector<WatchedBox> watched;
const char kSeenProperty[] = "q4v.boxWatch.seen";

std::string WindowText(HWND window) {
  int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(window, &text[0], length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

bool HasClass(HWND window, const char* name) {
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  return lstrcmpiA(className, name) == 0;
}

struct BoxParts {
  WatchedBox* box;
  int buttons;
  bool okButton;
  bool textFound;
  bool otherControl;  // an edit, list, combo box...: not a message box
};

BOOL CALLBACK ReadChild(HWND child, LPARAM parameter) {
  BoxParts* parts = reinterpret_cast<BoxParts*>(parameter);
  if (HasClass(child, "Button")) {
    // The box itself is not shown yet: go by the button's own style.
    if (GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE) {
      parts->buttons++;
      if (GetDlgCtrlID(child) == IDOK) parts->okButton = true;
    }
  } else if (HasClass(child, "Static")) {
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      HICON shown = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
      if (shown != nullptr && shown == LoadIconA(nullptr, IDI_HAND)) parts->box->errorIcon = true;
    } else if (!parts->textFound) {
      parts->box->text = WindowText(child);
      parts->textFound = true;
    }
  } else {
    parts->otherControl = true;
  }
  return TRUE;
}

LRESULT CALLBACK WatchProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND window = reinterpret_cast<HWND>(wParam);
    // Under Wine the hook also hears of other processes' windows being
    // activated from this thread (once a box has closed, the next window
    // to activate may be another test program's dialog): only this
    // thread's boxes are ours. A box is activated again when focus comes
    // back to it; read and close it only the first time.
    if (GetWindowThreadProcessId(window, nullptr) == watchThread && HasClass(window, "#32770") &&
        GetPropA(window, kSeenProperty) == nullptr) {
      WatchedBox box;
      BoxParts parts = {&box, 0, false, false, false};
      EnumChildWindows(window, ReadChild, reinterpret_cast<LPARAM>(&parts));
      // Other dialogs (a file dialog, say) are left to whoever shows them.
      if (!parts.otherControl) {
        SetPropA(window, kSeenProperty, reinterpret_cast<HANDLE>(1));
        box.caption = WindowText(window);
        box.owner = GetWindow(window, GW_OWNER);
        box.window = window;
        box.okOnly = parts.buttons == 1 && parts.okButton;
        watched.push_back(box);
        if (parts.okButton) {
          PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        } else {
          PostMessageA(window, WM_CLOSE, 0, 0);
        }
      }
    }
  }
  return CallNextHookEx(watchHook, code, wParam, lParam);
}

}  // namespace

void BeginBoxWatch() {
  watched.clear();
  if (watchHook == nullptr) {
    watchThread = GetCurrentThreadId();
    watchHook = SetWindowsHookExA(WH_CBT, WatchProc, nullptr, GetCurrentThreadId());
  }
}

std::vector<WatchedBox> EndBoxWatch() {
  if (watchHook != nullptr) {
    UnhookWindowsHookEx(watchHook);
    watchHook = nullptr;
  }
  std::vector<WatchedBox> result;
  result.swap(watched);
  return result;
}

const std::vector<WatchedBox>& WatchedBoxes() { return watched; }

// The window procedure of the main window and the routines it hands off to.
// Which message leads to what is decided in window_dispatch.cpp; this file
// only carries the decisions out with the window system.
#include "app/main_window_win32.h"

#include <commdlg.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "app/command_line.h"
#include "app/window_dispatch.h"
#include "export/output_naming.h"
#include "export/save_image.h"
#include "base/error_report.h"
#include "image/image_record.h"
#include "base/text.h"
#include "viewer/viewer_state.h"
#include "viewer/file_queue.h"
#include "viewer/presentation.h"

static_assert(kMsgCreate == WM_CREATE && kMsgDestroy == WM_DESTROY && kMsgPaint == WM_PAINT &&
                  kMsgEraseBackground == WM_ERASEBKGND && kMsgKeyDown == WM_KEYDOWN &&
                  kMsgCommand == WM_COMMAND && kMsgLeftButtonDown == WM_LBUTTONDOWN &&
                  kMsgLeftButtonDouble == WM_LBUTTONDBLCLK &&
                  kMsgRightButtonDown == WM_RBUTTONDOWN &&
                  kMsgRightButtonDouble == WM_RBUTTONDBLCLK && kMsgDropFiles == WM_DROPFILES,
              "dispatch message values are the Win32 ones");
static_assert(kKeyReturn == VK_RETURN && kKeySpace == VK_SPACE, "dispatch key values");

const char kMainWindowClass[] = "Q4V Load";
HINSTANCE AppInstance;

namespace {

constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_BYTEALIGNWINDOW;
constexpr DWORD kOpenFlags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
// The 76-byte form of OPENFILENAMEA, without the fields added after it.
constexpr DWORD kOpenFileNameSize = 76;
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == kOpenFileNameSize,
              "the 76-byte form ends after lpTemplateName");

// Both pairs NUL-terminated; the literal's own NUL ends the list.
const char kOpenFilter[] = "ZBM file (*.ZBM)\0*.ZBM\0すべてのファイル\0*.*\0";
const char kOpenTitle[] = "ファイルを読み込む";

// Fits the window to the new image (when the option asks) and draws it.
void RunCommonTail(HWND window) {
  FitWindowToImage(window, &CurrentImage);
  DrawImage(window, &CurrentImage);
}

// ShowNextImage, and the common tail when it loaded an image. A message box
// runs a message loop, and the window may be destroyed inside it (a close
// sent from another program): a window that is gone is neither asked for
// an image nor resized nor drawn.
void ShowNextAndDraw(HWND window, WindowAction action, int skipRest) {
  if (!IsWindow(window)) return;
  int shown = ShowNextImage(window, &CurrentImage, skipRest);
  if (!IsWindow(window)) return;
  if (RunsCommonTail(action, shown, CurrentImage.depth)) RunCommonTail(window);
}

LRESULT OnCreate(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  UpdateOptionMenu(window);
  std::memset(&CurrentImage, 0, sizeof CurrentImage);
  return DefWindowProcA(window, message, wParam, lParam);
}

void OnDestroy(HWND window) {
  ReleaseAll(window);
  PostQuitMessage(0);
}

LRESULT OnPaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!PaintsImage(CurrentImage.depth)) return DefWindowProcA(window, message, wParam, lParam);
  PaintWindow(window, &CurrentImage);
  return 0;
}

// Space, Enter, S and E re-enter the window procedure as the button or
// command they stand for, before the key message returns.
void ForwardKey(HWND window, WindowAction action) {
  SentMessage sent = MessageForKeyAction(action);
  SendMessageA(window, sent.message, sent.wParam, 0);
}

// A name that fits is copied into OpenPath, which keeps the last one. A
// longer name is never cut into another name: it is queued whole, the
// loader refuses it, and OpenPath keeps the last name that fitted (a cut
// name's folder would seed the next save).
void QueueName(HWND window, const char* name) {
  if (std::strlen(name) < static_cast<size_t>(kPathSize)) {
    CopyText(OpenPath, sizeof OpenPath, name);
    EnqueueFile(window, OpenPath);
  } else {
    EnqueueFile(window, name);
  }
}

// A dropped name that fits is fetched straight into OpenPath; a longer one
// into a buffer of its own, then queued as QueueName queues it.
void QueueDroppedName(HWND window, HDROP drop, UINT index) {
  UINT length = DragQueryFileA(drop, index, nullptr, 0);
  if (length < static_cast<UINT>(kPathSize)) {
    if (DragQueryFileA(drop, index, OpenPath, kPathSize) == 0) OpenPath[0] = '\0';
    EnqueueFile(window, OpenPath);
    return;
  }
  char* name = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (name == nullptr) {
    ShowError(window, NoMemory, nullptr);
    return;
  }
  if (DragQueryFileA(drop, index, name, length + 1) == 0) name[0] = '\0';
  QueueName(window, name);
  std::free(name);
}

void OnDropFiles(HWND window, HDROP drop) {
  UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  // An out-of-memory box may see the window destroyed: nothing more is
  // queued then, since nothing would free it.
  for (UINT i = 0; i < count && IsWindow(window); ++i) QueueDroppedName(window, drop, i);
  DragFinish(drop);
  ShowNextAndDraw(window, ActionDropFiles, 1);
}

// The open dialog on OpenPath, which still holds the last chosen or dropped
// path. Returns what GetOpenFileNameA returned.
BOOL AskForFileToOpen(HWND window) {
  OPENFILENAMEA dialog;
  std::memset(&dialog, 0, sizeof dialog);
  dialog.lStructSize = kOpenFileNameSize;
  dialog.hwndOwner = window;
  dialog.lpstrFilter = kOpenFilter;
  dialog.nFilterIndex = 0;
  dialog.lpstrFile = OpenPath;
  dialog.nMaxFile = kPathSize;
  dialog.lpstrTitle = kOpenTitle;
  dialog.Flags = kOpenFlags;
  dialog.lpstrDefExt = "ZBM";
  return GetOpenFileNameA(&dialog);
}

void OnOpenFile(HWND window) {
  if (!AskForFileToOpen(window)) return;  // cancelled: nothing changes
  EnqueueFile(window, OpenPath);
  ShowNextAndDraw(window, ActionOpenFile, 1);
}

// Quit closes the window the way its close box does: WM_CLOSE, which
// DefWindowProcA answers by destroying the window, and WM_DESTROY then
// releases everything and ends the message loop. Posted, so the window
// outlives the menu command that asked for it.
void OnQuit(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

void OnOptionCommand(HWND window, WindowAction action, unsigned identifier) {
  ApplyOptionCommand(&Settings, identifier);
  UpdateOptionMenu(window);
  if (RunsCommonTail(action, 0, CurrentImage.depth)) RunCommonTail(window);
}

}  // namespace

void OpenFilesOnCommandLine(HWND window, const char* commandLine) {
  std::vector<std::string> names;
  try {
    names = SplitCommandLine(SystemCodePageRule(), commandLine);
  } catch (const std::bad_alloc&) {
    ShowError(window, NoMemory, nullptr);
    return;
  }
  if (names.empty()) return;
  for (const std::string& name : names) QueueName(window, name.c_str());
  ShowNextAndDraw(window, ActionDropFiles, 1);
}

void UpdateOptionMenu(HWND window) {
  HMENU options = GetSubMenu(GetMenu(window), OPTION_MENU_POSITION);
  OptionChecks checks = OptionMenuChecks(Settings);
  auto mark = [&](UINT id, bool on) {
    CheckMenuItem(options, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  };
  mark(IDM_FOLLOW_IMAGE, checks.followImage);
  mark(IDM_SHRINK_TO_FIT, checks.shrinkToFit);
  mark(IDM_ALWAYS_FIT, checks.alwaysFit);
  mark(IDM_NO_SCALING, checks.noScaling);
}

namespace {

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowAction action = DecideMessage(message, wParam);
  switch (action) {
    case ActionCreate: return OnCreate(window, message, wParam, lParam);
    case ActionDestroy: OnDestroy(window); return 0;
    case ActionPaint: return OnPaint(window, message, wParam, lParam);
    case ActionNextImage: ShowNextAndDraw(window, action, 0); return 0;
    case ActionNextFile: ShowNextAndDraw(window, action, 1); return 0;
    case ActionSendLeftButton:
    case ActionSendRightButton:
    case ActionSendSave:
    case ActionSendQuickSave: ForwardKey(window, action); return 0;
    case ActionDropFiles: OnDropFiles(window, reinterpret_cast<HDROP>(wParam)); return 0;
    case ActionOpenFile: OnOpenFile(window); return 0;
    case ActionQuit: OnQuit(window); return 0;
    case ActionToggleFollow:
    case ActionSetScaleMode: OnOptionCommand(window, action, LOWORD(wParam)); return 0;
    case ActionSave: SaveImage(window, &CurrentImage); return 0;
    case ActionQuickSave: QuickSaveImage(window, &CurrentImage); return 0;
    case ActionNone: return 0;
    case ActionDefault: break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// No exception may unwind into the window system's frames, which cannot
// pass it on: the program would end. The only ones raised here come from
// the standard library when a block cannot be had (a path being composed,
// say), so they are shown as the out-of-memory failure they are, and the
// message counts as handled.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return HandleMessage(window, message, wParam, lParam);
  } catch (...) {
    ShowOutOfMemory(IsWindow(window) ? window : nullptr);
    return 0;
  }
}

ATOM RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSA windowClass;
  std::memset(&windowClass, 0, sizeof windowClass);
  windowClass.style = kClassStyle;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, "FirstIco");
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszMenuName = "FirstMenu";
  windowClass.lpszClassName = kMainWindowClass;
  return RegisterClassA(&windowClass);
}

HWND CreateMainWindow(HINSTANCE instance) {
  return CreateWindowExA(0, kMainWindowClass, "Q4V Load", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                         nullptr, nullptr, instance, nullptr);
}

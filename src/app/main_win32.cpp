// q4vload.exe: registers the main window's class, creates the window and
// runs the message loop until the window is destroyed. Files named on the
// command line are shown as if they had been dropped on the window.
#include <windows.h>
#include <shellapi.h>

#include "app/main_window_win32.h"
#include "viewer/presentation.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  AppInstance = instance;
  if (previous == nullptr && RegisterMainWindowClass(instance) == 0) return 0;

  HWND window = CreateMainWindow(instance);
  if (window == nullptr) return 0;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  DragAcceptFiles(window, TRUE);
  SetClientSize(window, 640, 480);
  OpenFilesOnCommandLine(window, commandLine);

  // GetMessageA gives -1 only on a bad argument; stop then too rather
  // than spin.
  MSG message;
  message.wParam = 0;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

// The main window: its class, its window procedure and the Option menu's
// check marks. WinMain (main_win32.cpp) registers the class and creates the
// window through these; the in-process tests do the same.
#pragma once

#include <windows.h>

extern const char kMainWindowClass[];  // "Q4V Load", also the first title

// The instance handle given to WinMain, kept for creating the window.
extern HINSTANCE AppInstance;

// Registers the class "Q4V Load" on instance, whose resources hold the icon
// FirstIco and the menu FirstMenu. Returns the class atom, 0 on failure.
ATOM RegisterMainWindowClass(HINSTANCE instance);
// Creates the main window at 0,0, outer size 640 by 480; null on failure.
HWND CreateMainWindow(HINSTANCE instance);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues the files named on the command line (the arguments after the
// program's name) as one drop of those files in that order, and shows the
// last one. Nothing happens for a line that names no file.
void OpenFilesOnCommandLine(HWND window, const char* commandLine);

// Sets the check marks of the Option pop-up from Settings.
void UpdateOptionMenu(HWND window);

// What the main window does with each message, key and command, as pure
// decisions. main_window_win32.cpp carries them out with the window system;
// nothing here calls it, so the dispatch runs and is tested natively.
#pragma once

#include <cstdint>

#include "viewer/viewer_state.h"

// The messages and keys the window procedure looks at, by their Win32
// values (main_window_win32.cpp checks them against <windows.h>).
constexpr uint32_t kMsgCreate = 0x0001;         // WM_CREATE
constexpr uint32_t kMsgDestroy = 0x0002;        // WM_DESTROY
constexpr uint32_t kMsgPaint = 0x000F;          // WM_PAINT
constexpr uint32_t kMsgEraseBackground = 0x0014;  // WM_ERASEBKGND
constexpr uint32_t kMsgKeyDown = 0x0100;        // WM_KEYDOWN
constexpr uint32_t kMsgCommand = 0x0111;        // WM_COMMAND
constexpr uint32_t kMsgLeftButtonDown = 0x0201;   // WM_LBUTTONDOWN
constexpr uint32_t kMsgLeftButtonDouble = 0x0203;   // WM_LBUTTONDBLCLK
constexpr uint32_t kMsgRightButtonDown = 0x0204;  // WM_RBUTTONDOWN
constexpr uint32_t kMsgRightButtonDouble = 0x0206;  // WM_RBUTTONDBLCLK
constexpr uint32_t kMsgDropFiles = 0x0233;      // WM_DROPFILES

constexpr uintptr_t kKeyReturn = 0x0D;  // VK_RETURN
constexpr uintptr_t kKeySpace = 0x20;   // VK_SPACE
constexpr uintptr_t kKeyE = 0x45;
constexpr uintptr_t kKeyS = 0x53;

enum WindowAction : int {
  ActionDefault,          // DefWindowProcA and its result
  ActionCreate,           // check marks, zero the image record, then DefWindowProcA
  ActionDestroy,          // ReleaseAll, PostQuitMessage(0); result 0
  ActionPaint,            // PaintWindow when an image is loaded, else DefWindowProcA
  ActionNextImage,        // ShowNextImage(skipRest 0): left button, Space
  ActionNextFile,         // ShowNextImage(skipRest 1): right button, Enter
  ActionDropFiles,        // queue every dropped name, then ShowNextImage(1)
  ActionSendLeftButton,   // Space: WM_LBUTTONDOWN through SendMessageA
  ActionSendRightButton,  // Enter: WM_RBUTTONDOWN through SendMessageA
  ActionSendSave,         // S: WM_COMMAND IDM_SAVE through SendMessageA
  ActionSendQuickSave,    // E: WM_COMMAND IDM_QUICK_SAVE through SendMessageA
  ActionOpenFile,         // IDM_LOAD_FILE: the open dialog
  ActionQuit,             // IDM_QUIT: close the window as its close box does
  ActionToggleFollow,     // IDM_FOLLOW_IMAGE
  ActionSetScaleMode,     // IDM_SCALE_FIRST to IDM_SCALE_LAST
  ActionSave,             // IDM_SAVE: SaveImage
  ActionQuickSave,        // IDM_QUICK_SAVE: QuickSaveImage
  ActionNone,             // handled, nothing to do; result 0
};

// The action for a message. For WM_KEYDOWN wParam is the virtual-key code,
// for WM_COMMAND its low word is the command identifier; other messages
// ignore it.
WindowAction DecideMessage(uint32_t message, uintptr_t wParam);
// The action for a key (WM_KEYDOWN); Shift and Ctrl are not looked at.
WindowAction DecideKey(uintptr_t virtualKey);
// The action for a command identifier (WM_COMMAND).
WindowAction DecideCommand(unsigned identifier);

// The message and wParam that a key action sends to the window (lParam 0).
struct SentMessage {
  uint32_t message;
  uintptr_t wParam;
};
// For ActionSendLeftButton/RightButton/Save/QuickSave; {0, 0} otherwise.
SentMessage MessageForKeyAction(WindowAction action);

// The value followImage takes after IDM_FOLLOW_IMAGE: its lowest bit flipped.
int32_t ToggledFollowImage(int32_t followImage);
// The scaleMode of a command from IDM_SCALE_FIRST to IDM_SCALE_LAST: the
// identifier less IDM_SCALE_FIRST.
int32_t ScaleModeForCommand(unsigned identifier);
// Applies an option command (IDM_FOLLOW_IMAGE or a scale mode) to settings. Returns true when
// identifier was one; settings is unchanged otherwise.
bool ApplyOptionCommand(ViewSettings* settings, unsigned identifier);

// The check marks of the Option pop-up for settings.
struct OptionChecks {
  bool followImage;  // IDM_FOLLOW_IMAGE
  bool shrinkToFit;  // IDM_SHRINK_TO_FIT
  bool alwaysFit;    // IDM_ALWAYS_FIT
  bool noScaling;    // IDM_NO_SCALING
};
OptionChecks OptionMenuChecks(const ViewSettings& settings);

// Whether the common tail (FitWindowToImage, DrawImage) runs after action.
// showResult is what ShowNextImage returned for the buttons, a drop and the
// open command (0 when it was not called, as for a cancelled dialog);
// imageDepth is the ImageRecord's depth, 0 when no image is loaded.
bool RunsCommonTail(WindowAction action, int showResult, int32_t imageDepth);

// Whether WM_PAINT draws the image (else DefWindowProcA).
bool PaintsImage(int32_t imageDepth);

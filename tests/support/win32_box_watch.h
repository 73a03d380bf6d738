// Win32 tests only: watches the message boxes that the code under test
// shows on this thread, records what each one says and closes it, so that
// a test can run code that reports through MessageBoxA without anyone
// pressing OK.
//
//   BeginBoxWatch();
//   int result = LoadZbm(window, &record, path, 1);   // shows a box
//   std::vector<WatchedBox> boxes = EndBoxWatch();
//   ASSERT_EQ(boxes.size(), 1u);
//   EXPECT_EQ(boxes[0].caption, "Q4V Load");
//   EXPECT_EQ(boxes[0].text, "File Read Error");
//   EXPECT_TRUE(boxes[0].errorIcon);
//
// A thread CBT hook sees each box as it becomes active (HCBT_ACTIVATE),
// reads it and posts it IDOK (WM_CLOSE when it has no OK button), so the
// modal loop of MessageBoxA ends and the call returns IDOK. Texts are the
// ANSI bytes (code page 932 under the Japanese locale), exactly as the box
// holds them. Only boxes shown on the thread that called BeginBoxWatch are
// seen; watches do not nest. A dialog that holds anything but static texts,
// icons and buttons (a file dialog) is not a message box: it is neither
// recorded nor closed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct WatchedBox {
  std::string caption;
  std::string text;
  bool errorIcon = false;   // the hand/stop icon (MB_ICONERROR)
  bool okOnly = false;      // exactly one button, and it is OK
  HWND owner = nullptr;     // the box's owner window
  HWND window = nullptr;    // the box itself (gone once the box has closed)
};

// Installs the hook on the calling thread and forgets earlier boxes.
void BeginBoxWatch();
// Removes the hook and returns the boxes seen since BeginBoxWatch, in the
// order they appeared.
std::vector<WatchedBox> EndBoxWatch();
// The boxes seen so far, while the watch goes on.
const std::vector<WatchedBox>& WatchedBoxes();

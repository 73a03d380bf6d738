// The box watch that every Win32 test relies on to read and close message
// boxes: it must report what the box really shows, and tell the error icon
// from the others.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/win32_box_watch.h"

TEST(BoxWatch, ReadsCaptionTextIconAndClosesTheBox) {
  BeginBoxWatch();
  int result = MessageBoxA(nullptr, "内部エラーです", "Error!", MB_ICONERROR);
  std::vector<WatchedBox> boxes = EndBoxWatch();
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error!");
  EXPECT_EQ(boxes[0].text, "内部エラーです");
  EXPECT_TRUE(boxes[0].errorIcon);
  EXPECT_TRUE(boxes[0].okOnly);
}

TEST(BoxWatch, TellsOtherIconsAndButtonsApart) {
  struct Case {
    UINT style;
    bool errorIcon;
    bool okOnly;
  };
  const Case cases[] = {
      {MB_OK, false, true},
      {MB_OK | MB_ICONWARNING, false, true},
      {MB_OK | MB_ICONINFORMATION, false, true},
      {MB_OK | MB_ICONQUESTION, false, true},
      {MB_OKCANCEL | MB_ICONERROR, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    BeginBoxWatch();
    MessageBoxA(nullptr, "text", "caption", c.style);
    std::vector<WatchedBox> boxes = EndBoxWatch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].errorIcon, c.errorIcon);
    EXPECT_EQ(boxes[0].okOnly, c.okOnly);
  }
}

TEST(BoxWatch, KeepsEveryBoxInOrderWithItsOwner) {
  HWND owner = CreateWindowA("STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  BeginBoxWatch();
  MessageBoxA(owner, "first", "A", MB_ICONERROR);
  MessageBoxA(nullptr, "second", "B", MB_OK);
  std::vector<WatchedBox> boxes = EndBoxWatch();
  DestroyWindow(owner);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "first");
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[1].text, "second");
  EXPECT_EQ(boxes[1].owner, nullptr);
  // After the watch nothing is recorded any more.
  EXPECT_TRUE(WatchedBoxes().empty());
}

TEST(BoxWatch, ReadsALongTextWhole) {
  std::string text(1100, 'x');
  text += "末尾";
  BeginBoxWatch();
  MessageBoxA(nullptr, text.c_str(), "Q4V Load", MB_OK | MB_ICONERROR);
  std::vector<WatchedBox> boxes = EndBoxWatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
}

namespace {

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A modeless dialog holding a static text, an OK button and an edit
// control; shown, so that it becomes active.
HWND ShowDialogWithEdit() {
  alignas(4) WORD block[256] = {};
  WORD* p = block;
  auto put32 = [&p](DWORD v) {
    *p++ = LOWORD(v);
    *p++ = HIWORD(v);
  };
  auto align = [&p, &block] {
    if ((p - block) % 2) p++;
  };
  put32(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT);
  put32(0);
  *p++ = 3;  // items
  *p++ = 10, *p++ = 10, *p++ = 120, *p++ = 60;
  *p++ = 0;  // no menu
  *p++ = 0;  // standard class
  *p++ = 0;  // empty title
  *p++ = 9;  // font size, then face name
  for (const char* f = "MS Shell Dlg"; *f; f++) *p++ = static_cast<WORD>(*f);
  *p++ = 0;
  struct Item {
    DWORD style;
    WORD id;
    WORD atom;  // 0x80 button, 0x81 edit, 0x82 static
  };
  const Item items[] = {{WS_CHILD | WS_VISIBLE | SS_LEFT, 0xFFFF, 0x82},
                        {WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, IDOK, 0x80},
                        {WS_CHILD | WS_VISIBLE | ES_LEFT, 100, 0x81}};
  for (int i = 0; i < 3; i++) {
    align();
    put32(items[i].style);
    put32(0);
    *p++ = 5, *p++ = static_cast<WORD>(5 + 15 * i), *p++ = 60, *p++ = 12;
    *p++ = items[i].id;
    *p++ = 0xFFFF, *p++ = items[i].atom;
    *p++ = 'x', *p++ = 0;  // title
    *p++ = 0;              // no creation data
  }
  HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(block),
                                           nullptr, PlainDialogProc, 0);
  if (dialog != nullptr) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

void PumpFor(DWORD milliseconds) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

}  // namespace

// A dialog with more than texts and buttons (a file dialog, say) belongs to
// the test that shows it: not recorded, not closed.
TEST(BoxWatch, LeavesOtherDialogsAlone) {
  BeginBoxWatch();
  HWND dialog = ShowDialogWithEdit();
  ASSERT_NE(dialog, nullptr);
  PumpFor(300);
  EXPECT_TRUE(WatchedBoxes().empty());
  EXPECT_TRUE(IsWindow(dialog));
  DestroyWindow(dialog);
  EndBoxWatch();
}

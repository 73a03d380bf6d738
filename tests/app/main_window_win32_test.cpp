// The real main window, in process: its class, resources and window
// procedure as q4vload.exe has them, driven with the messages that the
// window system would send. Covers what another process cannot see: the
// menu's labels and check marks, the about box's template, and a drop
// through a WM_DROPFILES message carrying an HDROP built here.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "app/main_window_win32.h"
#include "image/image_record.h"
#include "viewer/viewer_state.h"
#include "base/text.h"
#include "export/save_image.h"
#include "support/bmp_builder.h"
#include "support/failing_new.h"
#include "support/test_files.h"
#include "support/win32_box_watch.h"
#include "support/win32_drop.h"
#include "support/zbm_files.h"
#include "viewer/file_queue.h"
#include "viewer/presentation.h"

namespace {

std::string Title(HWND w) {
  char text[2048];
  int n = GetWindowTextA(w, text, sizeof text);
  return std::string(text, n > 0 ? n : 0);
}

bool Checked(HWND w, UINT id) {
  HMENU options = GetSubMenu(GetMenu(w), OPTION_MENU_POSITION);
  return (GetMenuState(options, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// The four check marks as a string of 1s and 0s: 200, 205, 206, 207.
std::string Checks(HWND w) {
  std::string s;
  for (UINT id : {IDM_FOLLOW_IMAGE, IDM_SHRINK_TO_FIT, IDM_ALWAYS_FIT, IDM_NO_SCALING})
    s += Checked(w, id) ? '1' : '0';
  return s;
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppInstance = GetModuleHandleA(nullptr);
    ASSERT_NE(RegisterMainWindowClass(AppInstance), 0);
  }
  void SetUp() override {
    // What every start of the program finds.
    Settings = ViewSettings{0, ShrinkToFit};
    OpenPath[0] = '\0';
    SavePath[0] = '\0';
    window = CreateMainWindow(AppInstance);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    DragAcceptFiles(window, TRUE);
    SetClientSize(window, 640, 480);
    Pump();
  }
  void TearDown() override {
    if (IsWindow(window)) DestroyWindow(window);
    Pump();
  }
  HWND window = nullptr;
};

}  // namespace

TEST_F(MainWindow, StartsTitledBlackAt640By480WithOnlyShrinkChecked) {
  EXPECT_EQ(Title(window), "Q4V Load");
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  EXPECT_EQ(Checks(window), "0100");
  EXPECT_EQ(CurrentImage.depth, 0);
}

TEST_F(MainWindow, MenuBarHasTheLabelsAndIdentifiers) {
  HMENU bar = GetMenu(window);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 4);
  auto label = [](HMENU m, UINT position) {
    char text[256];
    int n = GetMenuStringA(m, position, text, sizeof text, MF_BYPOSITION);
    return std::string(text, n > 0 ? n : 0);
  };
  EXPECT_EQ(label(bar, 0), " File(&F)");
  EXPECT_EQ(label(bar, 1), " Option(&O)");
  EXPECT_EQ(label(bar, 2), "セーブ(&S)");
  EXPECT_EQ(label(bar, 3), "簡易セーブ(&E)");
  EXPECT_EQ(GetMenuItemID(bar, 2), static_cast<UINT>(IDM_SAVE));
  EXPECT_EQ(GetMenuItemID(bar, 3), static_cast<UINT>(IDM_QUICK_SAVE));

  struct Item {
    UINT id;  // 0: separator
    const char* label;
  };
  const Item file[] = {{IDM_LOAD_FILE, "Load File(&L)"}, {0, ""}, {IDM_QUIT, "Quit(&Q)"}};
  const Item option[] = {{IDM_FOLLOW_IMAGE, "画像と窓サイズを同期(&1)"},
                         {0, ""},
                         {IDM_SHRINK_TO_FIT, "大きければ縮小(&2)"},
                         {IDM_ALWAYS_FIT, "常に拡縮(&3)"},
                         {IDM_NO_SCALING, "無拡縮(&4)"}};
  auto expectItems = [&](HMENU m, const Item* items, int count) {
    ASSERT_EQ(GetMenuItemCount(m), count);
    for (int i = 0; i < count; ++i) {
      if (items[i].id == 0) {
        EXPECT_NE(GetMenuState(m, i, MF_BYPOSITION) & MF_SEPARATOR, 0u) << i;
        continue;
      }
      EXPECT_EQ(GetMenuItemID(m, i), items[i].id) << i;
      EXPECT_EQ(label(m, i), items[i].label) << i;
    }
  };
  expectItems(GetSubMenu(bar, 0), file, 3);
  expectItems(GetSubMenu(bar, 1), option, 5);
}

TEST_F(MainWindow, OptionCommandsMoveTheCheckMarksAndSettings) {
  struct Step {
    UINT command;
    const char* checks;
    int follow;
    int scale;
  };
  const Step steps[] = {
      {IDM_FOLLOW_IMAGE, "1100", 1, ShrinkToFit}, {IDM_ALWAYS_FIT, "1010", 1, AlwaysFit},
      {IDM_NO_SCALING, "1001", 1, NoScaling},     {IDM_FOLLOW_IMAGE, "0001", 0, NoScaling},
      {IDM_NO_SCALING, "0001", 0, NoScaling},     {IDM_SHRINK_TO_FIT, "0100", 0, ShrinkToFit},
  };
  RECT before;
  GetWindowRect(window, &before);
  for (const Step& s : steps) {
    SendMessageA(window, WM_COMMAND, s.command, 0);
    EXPECT_EQ(Checks(window), s.checks) << s.command;
    EXPECT_EQ(Settings.followImage, s.follow) << s.command;
    EXPECT_EQ(Settings.scaleMode, s.scale) << s.command;
  }
  // With no image the options change nothing else.
  RECT after;
  GetWindowRect(window, &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(Title(window), "Q4V Load");
}

TEST_F(MainWindow, DropOfSeveralFilesShowsTheLastNameFirstThenTheOthers) {
  std::string folder = MakeScratchFolder("drop");
  std::string a = WriteZbmFile(folder + "a.ZBM", SolidBmp24(40, 30, 0xFF0000));
  std::string b = WriteZbmFile(folder + "b.ZBM", SolidBmp24(50, 20, 0x00FF00));
  std::string c = WriteZbmFile(folder + "c.ZBM", SolidBmp24(30, 60, 0x0000FF));

  SendMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({a, b, c})), 0);
  EXPECT_EQ(Title(window), "(3):[1/1]|" + c);
  EXPECT_EQ(std::string(OpenPath), c);
  EXPECT_EQ(CurrentImage.width, 30);
  EXPECT_EQ(CurrentImage.height, 60);

  // The second press of a double click is not another step.
  SendMessageA(window, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(Title(window), "(3):[1/1]|" + c);

  SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Title(window), "(2):[1/1]|" + b);
  SendMessageA(window, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(Title(window), "(1):[1/1]|" + a);
  SendMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(Title(window), "No Data");
  // The image shown last stays.
  EXPECT_EQ(CurrentImage.width, 40);
}

// What Explorer passes for a double click, "Open with" or files dropped on
// the program's icon: quoted names, in the order given.
TEST_F(MainWindow, FilesOnTheCommandLineAreShownAsOneDropOfThem) {
  std::string folder = MakeScratchFolder("args");
  std::string spaced = folder + "two words\\";
  std::string japanese = folder + "表\\";  // 0x95 0x5C: its second byte is a backslash's
  ASSERT_TRUE(CreateDirectoryA(spaced.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(japanese.c_str(), nullptr));
  std::string a = WriteZbmFile(spaced + "a b.ZBM", SolidBmp24(40, 30, 0xFF0000));
  // A name with no extension that ends in that byte, right before the
  // closing quote.
  std::string b = WriteZbmFile(japanese + "表", SolidBmp24(50, 20, 0x00FF00));
  std::string c = WriteZbmFile(folder + "c.ZBM", SolidBmp24(30, 60, 0x0000FF));

  std::string line = "\"" + a + "\" \"" + b + "\"  " + c;
  OpenFilesOnCommandLine(window, line.c_str());
  EXPECT_EQ(Title(window), "(3):[1/1]|" + c);
  EXPECT_EQ(std::string(OpenPath), c);
  EXPECT_EQ(CurrentImage.width, 30);
  SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Title(window), "(2):[1/1]|" + b);
  EXPECT_EQ(CurrentImage.width, 50);
  SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Title(window), "(1):[1/1]|" + a);
  SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Title(window), "No Data");
}

TEST_F(MainWindow, ACommandLineWithoutNamesStartsAsUsual) {
  for (const char* line : {"", "   ", "\"\""}) {
    OpenFilesOnCommandLine(window, line);
    EXPECT_EQ(Title(window), "Q4V Load") << line;
    EXPECT_EQ(std::string(OpenPath), "") << line;
    EXPECT_EQ(CurrentImage.depth, 0) << line;
  }
}

TEST_F(MainWindow, FollowingTheImageResizesTheClientAreaAtOnce) {
  std::string folder = MakeScratchFolder("follow");
  std::string a = WriteZbmFile(folder + "wide.ZBM", SolidBmp24(300, 100, 0xC08040));
  SendMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({a})), 0);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 640);  // the option is off: the window keeps its size
  SendMessageA(window, WM_COMMAND, IDM_FOLLOW_IMAGE, 0);
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 100);
  // Off again: the size stays as it is.
  SendMessageA(window, WM_COMMAND, IDM_FOLLOW_IMAGE, 0);
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 100);
}

TEST_F(MainWindow, SaveKeysAndOtherKeysDoNothingWithoutAnImage) {
  for (WPARAM key : {WPARAM('S'), WPARAM('E'), WPARAM(VK_ESCAPE), WPARAM('Q')}) {
    EXPECT_EQ(SendMessageA(window, WM_KEYDOWN, key, 0), 0);
    EXPECT_EQ(Title(window), "Q4V Load") << key;
  }
  SendMessageA(window, WM_COMMAND, IDM_SAVE, 0);
  SendMessageA(window, WM_COMMAND, IDM_QUICK_SAVE, 0);
  EXPECT_EQ(Title(window), "Q4V Load");
  EXPECT_EQ(SavePath[0], '\0');
}

TEST_F(MainWindow, QuitClosesTheWindowAndEndsTheLoopWithCodeZero) {
  SendMessageA(window, WM_COMMAND, IDM_QUIT, 0);
  MSG m;
  int quit = -1;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  if (m.message == WM_QUIT) quit = static_cast<int>(m.wParam);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(quit, 0);
}

namespace {

HWND closedFromOutside = nullptr;

// Sees the load's message box become active and asks the main window to
// close, as another program does: the box's message loop handles it, and
// the window is destroyed under the load. IDOK follows, in case the box
// outlived its owner.
LRESULT CALLBACK CloseOwnerOfBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && closedFromOutside != nullptr) {
    HWND box = reinterpret_cast<HWND>(wParam);
    char className[16] = {};
    GetClassNameA(box, className, sizeof className);
    if (std::strcmp(className, "#32770") == 0 && GetWindow(box, GW_OWNER) == closedFromOutside) {
      PostMessageA(closedFromOutside, WM_CLOSE, 0, 0);
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      closedFromOutside = nullptr;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

TEST_F(MainWindow, ClosedFromOutsideWhileALoadsBoxIsUp) {
  std::string folder = MakeScratchFolder("close-in-box");
  std::string good = WriteZbmFile(folder + "good.ZBM", SolidBmp24(40, 30, 0x00FF00));
  std::string missing = folder + "missing.ZBM";

  closedFromOutside = window;
  HHOOK hook = SetWindowsHookExA(WH_CBT, CloseOwnerOfBox, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  // The missing file is the newest of the drop: its load shows the box.
  SendMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({good, missing})), 0);
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(closedFromOutside, nullptr) << "no box was shown";

  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(Queue.head, nullptr);
  EXPECT_EQ(Queue.count, 0);
  EXPECT_EQ(CurrentImage.depth, 0);
  // The program ends as after any close: the loop gets the quit code 0.
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 0u);
}

// An exception must not unwind out of the window procedure into the window
// system: the program would end there. A quick save whose output path
// cannot get its block (this program's operator new refuses it) shows the
// out-of-memory box, and the window goes on as before.
TEST_F(MainWindow, NoMemoryForTheSavePathIsShownAndTheWindowGoesOn) {
  std::string folder = MakeScratchFolder("no-memory");
  std::string source = WriteZbmFile(folder + "shown.ZBM", SolidBmp24(40, 30, 0x3060C0));
  // A save folder whose path alone needs a block above the limit below;
  // the box's own texts stay far under it.
  std::string saveFolder = folder + std::string(120, 's') + "\\";
  ASSERT_TRUE(CreateDirectoryA(saveFolder.c_str(), nullptr)) << saveFolder;
  const size_t kLimit = 150;
  ASSERT_GE(saveFolder.size(), kLimit);

  SendMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({source})), 0);
  ASSERT_EQ(Title(window), "(1):[1/1]|" + source);
  CopyText(SavePath, sizeof SavePath, (saveFolder + "earlier.BMP").c_str());

  BeginBoxWatch();
  FailAllocationsFrom(kLimit);
  LRESULT result = SendMessageA(window, WM_KEYDOWN, 'E', 0);
  long refused = RefusedAllocations();
  AllowAllocations();
  std::vector<WatchedBox> boxes = EndBoxWatch();

  EXPECT_GT(refused, 0);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Memory allocation Error Not Enough Memory");
  EXPECT_EQ(boxes[0].caption, "Q4V Load");
  EXPECT_TRUE(boxes[0].errorIcon);
  EXPECT_TRUE(boxes[0].okOnly);
  EXPECT_EQ(Title(window), "(1):[1/1]|" + source);
  EXPECT_EQ(GetFileAttributesA((saveFolder + "shown.BMP").c_str()), INVALID_FILE_ATTRIBUTES);

  // With memory back the same key saves.
  SendMessageA(window, WM_KEYDOWN, 'E', 0);
  EXPECT_EQ(Title(window), source + " is saved.");
  EXPECT_NE(GetFileAttributesA((saveFolder + "shown.BMP").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MainWindow, ResourcesHoldTheIconAndTheAboutBox) {
  HICON icon = LoadIconA(AppInstance, "FirstIco");
  ASSERT_NE(icon, nullptr);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP mask;
  GetObjectA(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, 32);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // The icon group names one 32 by 32 picture of 16 colours, 4 bits a pixel.
  HRSRC group = FindResourceA(AppInstance, "FirstIco", MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(AppInstance, group)));
  ASSERT_EQ(dir[4] | dir[5] << 8, 1);  // one entry
  EXPECT_EQ(dir[6], 32);
  EXPECT_EQ(dir[7], 32);
  EXPECT_EQ(dir[8], 16);
  EXPECT_EQ(dir[12] | dir[13] << 8, 4);

  HRSRC about = FindResourceA(AppInstance, "ABOUTBOX", MAKEINTRESOURCEA(5) /* RT_DIALOG */);
  ASSERT_NE(about, nullptr);
  const auto* t = static_cast<const BYTE*>(LockResource(LoadResource(AppInstance, about)));
  auto word = [&](size_t at) { return static_cast<int>(static_cast<short>(t[at] | t[at + 1] << 8)); };
  DWORD style = t[0] | t[1] << 8 | t[2] << 16 | static_cast<DWORD>(t[3]) << 24;
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
            static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
  EXPECT_EQ(word(8), 1);  // one control
  EXPECT_EQ(word(10), 22);
  EXPECT_EQ(word(12), 17);
  EXPECT_EQ(word(14), 144);
  EXPECT_EQ(word(16), 75);
  // Nothing opens it; made here, it shows its caption and its OK button.
  HWND box = CreateDialogParamA(AppInstance, "ABOUTBOX", window, nullptr, 0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Title(box), "このプログラムについて");
  HWND ok = GetDlgItem(box, IDOK);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(Title(ok), "了解");
  EXPECT_EQ(GetWindowLongA(ok, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
  RECT mapped{0, 0, 32, 14};  // the button's size in dialog units
  MapDialogRect(box, &mapped);
  RECT placed;
  GetWindowRect(ok, &placed);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.right - placed.left, mapped.right - mapped.left);
  EXPECT_EQ(placed.bottom - placed.top, mapped.bottom - mapped.top);
  DestroyWindow(box);
}

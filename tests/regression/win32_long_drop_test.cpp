// A dropped name longer than the 1040-byte path buffer, in the real main
// window: it is not cut into another name. The reader refuses the whole
// name, the title names it whole, and OpenPath keeps the last name that
// fitted (a cut name's folder would seed the next save elsewhere).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/main_window_win32.h"
#include "image/image_record.h"
#include "viewer/viewer_state.h"
#include "base/text.h"
#include "export/save_image.h"
#include "support/win32_box_watch.h"
#include "support/win32_drop.h"

namespace {


std::string Title(HWND window) {
  std::vector<char> text(4096);
  GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

TEST(LongDrop, NameLongerThanTheBufferIsNotCut) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  AppInstance = instance;
  RegisterMainWindowClass(instance);
  HWND window = CreateMainWindow(instance);
  ASSERT_NE(window, nullptr);

  const std::string before = "C:\\before\\a.zbm";
  CopyText(OpenPath, sizeof OpenPath, before.c_str());
  const std::string name = "C:\\drop\\" + std::string(1100, 'n') + ".zbm";

  BeginBoxWatch();
  SendMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({name})), 0);
  std::vector<WatchedBox> boxes = EndBoxWatch();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Q4V Load");
  EXPECT_EQ(boxes[0].text, "Error : path too long");
  EXPECT_EQ(Title(window), "Error|" + name);
  EXPECT_EQ(std::string(OpenPath), before);
  EXPECT_EQ(CurrentImage.depth, 0);
  DestroyWindow(window);
}

}  // namespace

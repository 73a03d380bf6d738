// ShowError through the real MessageBoxA: the text the box shows, its
// caption, icon, button and owner.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "gdi_check.h"
#include "base/error_report.h"
#include "support/win32_box_watch.h"

namespace {

struct ErrorCase {
  int code;
  const char* detail;  // may be null
  std::string text;
};

class ShowErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = MakeOwnerWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }

  // A failed ASSERT_EQ returns from this helper only, so the loops in the tests still go on to
  // their next case.
  void ExpectBox(const ErrorCase& c) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", detail "
                                    << (c.detail ? '"' + std::string(c.detail) + '"' : std::string("null")));
    // The watch must be running before ShowError is called: MessageBoxA blocks until its box is
    // closed, and the watch is what closes it.
    BeginBoxWatch();
    int result = ShowError(window_, c.code, c.detail);
    std::vector<WatchedBox> boxes = EndBoxWatch();
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, "Q4V Load");
    EXPECT_TRUE(boxes[0].errorIcon);
    EXPECT_TRUE(boxes[0].okOnly);
    EXPECT_EQ(boxes[0].owner, window_);
  }

  HWND window_ = nullptr;
};

// Codes -1, -2 and -4 join the detail with " : at ", code -5 with " : " alone. A null or empty
// detail drops the separator too, so "File Not Found" stands by itself.
TEST_F(ShowErrorTest, HeadsSeparatorsAndDetails) {
  const ErrorCase cases[] = {
      {-1, nullptr, "Memory allocation Error Not Enough Memory"},
      {-1, "x", "Memory allocation Error Not Enough Memory : at x"},
      {-2, "open read file [C:\\img\\a.ZBM]", "File Not Found : at open read file [C:\\img\\a.ZBM]"},
      {-2, nullptr, "File Not Found"},
      {-2, "", "File Not Found"},
      {-3, nullptr, "File Read Error"},
      {-4, "write file [C:\\out\\a.BMP]", "File Write Error : at write file [C:\\out\\a.BMP]"},
      {-5, "header ID error", "Error : header ID error"},
      {-5, "", "Error"},
      // A path in code page 932, whose second bytes include 0x5C.
      {-2, "open read file [C:\\表示\\ソース.ZBM]", "File Not Found : at open read file [C:\\表示\\ソース.ZBM]"},
  };
  for (const ErrorCase& c : cases) ExpectBox(c);
}

// The codes 0 and -6 lie just outside the known range -5 to -1; a detail given with them must not
// reach the box.
TEST_F(ShowErrorTest, UnknownCodesShowNoDetail) {
  const ErrorCase cases[] = {
      {0, "header ID error", "Unknown Type Error"},
      {1, nullptr, "Unknown Type Error"},
      {-6, "open read file [C:\\a.ZBM]", "Unknown Type Error"},
  };
  for (const ErrorCase& c : cases) ExpectBox(c);
}

// A detail carrying a path as long as the path buffers allow is shown
// whole, its last characters included.
TEST_F(ShowErrorTest, LongestPathDetailIsShownWhole) {
  // In code page 932 each folder name adds 9 bytes, so the first loop stops at 3 + 114 * 9 = 1029.
  // Six letters fill up to 1035, and the 4 bytes of the extension make 1039. Stopping the folders
  // at 1027 leaves room for the last one to overshoot by up to 8.
  std::string path = "C:\\";
  while (path.size() < 1039 - 12) path += "長い名前\\";
  while (path.size() < 1039 - 4) path += 'a';
  path += ".ZBM";
  ASSERT_EQ(path.size(), 1039u);
  std::string detail = "open write file [" + path + "]";
  // The case only borrows the characters of detail, which lives until the call returns.
  ExpectBox({-2, detail.c_str(), "File Not Found : at " + detail});
}

}  // namespace

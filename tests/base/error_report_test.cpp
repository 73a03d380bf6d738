// ShowError's text, caption and style, through the captured window services.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/error_report.h"
#include "support/captured_window_services.h"

namespace {

// The code picks the head and the separator: " : at " for -1 to -4, but " : " for -5. A null or
// empty detail leaves the head alone, without a separator. Codes outside -5 to -1 give the unknown
// text and drop the detail.
TEST(ErrorText, HeadsSeparatorsAndDetails) {
  struct Case {
    int code;
    const char* detail;
    const char* text;
  };
  const Case cases[] = {
      {-1, nullptr, "Memory allocation Error Not Enough Memory"},
      {-1, "x", "Memory allocation Error Not Enough Memory : at x"},
      {-2, "open read file [C:\\img\\a.ZBM]", "File Not Found : at open read file [C:\\img\\a.ZBM]"},
      {-2, nullptr, "File Not Found"},
      {-2, "", "File Not Found"},
      {-3, nullptr, "File Read Error"},
      {-3, "d", "File Read Error : at d"},
      {-4, "write file [C:\\out\\a.BMP]", "File Write Error : at write file [C:\\out\\a.BMP]"},
      {-5, "header ID error", "Error : header ID error"},
      {-5, "", "Error"},
      {0, "header ID error", "Unknown Type Error"},
      {1, nullptr, "Unknown Type Error"},
      {-6, "anything", "Unknown Type Error"},
      {INT_MIN, "anything", "Unknown Type Error"},
      {INT_MAX, nullptr, "Unknown Type Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeErrorText(c.code, c.detail), c.text) << c.code;
}

TEST(ErrorText, DetailWithAWholeLongestPathIsShownWhole) {
  // One less than kPathSize leaves room for the terminating zero, so this is the longest path such
  // a buffer can hold.
  std::string path(kPathSize - 1, 'p');
  path.replace(0, 3, "C:\\");
  path.back() = 'Z';
  // The formatted detail lands in the shared TitleText, which is then passed on as the detail, so
  // that buffer must hold the words and the whole path.
  FormatTitleText("open write file [%s]", path.c_str());
  std::string text = ComposeErrorText(OpenFailed, TitleText);
  EXPECT_EQ(text, "File Not Found : at open write file [" + path + "]");
  // Makes sure the case is long enough to matter: a 256-byte buffer on the way would have cut this
  // text.
  EXPECT_GT(text.size(), 256u);
}

TEST(ErrorBox, OwnedByTheWindowWithCaptionOkButtonAndErrorIcon) {
  HWND window = reinterpret_cast<HWND>(0x1234);
  for (int code : {-1, -2, -3, -4, -5, 0, 7}) {
    ClearCaptured();
    ShowError(window, code, "detail");
    ASSERT_EQ(CapturedBoxes.size(), 1u) << code;
    EXPECT_EQ(CapturedBoxes[0].owner, window);
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
    EXPECT_STREQ(kErrorCaption, "Q4V Load");
    EXPECT_EQ(CapturedBoxes[0].style, static_cast<unsigned>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(CapturedBoxes[0].text, ComposeErrorText(code, "detail"));
  }
  // Each pass clears the list first, so the box left here is from the last code, 7.
  EXPECT_EQ(CapturedBoxes[0].text, "Unknown Type Error");
}

TEST(ErrorBox, ReportFormatsItsDetailIntoTitleTextCutToFit) {
  HWND window = reinterpret_cast<HWND>(0x1234);
  ClearCaptured();
  ReportError(window, WriteFailed, "write file [%s] %d%c", "C:\\out\\a.BMP", 42, '!');
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(std::string(TitleText), "write file [C:\\out\\a.BMP] 42!");
  EXPECT_EQ(CapturedBoxes[0].text, "File Write Error : at write file [C:\\out\\a.BMP] 42!");
  EXPECT_EQ(CapturedBoxes[0].owner, window);
  EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");

  // A detail longer than TitleText is cut at its end, never written past it.
  std::string longer(kTitleTextSize + 100, 'q');
  ClearCaptured();
  ReportError(window, GeneralError, "[%s]", longer.c_str());
  // TitleText keeps kTitleTextSize - 1 characters and a terminating zero. The opening bracket
  // takes one of them, which leaves kTitleTextSize - 2 for the q's, and the closing bracket is
  // lost with the surplus.
  std::string kept = "[" + std::string(kTitleTextSize - 2, 'q');
  EXPECT_EQ(std::string(TitleText), kept);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "Error : " + kept);
}

}  // namespace

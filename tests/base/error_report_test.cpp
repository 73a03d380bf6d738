// ShowError's text, caption and style, through the captured window services;
// the reporters that are no window: a message buffer, a function of the
// caller's.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_report.h"
#include "support/captured_window_services.h"

namespace {

// Checks the text that an error code and a detail make, on each route it can leave by: a returned
// string, a captured message box, a callback and a caller's character buffer. ComposeErrorText is
// held to literal strings first, and a later box test uses it as its expected value. The captured
// boxes, TitleText and received outlive a single test, so a test clears the list it reads before
// it reports.
TEST(ErrorText, HeadsSeparatorsAndDetails) {
  struct Case {
    int code;
    const char* detail;
    const char* text;
  };
  // Codes -1 to -4 join the detail with " : at ", while -5 uses " : " alone. A null or empty
  // detail leaves the bare head, without a separator. A code outside -5 to -1 gives the unknown
  // text and drops its detail.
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
  // With its ending zero this path fills exactly kPathSize bytes.
  std::string path(kPathSize - 1, 'p');
  path.replace(0, 3, "C:\\");
  path.back() = 'Z';
  // The detail passes through TitleText first, so a TitleText too small for it would lose the
  // closing bracket and fail the comparison below.
  FormatTitleText("open write file [%s]", path.c_str());
  std::string text = ComposeErrorText(OpenFailed, TitleText);
  EXPECT_EQ(text, "File Not Found : at open write file [" + path + "]");
  // Guards the test itself: the text must be long enough to show that nothing cuts it at 256
  // characters.
  EXPECT_GT(text.size(), 256u);
}

TEST(ErrorBox, OwnedByTheWindowWithCaptionOkButtonAndErrorIcon) {
  // A made-up handle: it is only compared with the recorded owner.
  HWND window = reinterpret_cast<HWND>(0x1234);
  // 0 and 7 have no head of their own, yet must get the same caption and style as the known codes.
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
  // The list is cleared on every pass, so what remains is the box of the last code, 7.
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
  // The bracket and kTitleTextSize - 2 letters make kTitleTextSize - 1 characters, which leaves
  // one byte for the ending zero. The closing bracket is among what is cut.
  std::string kept = "[" + std::string(kTitleTextSize - 2, 'q');
  EXPECT_EQ(std::string(TitleText), kept);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "Error : " + kept);
}

// What a reporter that is no window is handed, as the converter's and the
// loaders' get it.
struct Received {
  std::string text, caption, reason;
  unsigned style;
};
// Filled by Receive in the order of the reports, so tests can match entries by index.
std::vector<Received> received;

// Joins the words and copies everything into strings, so the tests can compare after the reporting
// call has returned. A null reason is stored as an empty string, because a std::string cannot be
// built from null.
void Receive(const Reporter&, const Report& report) {
  const ReportWords words = WordsOf(report);
  received.push_back({std::string(words.head) + words.separator + words.detail, CaptionOf(report),
                      report.reason != nullptr ? report.reason : "", StyleOf(report)});
}

// The words a reporter is handed make the text ShowError shows, under the
// caption and the box style of the viewer's, for every kind of report.
TEST(Reporters, AFunctionGetsTheViewersTextCaptionAndStyle) {
  const Reporter to(Receive, nullptr);
  received.clear();
  ReportStatus(to, ReadFailed);
  // The reason travels beside the text: it must arrive in its own field and not in the joined
  // words.
  ReportStatus(to, OpenFailed, "open read file [a.zbm]", "a FIFO, not a regular file");
  ReportStatus(to, 0, "header ID error");
  // This call takes no code: its text arrives without a head or separator, under the caption
  // "Error!".
  ReportSurfaceError(to, "Not support file (in ZBmake2)");
  ReportError(to, WriteFailed, "write file [%s] %d", "b.BMP", 7);
  // MB_OK is 0, so this equals the plain MB_ICONERROR in the table; the caption is what sets the
  // surface error apart.
  const unsigned box = MB_OK | MB_ICONERROR;
  // Stops here on a wrong count, since the loop below indexes expected by the size of received.
  ASSERT_EQ(received.size(), 5u);
  const Received expected[] = {
      {"File Read Error", "Q4V Load", "", box},
      {"File Not Found : at open read file [a.zbm]", "Q4V Load", "a FIFO, not a regular file", box},
      {"Unknown Type Error", "Q4V Load", "", box},
      {"Not support file (in ZBmake2)", "Error!", "", MB_ICONERROR},
      {"File Write Error : at write file [b.BMP] 7", "Q4V Load", "", box},
  };
  for (size_t i = 0; i < received.size(); i++) {
    EXPECT_EQ(received[i].text, expected[i].text) << i;
    EXPECT_EQ(received[i].caption, expected[i].caption) << i;
    EXPECT_EQ(received[i].reason, expected[i].reason) << i;
    EXPECT_EQ(received[i].style, expected[i].style) << i;
  }
}

// TitleText is the viewer's: only its window puts a report's detail there.
// A detail longer than TitleText reaches any other reporter whole.
TEST(Reporters, OnlyTheWindowWritesTitleTextAndCutsTheDetail) {
  const std::string longer = "[" + std::string(kTitleTextSize + 100, 'q') + "]";
  // A known text is put in first, so that any write by the two reports below would show.
  CopyText(TitleText, sizeof TitleText, "(1):[1/1]|shown.zbm");
  received.clear();
  ReportError(Reporter(Receive, nullptr), GeneralError, "%s", longer.c_str());
  ReportStatus(Reporter(Receive, nullptr), GeneralError, "path too long");
  EXPECT_STREQ(TitleText, "(1):[1/1]|shown.zbm");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].text, "Error : " + longer);

  ClearCaptured();
  HWND window = reinterpret_cast<HWND>(0x1234);
  // Given a window in the reporter's place, the same call shows a box and leaves its detail in
  // TitleText.
  ReportStatus(window, GeneralError, "path too long");
  EXPECT_STREQ(TitleText, "path too long");
  ReportSurfaceError(window, "Image size Error (in ZBmake2)");
  EXPECT_STREQ(TitleText, "path too long") << "ZBmake2's own reports leave it";
  ASSERT_EQ(CapturedBoxes.size(), 2u);
  EXPECT_EQ(CapturedBoxes[0].text, "Error : path too long");
  EXPECT_EQ(CapturedBoxes[1].text, "Image size Error (in ZBmake2)");
  EXPECT_EQ(CapturedBoxes[1].caption, "Error!");
  EXPECT_EQ(CapturedBoxes[1].style, static_cast<unsigned>(MB_ICONERROR));
  EXPECT_EQ(CapturedBoxes[1].owner, window);
}

// The loaders' message buffer: the first report's text, cut to the
// buffer's size and always ended; its code; later reports only counted.
TEST(Reporters, MessageBufferKeepsTheFirstReportCutToFit) {
  struct Case {
    const char* name;
    // Counts the ending zero: 12 keeps the 11 characters "Error : hea", 8 keeps "File No", and 1
    // has room for the zero alone.
    size_t capacity;
    int code;
    const char* detail;
    // Chooses ReportSurfaceError, which has no code to pass, so 0 is expected in the message.
    bool ownText;
    const char* kept;
  };
  const Case cases[] = {
      {"whole", 64, GeneralError, "header ID error", false, "Error : header ID error"},
      {"cut in the detail", 12, GeneralError, "header ID error", false, "Error : hea"},
      {"cut in the separator", 8, OpenFailed, "open read file [x]", false, "File No"},
      {"one byte", 1, NoMemory, nullptr, false, ""},
      {"head alone", 64, NoMemory, nullptr, false, "Memory allocation Error Not Enough Memory"},
      {"ZBmake2's own", 64, 0, "Headder Error (in ZBmake2)", true, "Headder Error (in ZBmake2)"},
  };
  for (const Case& c : cases) {
    char buffer[80];
    // The fill makes a missing ending zero or a write past the capacity visible. The array is
    // larger than the largest capacity, 64, so buffer[c.capacity] is always inside it.
    memset(buffer, 'x', sizeof buffer);
    MessageReport message = {buffer, c.capacity, 0, 0};
    const Reporter to = MessageReporter(&message);
    if (c.ownText)
      ReportSurfaceError(to, c.detail);
    else
      ReportStatus(to, c.code, c.detail);
    // A second report with another text and, in these cases, another code: only the count may
    // change.
    ReportStatus(to, ReadFailed);
    EXPECT_STREQ(buffer, c.kept) << c.name;
    EXPECT_EQ(buffer[c.capacity], 'x') << c.name << ": nothing past the buffer";
    EXPECT_EQ(message.reports, 2) << c.name;
    EXPECT_EQ(message.code, c.ownText ? 0 : c.code) << c.name;
  }
  // No buffer: the reports are only counted.
  MessageReport none = {nullptr, 0, 0, 0};
  ReportStatus(MessageReporter(&none), NoMemory);
  EXPECT_EQ(none.reports, 1);
  // The first report's code is kept even when there is no buffer for its text.
  EXPECT_EQ(none.code, NoMemory);
}

}  // namespace

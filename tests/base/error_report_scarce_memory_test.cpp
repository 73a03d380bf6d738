// ShowError when the heap is exhausted: the std::string that holds the
// text cannot get its block, and the out-of-memory box is shown instead,
// through a path that allocates nothing. This program has its own operator
// new (failing_new.cpp) and window services that keep the box in a fixed
// buffer, so that recording it needs no memory either.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "base/error_report.h"
#include "base/text.h"
#include "base/window_services.h"
#include "support/failing_new.h"

namespace {

struct Box {
  int shown = 0;
  HWND owner = nullptr;
  char text[2048] = "";
  char caption[64] = "";
  unsigned style = 0;
} LastBox;

}  // namespace

int ShowMessageBox(HWND owner, const char* text, const char* caption, unsigned style) {
  LastBox.shown++;
  LastBox.owner = owner;
  CopyText(LastBox.text, sizeof LastBox.text, text);
  CopyText(LastBox.caption, sizeof LastBox.caption, caption);
  LastBox.style = style;
  return 1;  // IDOK
}

void SetWindowTitle(HWND, const char*) {}

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x1234);
const std::string kLongPath = "/img/" + std::string(1030, 'p') + ".ZBM";

struct ScarceCase {
  const char* what;
  int code;
  std::string detail;
  long succeeding;  // allocations that go through before the rest fail
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const ScarceCase& c) { return out << c.what; }

class ScarceMemory : public ::testing::TestWithParam<ScarceCase> {};

TEST_P(ScarceMemory, ShowsOneBoxAndReturnsNormally) {
  const ScarceCase& c = GetParam();
  LastBox = Box();
  FailAllocationsAfter(c.succeeding);
  int result = ShowError(kWindow, c.code, c.detail.c_str());
  long refused = RefusedAllocations();
  AllowAllocations();

  EXPECT_GT(refused, 0) << "no allocation was made to fail";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(LastBox.shown, 1);
  EXPECT_EQ(LastBox.text, c.text);
  EXPECT_STREQ(LastBox.caption, "Q4V Load");
  EXPECT_EQ(LastBox.style, static_cast<unsigned>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(LastBox.owner, kWindow);
}

const std::string kNoMemory = "Memory allocation Error Not Enough Memory";

const ScarceCase kCases[] = {
    // The head is copied into the string first.
    {"no memory for the head", OpenFailed, "open read file [" + kLongPath + "]", 0, kNoMemory},
    // The head fits; the separator and the path make it grow.
    {"no memory to append a path", OpenFailed, "open read file [" + kLongPath + "]", 1, kNoMemory},
    {"no memory, short detail", GeneralError, "header ID error", 0, kNoMemory},
    {"no memory, no detail", NoMemory, "", 0, kNoMemory},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScarceMemory, ::testing::ValuesIn(kCases));

// With memory to spare the same calls show their own texts: the failures
// above come from the refused allocations alone.
TEST(EnoughMemory, TheSameCallsShowTheirOwnTexts) {
  LastBox = Box();
  FailAllocationsAfter(1000);
  ShowError(kWindow, OpenFailed, ("open read file [" + kLongPath + "]").c_str());
  long refused = RefusedAllocations();
  AllowAllocations();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(LastBox.text, "File Not Found : at open read file [" + kLongPath + "]");
}

}  // namespace

/*
 * Checks that the shared TitleText holds a message around a longest path uncut, and that CopyText
 * cuts to fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text.h"

TEST(SharedText, FormatTitleTextKeepsAWholeLongestPath) {
  std::string path(kPathSize - 1, 'p');
  FormatTitleText("open write file [%s]", path.c_str());
  EXPECT_EQ(std::string(TitleText), "open write file [" + path + "]");
}

TEST(SharedText, CopyTextCutsAndTerminates) {
  char small[4];
  // Four bytes hold three characters and the terminator.
  CopyText(small, sizeof small, "abcdef");
  EXPECT_STREQ(small, "abc");
  CopyText(small, sizeof small, "");
  EXPECT_STREQ(small, "");
}

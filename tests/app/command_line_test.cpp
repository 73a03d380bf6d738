#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

struct LineCase {
  const char* line;
  Names names;
};

// The C runtime's rules, the same in every code page.
TEST(CommandLine, SplitsAsTheRuntimeDoes) {
  const LineCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a.ZBM", {"a.ZBM"}},
      {"  a.ZBM\tb.ZBM  ", {"a.ZBM", "b.ZBM"}},
      // Explorer quotes every name: spaces stay inside.
      {"\"C:\\My Pictures\\cat.ZBM\"", {"C:\\My Pictures\\cat.ZBM"}},
      {"\"C:\\a b\\1.ZBM\" \"C:\\a b\\2.ZBM\" C:\\c\\3.ZBM",
       {"C:\\a b\\1.ZBM", "C:\\a b\\2.ZBM", "C:\\c\\3.ZBM"}},
      // Quotes may open and close inside one argument.
      {"C:\\dir\"\\a b\".ZBM", {"C:\\dir\\a b.ZBM"}},
      // Backslashes are literal unless a quote follows them.
      {"\\\\server\\share\\x.ZBM", {"\\\\server\\share\\x.ZBM"}},
      {"a\\\\\"b c\"", {"a\\b c"}},   // 2 backslashes, then quoting opens
      {"a\\\"b c", {"a\"b", "c"}},     // 1 backslash: a literal quote
      {"a\\\\\\\"b", {"a\\\"b"}},      // 3 backslashes: one, and a literal quote
      // "" inside quotes is a quote; an empty argument names no file.
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"\" x.ZBM \"\"", {"x.ZBM"}},
      // An unclosed quote runs to the end of the line.
      {"\"C:\\a b\\c.ZBM", {"C:\\a b\\c.ZBM"}},
  };
  for (const CodePageRule* rule : {&Cp932Rule(), &Utf8Rule()}) {
    for (const LineCase& c : cases) EXPECT_EQ(SplitCommandLine(*rule, c.line), c.names) << "[" << c.line << "]";
  }
  EXPECT_EQ(SplitCommandLine(Utf8Rule(), nullptr), Names{});
}

// In code page 932 the second byte of 表 (0x95 0x5C) and of ソ (0x83 0x5C)
// is the value of a backslash. Read as single bytes, "...表" followed by the
// closing quote would be an escaped quote, and the name would swallow the
// rest of the line.
TEST(CommandLine, SecondBytesOfShiftJisAreNeverBackslashes) {
  const LineCase cases[] = {
      {"\"C:\\\x95\x5C\" b.ZBM", {"C:\\\x95\x5C", "b.ZBM"}},
      {"\"C:\\\x95\x5C\\\x83\x5C.ZBM\"", {"C:\\\x95\x5C\\\x83\x5C.ZBM"}},
      {"C:\\\x95\x5C\\a.ZBM C:\\\x83\x5C\x83\x5C", {"C:\\\x95\x5C\\a.ZBM", "C:\\\x83\x5C\x83\x5C"}},
      // A real backslash right after a double-byte character still counts.
      {"\"C:\\\x95\x5C\\\"\" x", {"C:\\\x95\x5C\"", "x"}},
  };
  for (const LineCase& c : cases) EXPECT_EQ(SplitCommandLine(Cp932Rule(), c.line), c.names) << c.line;

  // The same bytes read as single bytes show what the rule prevents.
  EXPECT_NE(SplitCommandLine(Utf8Rule(), cases[0].line), cases[0].names);
}

}  // namespace

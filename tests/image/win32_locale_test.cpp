/*
 * Checks that the process's ANSI code page is 932 and that narrow literals hold bytes in that
 * encoding.
 */
#include <windows.h>

#include <gtest/gtest.h>

TEST(Win32Locale, AnsiCodePageIsShiftJis) {
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_TRUE(IsDBCSLeadByte(0x95));
  EXPECT_FALSE(IsDBCSLeadByte('A'));
}

TEST(Win32Locale, JapaneseLiteralsAreCompiledToCp932) {
  // "了解" in Shift-JIS is 97 B9 89 F0.
  const char text[] = "了解";
  // Two 2-byte characters plus the NUL; ASSERT stops before a shorter array is indexed.
  ASSERT_EQ(sizeof text, 5u);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 0x97);
  EXPECT_EQ(static_cast<unsigned char>(text[1]), 0xB9);
  EXPECT_EQ(static_cast<unsigned char>(text[2]), 0x89);
  EXPECT_EQ(static_cast<unsigned char>(text[3]), 0xF0);
}

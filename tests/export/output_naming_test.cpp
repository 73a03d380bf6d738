// Paths taken apart and output names made, in code page 932 and in UTF-8,
// under Windows syntax and under POSIX syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/output_naming.h"

namespace {

struct Pieces {
  std::string drive, folder, name, extension;
  bool operator==(const Pieces& o) const {
    return drive == o.drive && folder == o.folder && name == o.name && extension == o.extension;
  }
};

std::ostream& operator<<(std::ostream& os, const Pieces& p) {
  return os << "[" << p.drive << "][" << p.folder << "][" << p.name << "][" << p.extension << "]";
}

// Windows syntax in code page 932 or read byte by byte as UTF-8, and the
// POSIX syntax of the portable build.
const PathRule kWindows932 = {Cp932Rule(), true};
const PathRule kWindowsUtf8 = {Utf8Rule(), true};
const PathRule kPosix = {Utf8Rule(), false};

Pieces Split(const PathRule& rule, const std::string& path) {
  char drive[kPathPieceSize], folder[kPathPieceSize], name[kPathPieceSize], extension[kPathPieceSize];
  SplitPathIn(rule, path.c_str(), drive, folder, name, extension);
  return {drive, folder, name, extension};
}

std::string Output(const std::string& out, const std::string& source, int32_t count, int32_t index,
                   const char* extension = ".BMP") {
  char buffer[kPathSize];
  CopyText(buffer, sizeof buffer, out.c_str());
  MakeOutputPath(buffer, source.c_str(), extension, count, index);
  return buffer;
}

// The same under a rule of its own, uncut.
std::string OutputIn(const PathRule& rule, const std::string& out, const std::string& source, int32_t count,
                     int32_t index, const char* extension = ".BMP") {
  return ComposeOutputPathIn(rule, out.c_str(), source.c_str(), extension, count, index);
}

// "表" in code page 932: its second byte is a backslash.
const std::string kHyou = "\x95\x5C";

// Each path with its pieces under Windows syntax (in either code page)
// and under POSIX syntax, where a backslash and a colon are bytes of a
// name: back\slash.ZBM is one name, not slash.ZBM in a folder back.
TEST(SplitPath, PiecesOfPlainPathsInEitherSyntax) {
  struct Case {
    std::string path;
    Pieces windows, posix;
  };
  const std::vector<Case> cases = {
      {"C:\\in\\cat.ZBM", {"C:", "\\in\\", "cat", ".ZBM"}, {"", "", "C:\\in\\cat", ".ZBM"}},
      {"C:cat.ZBM", {"C:", "", "cat", ".ZBM"}, {"", "", "C:cat", ".ZBM"}},
      {"c:colon.ZBM", {"c:", "", "colon", ".ZBM"}, {"", "", "c:colon", ".ZBM"}},
      {"back\\slash.ZBM", {"", "back\\", "slash", ".ZBM"}, {"", "", "back\\slash", ".ZBM"}},
      {"in/back\\slash.ZBM", {"", "in/back\\", "slash", ".ZBM"}, {"", "in/", "back\\slash", ".ZBM"}},
      {"x.d\\cat", {"", "x.d\\", "cat", ""}, {"", "", "x", ".d\\cat"}},
      {"cat.ZBM", {"", "", "cat", ".ZBM"}, {"", "", "cat", ".ZBM"}},
      {"cat", {"", "", "cat", ""}, {"", "", "cat", ""}},
      {"a.b.ZBM", {"", "", "a.b", ".ZBM"}, {"", "", "a.b", ".ZBM"}},
      {"a..b...ZBM", {"", "", "a..b..", ".ZBM"}, {"", "", "a..b..", ".ZBM"}},
      {"C:\\my.dir\\cat", {"C:", "\\my.dir\\", "cat", ""}, {"", "", "C:\\my", ".dir\\cat"}},
      {"/home/u/x.y/pic.zbm", {"", "/home/u/x.y/", "pic", ".zbm"}, {"", "/home/u/x.y/", "pic", ".zbm"}},
      {"D:/out\\sub/f.bmp", {"D:", "/out\\sub/", "f", ".bmp"}, {"", "D:/out\\sub/", "f", ".bmp"}},
      {"\\\\server\\share\\f", {"", "\\\\server\\share\\", "f", ""}, {"", "", "\\\\server\\share\\f", ""}},
      {"dir\\", {"", "dir\\", "", ""}, {"", "", "dir\\", ""}},
      {"dir/", {"", "dir/", "", ""}, {"", "dir/", "", ""}},
      {".hidden", {"", "", "", ".hidden"}, {"", "", "", ".hidden"}},
      {"name.", {"", "", "name", "."}, {"", "", "name", "."}},
      {"d/name..", {"", "d/", "name.", "."}, {"", "d/", "name.", "."}},
      {":", {"", "", ":", ""}, {"", "", ":", ""}},
      {"", {"", "", "", ""}, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(kWindows932, c.path), c.windows) << c.path << " (windows, cp932)";
    EXPECT_EQ(Split(kWindowsUtf8, c.path), c.windows) << c.path << " (windows, utf-8)";
    EXPECT_EQ(Split(kPosix, c.path), c.posix) << c.path << " (posix)";
  }
}

TEST(SplitPath, SecondByteOfADoubleByteCharacterIsNoSeparator) {
  // C:\表\cat.ZBM, and 表 as the last character of a name.
  EXPECT_EQ(Split(kWindows932, "C:\\" + kHyou + "\\cat.ZBM"), (Pieces{"C:", "\\" + kHyou + "\\", "cat", ".ZBM"}));
  EXPECT_EQ(Split(kWindows932, "C:\\in\\" + kHyou), (Pieces{"C:", "\\in\\", kHyou, ""}));
  EXPECT_EQ(Split(kWindows932, kHyou + "\\x"), (Pieces{"", kHyou + "\\", "x", ""}));
  // Read byte by byte, the same path would split inside the character.
  EXPECT_EQ(Split(kWindowsUtf8, "C:\\in\\" + kHyou), (Pieces{"C:", "\\in\\\x95\\", "", ""}));
  // A double-byte character whose second byte is a dot (0x2E is no trail
  // byte of 932, but the rule takes whatever follows a lead byte).
  EXPECT_EQ(Split(kWindows932, "a\x81.b"), (Pieces{"", "", "a\x81.b", ""}));
  // A lead byte at the very end does not run over the terminator.
  EXPECT_EQ(Split(kWindows932, "dir\\a\x95"), (Pieces{"", "dir\\", "a\x95", ""}));
  // A lead byte first: the drive is the first two characters.
  EXPECT_EQ(Split(kWindows932, kHyou + ":x"), (Pieces{kHyou + ":", "", "x", ""}));
}

TEST(SplitPath, EndingSeparatorIsACharacterOfItsOwn) {
  EXPECT_FALSE(EndsWithSeparatorIn(kWindows932, ("C:\\in\\" + kHyou).c_str()));
  EXPECT_TRUE(EndsWithSeparatorIn(kWindows932, ("C:\\in\\" + kHyou + "\\").c_str()));
  EXPECT_TRUE(EndsWithSeparatorIn(kWindowsUtf8, ("C:\\in\\" + kHyou).c_str())) << "read byte by byte";
  EXPECT_TRUE(EndsWithSeparatorIn(kWindows932, "/a/"));
  EXPECT_FALSE(EndsWithSeparatorIn(kWindows932, "/a"));
  EXPECT_FALSE(EndsWithSeparatorIn(kWindows932, ""));
  EXPECT_TRUE(EndsWithSeparatorIn(kWindows932, "dir\\"));
  EXPECT_FALSE(EndsWithSeparatorIn(kPosix, "dir\\")) << "a name ending in a backslash";
  EXPECT_TRUE(EndsWithSeparatorIn(kPosix, "dir\\/"));
}

TEST(SplitPath, Utf8CharactersStayWholeAndHoldNoSeparator) {
  const std::string folder = "/tmp/\xE8\xA1\xA8/";  // 表 in UTF-8
  for (const PathRule* rule : {&kWindowsUtf8, &kPosix}) {
    EXPECT_EQ(Split(*rule, folder + "cat.zbm"), (Pieces{"", folder, "cat", ".zbm"}));
    // A broken sequence: the lead byte alone, the next byte a separator.
    EXPECT_EQ(Split(*rule, "a\xE8/b"), (Pieces{"", "a\xE8/", "b", ""}));
  }
}

TEST(SplitPath, LongPiecesAreCutTo259BytesAtACharacterBoundary) {
  std::string longName(300, 'n');
  Pieces p = Split(kWindows932, "C:\\d\\" + longName + ".ext");
  EXPECT_EQ(p.name, std::string(259, 'n'));
  EXPECT_EQ(p.extension, ".ext");
  // 129 double-byte characters after one single byte: 259 bytes exactly;
  // one byte more would split the 130th.
  std::string wide = "x";
  for (int i = 0; i < 130; i++) wide += kHyou;
  p = Split(kWindows932, wide);
  EXPECT_EQ(p.name.size(), 259u);
  wide = "";
  for (int i = 0; i < 130; i++) wide += kHyou;
  p = Split(kWindows932, wide);
  EXPECT_EQ(p.name.size(), 258u) << "not cut inside a character";
  std::string longFolder = "\\" + std::string(400, 'f') + "\\";
  p = Split(kWindows932, longFolder + "cat.ZBM");
  EXPECT_EQ(p.folder.size(), 259u);
  EXPECT_EQ(p.name, "cat");
}

TEST(SplitPath, SystemRuleOfThePortableBuildIsPosixInUtf8) {
  char drive[kPathPieceSize], folder[kPathPieceSize], name[kPathPieceSize], extension[kPathPieceSize];
  for (const std::string path : {"/a/b\xC3\xA9/c.d", "c:/x\\y.zbm", "in/back\\slash.ZBM"}) {
    SplitPath(path.c_str(), drive, folder, name, extension);
    EXPECT_EQ(Split(kPosix, path), (Pieces{drive, folder, name, extension})) << path;
  }
  SplitPath("/a/b\xC3\xA9/c.d", drive, folder, name, extension);
  EXPECT_EQ(std::string(folder), "/a/b\xC3\xA9/");
  EXPECT_FALSE(SystemPathRule().windowsSyntax);
  EXPECT_EQ(FolderPartLength("c:x\\y"), 0u);
  EXPECT_EQ(FolderPartLength("o/c:x\\y"), 2u);
  EXPECT_FALSE(EndsWithSeparator("dir\\"));
}

TEST(MakeOutputPath, EndingsByImageCount) {
  struct Case {
    int32_t count, index;
    const char* result;
  };
  const std::vector<Case> cases = {
      {1, 1, "D:\\out\\cat.BMP"},     {1, 5, "D:\\out\\cat.BMP"},     {5, 3, "D:\\out\\cat_3.BMP"},
      {9, 9, "D:\\out\\cat_9.BMP"},   {2, 12, "D:\\out\\cat_12.BMP"}, {0, 2, "D:\\out\\cat_2.BMP"},
      {-3, 4, "D:\\out\\cat_4.BMP"},  {10, 3, "D:\\out\\cat_03.BMP"}, {12, 3, "D:\\out\\cat_03.BMP"},
      {99, 99, "D:\\out\\cat_99.BMP"}, {50, 123, "D:\\out\\cat_123.BMP"}, {100, 7, "D:\\out\\cat_007.BMP"},
      {999, 45, "D:\\out\\cat_045.BMP"}, {1000, 7, "D:\\out\\cat_7.BMP"}, {123456, 42, "D:\\out\\cat_42.BMP"},
      {12, -1, "D:\\out\\cat_-1.BMP"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OutputIn(kWindows932, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", c.count, c.index), c.result)
        << "count " << c.count << ", index " << c.index;
}

TEST(MakeOutputPath, FolderAndBaseNameCases) {
  EXPECT_EQ(OutputIn(kWindows932, "old.bmp", "C:\\in\\cat.ZBM", 1, 1), "cat.BMP") << "no folder: none in the result";
  EXPECT_EQ(OutputIn(kWindows932, "", "C:\\in\\cat.ZBM", 1, 1), "cat.BMP");
  EXPECT_EQ(OutputIn(kWindows932, "D:\\out\\old.bmp", "C:\\in\\cat", 1, 1), "D:\\out\\cat.BMP");
  EXPECT_EQ(OutputIn(kWindows932, "D:\\out\\old.bmp", "a.b.ZBM", 1, 1), "D:\\out\\a.b.BMP");
  EXPECT_EQ(OutputIn(kWindows932, "D:\\out\\old.bmp", "C:\\my.dir\\cat", 1, 1), "D:\\out\\cat.BMP");
  EXPECT_EQ(OutputIn(kWindows932, "C:\\zbm\\cat.ZBM", "C:\\zbm\\cat.ZBM", 1, 1), "C:\\zbm\\cat.BMP");
  EXPECT_EQ(OutputIn(kWindows932, "D:\\out\\", "C:\\in\\cat.ZBM", 1, 1), "D:\\out\\cat.BMP");
  EXPECT_EQ(OutputIn(kWindows932, "/srv/out/x", "/in/pic.zbm", 1, 1, ".ZBM"), "/srv/out/pic.ZBM");
}

// The output of each source name, put into the folder out/ (or beside
// the source: out the source itself), under either syntax. Under POSIX
// syntax a backslash or a leading "c:" stays in the base name, so that
// back\slash.ZBM and slash.ZBM, or c:colon.ZBM and colon.ZBM, never make
// one file.
TEST(MakeOutputPath, BaseNamesInEitherSyntax) {
  struct Case {
    std::string out, source;
    std::string windows, posix;
  };
  const std::vector<Case> cases = {
      {"out/x", "back\\slash.ZBM", "out/slash.BMP", "out/back\\slash.BMP"},
      {"out/x", "in/back\\slash.ZBM", "out/slash.BMP", "out/back\\slash.BMP"},
      {"out/x", "c:colon.ZBM", "out/colon.BMP", "out/c:colon.BMP"},
      {"out/x", "C:\\in\\cat.ZBM", "out/cat.BMP", "out/C:\\in\\cat.BMP"},
      {"out/x", "name.", "out/name.BMP", "out/name.BMP"},
      {"out/x", "a.b.c.ZBM", "out/a.b.c.BMP", "out/a.b.c.BMP"},
      {"out/x", "x.d\\cat", "out/cat.BMP", "out/x.BMP"},
      {"back\\slash.ZBM", "back\\slash.ZBM", "back\\slash.BMP", "back\\slash.BMP"},
      {"c:colon.ZBM", "c:colon.ZBM", "c:colon.BMP", "c:colon.BMP"},
      {"in\\x", "in\\cat.ZBM", "in\\cat.BMP", "in\\cat.BMP"},
      {"d\\", "cat.ZBM", "d\\cat.BMP", "cat.BMP"},
      {"c:x", "cat.ZBM", "c:cat.BMP", "cat.BMP"},
  };
  for (const Case& c : cases) {
    for (const PathRule* rule : {&kWindows932, &kWindowsUtf8}) {
      EXPECT_EQ(ComposeOutputPathIn(*rule, c.out.c_str(), c.source.c_str(), ".BMP", 1, 1), c.windows)
          << c.out << " " << c.source << " (windows)";
    }
    EXPECT_EQ(ComposeOutputPathIn(kPosix, c.out.c_str(), c.source.c_str(), ".BMP", 1, 1), c.posix)
        << c.out << " " << c.source << " (posix)";
    // This build's own rule.
    EXPECT_EQ(Output(c.out, c.source, 1, 1), c.posix) << c.out << " " << c.source;
  }
}

TEST(MakeOutputPath, LongFoldersAndNamesStayWhole) {
  // Pieces beyond 259 bytes are not cut here: the file goes into the
  // folder asked for, under the name asked for.
  const std::string folder = "C:\\" + std::string(400, 'f') + "\\";
  std::string out = folder + "old.bmp";
  std::string source = "C:\\in\\" + std::string(300, 'n') + ".ZBM";
  EXPECT_EQ(OutputIn(kWindows932, out, source, 1000, 2147483647), folder + std::string(300, 'n') + "_2147483647.BMP");
  std::string deep = "C:\\";
  for (int i = 0; i < 140; i++) deep += kHyou;  // 280 bytes, with 140 second bytes 0x5C
  deep += "\\";
  // In code page 932 the folder is one name of 140 characters; read as
  // UTF-8 it is 140 folders deep. Either way it is kept whole.
  for (const PathRule* rule : {&kWindows932, &kWindowsUtf8})
    EXPECT_EQ(OutputIn(*rule, deep + "old.bmp", "cat.ZBM", 1, 1), deep + "cat.BMP");
}

TEST(MakeOutputPath, ResultLongerThanTheBufferIsCutAndTerminated) {
  std::string out = "/" + std::string(900, 'f') + "/x";
  std::string result = Output(out, std::string(300, 'n') + ".ZBM", 1, 1);
  EXPECT_EQ(result.size(), static_cast<size_t>(kPathSize - 1));
  EXPECT_EQ(result, ("/" + std::string(900, 'f') + "/" + std::string(300, 'n')).substr(0, kPathSize - 1));
}

TEST(GetProgramFolder, IsTheFolderOfThisTestProgram) {
  char folder[kPathSize];
  GetProgramFolder(folder);
  char program[kPathSize];
  ASSERT_EQ(GetProgramFilePath(program, sizeof program), 1);
  std::string p = program;
  EXPECT_EQ(std::string(folder), p.substr(0, p.rfind('/') + 1));
  EXPECT_NE(p.find("output_naming_test"), std::string::npos);
  EXPECT_EQ(folder[0], '/');
}

}  // namespace

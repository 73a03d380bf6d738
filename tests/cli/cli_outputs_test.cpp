// Outputs told apart as the file system tells files apart: one key for
// every spelling of one file, two keys for two files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_identity.h"
#include "cli/cli_outputs.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

TEST(OutputKeys, OneKeyForEverySpellingOfOneFile) {
  const std::string s = MakeScratchFolder("outputs");
  fs::create_directories(s + "a");
  fs::create_directory_symlink("a", s + "aLink");
  struct Case {
    std::string path;
    int file;  // cases with the same number name one file
  };
  const std::vector<Case> cases = {
      {s + "a/p.BMP", 0},
      {s + "./a/p.BMP", 0},
      {s + "a//p.BMP", 0},
      {s + "aLink/p.BMP", 0},
      {s + "a/../a/p.BMP", 0},
      {s + "a/new/deeper/p.BMP", 1},  // folders still to be made
      {s + "a/./new//deeper/p.BMP", 1},
      {s + "aLink/new/deeper/p.BMP", 1},
      {s + "a/P.BMP", 2},  // a folder that tells case apart
      {s + "a/new/Deeper/p.BMP", 3},
      {s + "a/q.BMP", 4},
      {s + "a/p.BMP.", 5},
      {s + "a\\p.BMP", 6},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const std::vector<std::string> keys = OutputKeys(paths);
  ASSERT_EQ(keys.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++)
    for (size_t k = 0; k < i; k++)
      EXPECT_EQ(keys[i] == keys[k], cases[i].file == cases[k].file) << cases[i].path << " and " << cases[k].path;
  // Nothing was made in the folders while they were asked.
  EXPECT_FALSE(fs::exists(s + "a/new"));
  EXPECT_TRUE(fs::is_empty(s + "a"));
}

TEST(OutputKeys, CaseRuleOfTheFolderIsAsked) {
  const std::string s = MakeScratchFolder("outputs-case");
  // Asked through an entry of the folder, and through a probe file in an
  // empty one, which is removed again.
  fs::create_directories(s + "listed");
  WriteFileBytes(s + "listed/Abc", {'x'});
  fs::create_directories(s + "empty");
  EXPECT_FALSE(FolderFoldsCase(s + "listed"));
  EXPECT_FALSE(FolderFoldsCase(s + "empty"));
  EXPECT_TRUE(fs::is_empty(s + "empty"));
  // Both spellings there already, as two files.
  WriteFileBytes(s + "listed/abc", {'y'});
  EXPECT_FALSE(FolderFoldsCase(s + "listed"));
  // A folder that cannot be asked is taken to fold case.
  EXPECT_TRUE(FolderFoldsCase(s + "missing"));
}

TEST(OutputKeys, FoldedNamesAreOneForEveryCase) {
  EXPECT_EQ(FoldedName("abc.Bmp"), FoldedName("ABC.bmp"));
  EXPECT_EQ(FoldedName("x\xC3\xA9.BMP"), FoldedName("X\xC3\x89.BMP")) << "e acute in either case";
  EXPECT_EQ(FoldedName("\xCE\xB1"), FoldedName("\xCE\x91")) << "alpha in either case";
  EXPECT_NE(FoldedName("a.BMP"), FoldedName("b.BMP"));
  EXPECT_EQ(FoldedName("\xFF\xC3"), "\xFF\xC3") << "bytes that are no UTF-8 stay as they are";
  EXPECT_NE(FoldedName("\xC3\xA9"), FoldedName("e"));
}

}  // namespace

// MakeScratchFolder's folders go when what made them ends, passed or
// failed, and only in the process that made them. The program runs itself
// again for the cases that must fail (the tests named DISABLED_, run only
// then), and that child notes in a file what it made and saw.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const char kNoteVariable[] = "Q4V_SCRATCH_NOTE";

// A line "what path" at the end of the child's note file.
void Note(const std::string& what, const std::string& path) {
  FILE* f = fopen(getenv(kNoteVariable), "a");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%s %s\n", what.c_str(), path.c_str());
  fclose(f);
}

bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// The child's suite: a folder of the suite's, and one of each test's.
class ScratchChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite = MakeScratchFolder("child-suite");
    Note("suite", suite);
  }
  static std::string suite;
};
std::string ScratchChild::suite;

TEST_F(ScratchChild, DISABLED_FailsHoldingAFolderItCannotWriteIn) {
  const std::string folder = MakeScratchFolder("child-failing");
  fs::create_directories(folder + "deep/er");
  fs::permissions(folder + "deep", fs::perms::none);
  Note("failing", folder);
  ADD_FAILURE() << "fails on purpose";
}

TEST_F(ScratchChild, DISABLED_SeesTheSuitesFolderAfterTheFailure) {
  Note(Exists(suite) ? "suite-stands" : "suite-gone", suite);
}

TEST(ScratchFolder, TheFolderOfAFailedTestGoesAtItsEndAndTheSuitesAtTheSuitesEnd) {
  const std::string scratch = MakeScratchFolder("scratch-folder");
  const std::string note = scratch + "note.txt";
  const std::string self = fs::canonical("/proc/self/exe").string();
  const RunResult child = RunCaptured(std::string(kNoteVariable) + "=" + ShellQuoted(note) + " " + ShellQuoted(self) +
                                          " --gtest_also_run_disabled_tests --gtest_filter='ScratchChild.*'",
                                      scratch);
  EXPECT_EQ(child.status, 1) << child.out << child.err;
  std::map<std::string, std::string> seen;
  for (const std::string& line : Lines(ReadFileText(note))) seen[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  ASSERT_EQ(seen.size(), 4u) << ReadFileText(note);
  EXPECT_TRUE(seen.count("suite-stands")) << "the suite's folder stands for all its tests";
  EXPECT_FALSE(Exists(seen["failing"])) << "the failed test's folder, with a folder closed to all";
  EXPECT_FALSE(Exists(seen["suite"])) << "the suite's folder after the suite";
  EXPECT_FALSE(Exists(seen["main"])) << "the program's folder after the program";
  EXPECT_EQ(child.err.find("not removed"), std::string::npos) << child.err;
}

TEST(ScratchFolder, AForkedChildThatExitsLeavesItsParentsFolderAndTakesItsOwn) {
  const std::string folder = MakeScratchFolder("parent");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // exit, not _exit: what runs at a program's end runs here too.
    const std::string own = MakeScratchFolder("forked");
    FILE* f = fopen((folder + "child.txt").c_str(), "w");
    if (f != nullptr) fprintf(f, "%s", own.c_str());
    exit(f != nullptr && fclose(f) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Exists(folder)) << "the parent's folder";
  const std::string own = ReadFileText(folder + "child.txt");
  ASSERT_NE(own, "");
  EXPECT_FALSE(Exists(own)) << "the child's own folder";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (getenv(kNoteVariable) != nullptr) Note("main", MakeScratchFolder("child-main"));
  return RUN_ALL_TESTS();
}

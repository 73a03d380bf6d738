// The file written beside its target and put in its place: the name it is
// written under, the mode it ends up with, and what a killed save leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "export/file_replace.h"
#include "image/image_record.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWithNoCase(const std::string& name, const std::string& ending) {
  if (name.size() < ending.size()) return false;
  for (size_t i = 0; i < ending.size(); i++)
    if (tolower(static_cast<unsigned char>(name[name.size() - ending.size() + i])) != ending[i]) return false;
  return true;
}

// A temporary's name as a folder scan sees it: hidden, ".tmp", and none of
// the endings that the converter or a viewer takes for an image.
void ExpectTemporaryName(const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(name[0], '.');
  EXPECT_TRUE(EndsWithNoCase(name, ".tmp"));
  for (const char* image : {".zbm", ".bmp", ".png", ".jpg", ".gif"}) EXPECT_FALSE(EndsWithNoCase(name, image));
}

mode_t ModeOf(const std::string& path) {
  struct stat s;
  EXPECT_EQ(stat(path.c_str(), &s), 0) << path;
  return s.st_mode & 07777;
}

// A small 24-bit record, as the viewer holds a loaded image.
struct Picture {
  std::unique_ptr<ImageRecord> record{new ImageRecord()};
  Picture(int32_t width, int32_t height) {
    BmpSpec bmpSpec;
    bmpSpec.width = width;
    bmpSpec.height = height;
    bmpSpec.bitCount = 24;
    bmpSpec.pixels.assign(static_cast<size_t>((width * 3 + 3) / 4 * 4) * height, 0x5A);
    const std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
    EXPECT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0), 1);
  }
  ~Picture() { ReleaseSurface(nullptr, record.get()); }
};

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCaptured();
    folder = MakeScratchFolder("replace");
  }
  std::string folder;
};

TEST_F(FileReplaceTest, TemporaryIsHiddenEndsInTmpAndIsUnique) {
  const std::string target = folder + "cat.BMP";
  char first[512], second[512];
  FILE* a = OpenTemporaryBeside(target.c_str(), first, sizeof first);
  FILE* b = OpenTemporaryBeside(target.c_str(), second, sizeof second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Listed while both are open, as a scan during two saves would see them.
  const std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) ExpectTemporaryName(name);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(target).parent_path()) << "beside the target";
  fclose(a);
  fclose(b);
  remove(first);
  remove(second);
}

TEST_F(FileReplaceTest, KilledSaveLeavesNoFileThatLooksLikeAnImage) {
  const std::string target = folder + "keep.bmp";
  const std::vector<uint8_t> old(3000, 0x77);
  WriteFileBytes(target, old);
  Picture picture(300, 100);  // 90054 bytes
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed halfway by the file-size limit's signal, as by a crash.
    rlimit small{20000, 20000};
    signal(SIGXFSZ, SIG_DFL);
    setrlimit(RLIMIT_FSIZE, &small);
    WriteBmp(nullptr, target.c_str(), picture.record.get());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(ReadFileBytes(target), old);
  // Where the system makes unnamed files (Linux) the file being written
  // had no name, and nothing but the target is left; elsewhere the
  // temporary it died writing is, under a name that is no image's.
  std::vector<std::string> names = Names(folder);
#if defined(__linux__)
  EXPECT_EQ(names, std::vector<std::string>{"keep.bmp"}) << "only the target";
#else
  ASSERT_EQ(names.size(), 2u) << "the target and the temporary it died writing";
#endif
  for (const std::string& name : names)
    if (name != "keep.bmp") ExpectTemporaryName(name);
}

struct ModeCase {
  mode_t before;
  mode_t after;
};

TEST_F(FileReplaceTest, ReplacedFileKeepsItsPermissionsWithoutTheSpecialBits) {
  const ModeCase cases[] = {
      {04755, 0755}, {02775, 0775}, {01777, 0777}, {06750, 0750}, {0640, 0640}, {0600, 0600}, {0444, 0444},
  };
  Picture picture(3, 2);
  // The bytes that the writer makes of this picture, written elsewhere.
  const std::string reference = MakeScratchFolder("replace-reference") + "new.bmp";
  ASSERT_EQ(WriteBmp(nullptr, reference.c_str(), picture.record.get()), 1);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode 0" << c.before);
    const std::string target = folder + "old.bmp";
    WriteFileBytes(target, std::vector<uint8_t>(10, 1));
    ASSERT_EQ(chmod(target.c_str(), c.before), 0);
    if (ModeOf(target) != c.before) {
      ADD_FAILURE() << "cannot give a file this mode here: 0" << std::oct << ModeOf(target);
      continue;
    }
    ASSERT_EQ(WriteBmp(nullptr, target.c_str(), picture.record.get()), 1);
    EXPECT_EQ(ModeOf(target), c.after);
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(reference)) << "the new bytes";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"old.bmp"});
    chmod(target.c_str(), 0600);
    remove(target.c_str());
  }
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(FileReplaceTest, NewFileTakesTheModeThatTheUmaskGives) {
  Picture picture(3, 2);
  const mode_t saved = umask(0);
  for (mode_t mask : {022, 027, 077, 002}) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask 0" << mask);
    umask(mask);
    const std::string target = folder + "new.bmp";
    remove(target.c_str());
    ASSERT_EQ(WriteBmp(nullptr, target.c_str(), picture.record.get()), 1);
    EXPECT_EQ(ModeOf(target), 0666 & ~mask);
  }
  umask(saved);
}

}  // namespace

// What LoadZbm and ZBmake2 hold while each report is on screen, and what
// they give back afterwards; failed allocations. This program brings its
// own window services, which look at the open files and at the heap blocks
// of the loading code when a box is shown, and it is linked with
// malloc, calloc, free and fclose wrapped (--wrap), so that the loading
// code's allocations can be numbered and made to fail, and the order of
// its releases seen. What is checked is what a load must do, not how many
// blocks it takes: a report comes while all that the load holds is still
// held, and then everything goes, the last taken first, the file last.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "base/window_services.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/image_record_expect.h"
#include "support/test_files.h"
#include "support/zbm_files.h"
#include "support/zbm_reference_model.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* block);
int __real_fclose(FILE* file);
}

namespace {

// Heap blocks taken by wrapped calls while watching, not yet given back,
// with the number of the allocation that made each (1 for the first).
constexpr int kMaxBlocks = 64;
void* liveBlocks[kMaxBlocks];
int liveNumbers[kMaxBlocks];
int liveCount = 0;
// The releases while watching, in order: "free 2", "fclose".
std::vector<std::string> releases;
bool watching = false;
int failAt = 0;  // fail the n-th wrapped allocation while watching (0: none)
int allocations = 0;
std::vector<size_t> requested;

void* Track(void* block) {
  if (block != nullptr && liveCount < kMaxBlocks) {
    liveNumbers[liveCount] = static_cast<int>(requested.size());
    liveBlocks[liveCount++] = block;
  }
  return block;
}

bool ShouldFail() {
  if (!watching) return false;
  allocations++;
  return allocations == failAt;
}

int OpenFiles() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') count++;
  closedir(dir);
  return count - 1;  // the folder being read
}

struct Box {
  std::string text;
  std::string caption;
  int openFiles;
  std::vector<int> held;              // numbers of the blocks held, in the order taken
  std::vector<std::string> released;  // the releases before the box
};
std::vector<Box> boxes;

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
  if (ShouldFail()) return nullptr;
  void* block = __real_malloc(size);
  if (watching) {
    requested.push_back(size);
    Track(block);
  }
  return block;
}
void* __wrap_calloc(size_t count, size_t size) {
  if (ShouldFail()) return nullptr;
  void* block = __real_calloc(count, size);
  if (watching) {
    requested.push_back(count * size);
    Track(block);
  }
  return block;
}
void __wrap_free(void* block) {
  for (int i = 0; i < liveCount; i++) {
    if (liveBlocks[i] == block) {
      if (watching) releases.push_back("free " + std::to_string(liveNumbers[i]));
      --liveCount;
      liveBlocks[i] = liveBlocks[liveCount];
      liveNumbers[i] = liveNumbers[liveCount];
      break;
    }
  }
  __real_free(block);
}
int __wrap_fclose(FILE* file) {
  if (watching) releases.push_back("fclose");
  return __real_fclose(file);
}
}

int ShowMessageBox(HWND, const char* text, const char* caption, unsigned) {
  std::vector<int> held(liveNumbers, liveNumbers + liveCount);
  std::sort(held.begin(), held.end());
  boxes.push_back({text, caption, OpenFiles(), held, releases});
  return 1;
}
void SetWindowTitle(HWND, const char*) {}

namespace {

using Bytes = std::vector<uint8_t>;

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&record, 0, sizeof record);
    folder = MakeScratchFolder("release");
    bmp = MakeBmp(PlainBmpSpec(5, 4, 8));
    good = Write("good.zbm", ZbmOf(bmp));
  }
  void TearDown() override {
    watching = false;
    ReleaseSurface(nullptr, &record);
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(folder + name, bytes);
    return folder + name;
  }

  // Runs LoadZbm while watching, failing the n-th allocation if asked.
  int Load(const std::string& path, int failAllocation = 0) {
    boxes.clear();
    requested.clear();
    releases.clear();
    liveCount = 0;
    allocations = 0;
    failAt = failAllocation;
    filesBefore = OpenFiles();
    watching = true;
    int result = LoadZbm(nullptr, &record, path.c_str(), 1);
    watching = false;
    return result;
  }

  // The one box of a failed load: shown while the file is open and while
  // the input buffer (the first block a load takes) and the output buffer
  // (the second) are held, then everything held at the box given back,
  // the last taken first, and the file closed last. heldAtBox: how many
  // of the load's own buffers the box comes before.
  void ExpectReportThenReleases(const std::string& name, size_t heldAtBox) {
    ASSERT_EQ(boxes.size(), 1u) << name;
    const Box& box = boxes[0];
    EXPECT_EQ(box.openFiles, filesBefore + 1) << name << ": the file is open while the box is shown";
    for (size_t n = 1; n <= heldAtBox; n++) {
      EXPECT_NE(std::find(box.held.begin(), box.held.end(), static_cast<int>(n)), box.held.end())
          << name << ": block " << n << " is held while the box is shown";
      EXPECT_EQ(std::count(box.released.begin(), box.released.end(), "free " + std::to_string(n)), 0) << name;
    }
    EXPECT_EQ(std::count(box.released.begin(), box.released.end(), "fclose"), 0) << name;
    std::vector<std::string> after;
    for (auto n = box.held.rbegin(); n != box.held.rend(); ++n) after.push_back("free " + std::to_string(*n));
    after.push_back("fclose");
    EXPECT_EQ(std::vector<std::string>(releases.begin() + static_cast<ptrdiff_t>(box.released.size()), releases.end()),
              after)
        << name << ": what was held at the box goes after it, the last taken first, the file last";
    EXPECT_EQ(liveCount, 0) << name << ": every block is given back";
    EXPECT_EQ(OpenFiles(), filesBefore) << name << ": the file is closed afterwards";
  }

  ImageRecord record;
  std::string folder, good;
  Bytes bmp;
  int filesBefore = 0;
};

TEST_F(ReleaseTest, EachReportIsShownBeforeTheReleasesThatFollowIt) {
  struct Case {
    std::string name;
    Bytes file;
    std::string text;
    size_t heldAtBox;  // the input buffer; then the output buffer too
  };
  Bytes zbm = ZbmOf(bmp);
  Bytes inverted = StreamBytesOf(bmp);
  const Case cases[] = {
      {"signature", bmp, "Error : header ID error", 1},
      {"stream cut", Bytes(zbm.begin(), zbm.end() - 40), "Error : stream runs past end of file", 2},
      {"ZBmake2 refuses", ZbmOf(inverted), "Not support file (in ZBmake2)", 2},
  };
  for (const Case& c : cases) {
    std::string path = Write("case.zbm", c.file);
    EXPECT_EQ(Load(path), 0) << c.name;
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].text, c.text) << c.name;
    ExpectReportThenReleases(c.name, c.heldAtBox);
  }

  // A file that cannot be opened: nothing to release.
  EXPECT_EQ(Load(folder + "missing.zbm"), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].openFiles, filesBefore);
  EXPECT_TRUE(boxes[0].held.empty());
  EXPECT_TRUE(releases.empty());
}

TEST_F(ReleaseTest, BuffersAreSizedByTheFileAndGivenBackOnSuccess) {
  ASSERT_EQ(Load(good), 1);
  EXPECT_TRUE(boxes.empty());
  size_t fileSize = ReadFileBytes(good).size();
  // The input buffer, then the output buffer, of the sizes the file gives;
  // what the surface takes after them stays with the record.
  ASSERT_GE(requested.size(), 2u);
  EXPECT_EQ(requested[0], fileSize + 16);
  EXPECT_EQ(requested[1], bmp.size() + 10);
  EXPECT_EQ(OpenFiles(), filesBefore);
  // Both buffers go, the output buffer first, and then the file.
  ASSERT_GE(releases.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(releases.end() - 3, releases.end()),
            (std::vector<std::string>{"free 2", "free 1", "fclose"}));
  for (int i = 0; i < liveCount; i++) EXPECT_GT(liveNumbers[i], 2) << "only the surface's blocks stay";

  // A huge declared size costs no more than the stream can give.
  Bytes huge = ZbmOf(bmp);
  WriteLe32(&huge[6], 0xFFFFFFFFu);
  ASSERT_EQ(Load(Write("huge.zbm", huge)), 1);
  ASSERT_GE(requested.size(), 2u);
  EXPECT_LE(requested[1], (huge.size() - 14) * 8 / 18 * 127 + 127);
}

// Each allocation of a load made to fail in turn, until the load takes no
// more: the input buffer and the output buffer are reported as no memory,
// the surface's storage with ZBmake2's own text, each as a load's report
// before its releases; a palette that cannot be made is not reported.
TEST_F(ReleaseTest, FailedAllocationsAreReportedAsNoMemory) {
  const std::string noMemory = "Memory allocation Error Not Enough Memory";
  const std::string noSurface = "内部エラーです（CreateDIBSection in ZBmake2）";
  bool surfaceFailed = false;
  int failing = 1;
  for (; failing < 64; failing++) {
    const std::string name = "allocation " + std::to_string(failing);
    const int result = Load(good, failing);
    if (allocations < failing) break;  // no allocation failed: the load is done
    if (result == 1) {
      // Only the palette may fail unreported: the image is drawn without it.
      EXPECT_TRUE(boxes.empty()) << name;
      EXPECT_EQ(record.palette, nullptr) << name;
      EXPECT_EQ(record.depth, 8) << name;
      ReleaseSurface(nullptr, &record);
      record.depth = 0;
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u) << name;
    const Box box = boxes[0];
    if (failing <= 2) {
      // The input buffer, then the output buffer: the load's own report.
      EXPECT_EQ(box.text, noMemory) << name;
      EXPECT_EQ(box.caption, "Q4V Load") << name;
      ExpectReportThenReleases(name, static_cast<size_t>(failing - 1));
      continue;
    }
    EXPECT_EQ(box.text, noSurface) << name;
    EXPECT_EQ(box.caption, "Error!") << name;
    ExpectReportThenReleases(name, 2);
    // After the surface failed: Empty, with the refused image's sizes.
    ExpectNoImage(record, name);
    EXPECT_EQ(record.width, 5) << name;
    EXPECT_EQ(record.height, 4) << name;
    EXPECT_EQ(record.header.biBitCount, 8) << name;
    EXPECT_EQ(record.header.biClrUsed, 256u) << name;
    surfaceFailed = true;
  }
  EXPECT_LT(failing, 64) << "a load that never ends its allocations";
  EXPECT_TRUE(surfaceFailed) << "no allocation of the surface was seen failing";
  EXPECT_EQ(Load(good), 1) << "and a load with no failure succeeds";
}

}  // namespace

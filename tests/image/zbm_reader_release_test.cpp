// What LoadZbm and ZBmake2 hold while each report is on screen, and what
// they give back afterwards; failed allocations. This program brings its
// own window services, which look at the open files and at the heap blocks
// of the loading code when a box is shown, and it is linked with
// malloc, calloc, free and fclose wrapped (--wrap), so that the loading
// code's allocations can be counted and made to fail, and the order of its
// releases seen.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "base/window_services.h"
#include "image/zbm_reader.h"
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
  int liveBlocks;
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
  boxes.push_back({text, caption, OpenFiles(), liveCount});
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
    int blocksAtReport;  // input buffer (allocation 1), then output buffer (2)
    std::vector<std::string> releases;
  };
  Bytes zbm = ZbmOf(bmp);
  Bytes inverted = StreamBytesOf(bmp);
  const Case cases[] = {
      {"signature", bmp, "Error : header ID error", 1, {"free 1", "fclose"}},
      {"stream cut", Bytes(zbm.begin(), zbm.end() - 40), "Error : stream runs past end of file", 2,
       {"free 2", "free 1", "fclose"}},
      {"ZBmake2 refuses", ZbmOf(inverted), kNotSupportFile, 2,
       {"free 2", "free 1", "fclose"}},
  };
  for (const Case& c : cases) {
    std::string path = Write("case.zbm", c.file);
    EXPECT_EQ(Load(path), 0) << c.name;
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].text, c.text) << c.name;
    EXPECT_EQ(boxes[0].openFiles, filesBefore + 1) << c.name << ": the file is open while the box is shown";
    EXPECT_EQ(boxes[0].liveBlocks, c.blocksAtReport) << c.name;
    EXPECT_EQ(OpenFiles(), filesBefore) << c.name << ": the file is closed afterwards";
    EXPECT_EQ(liveCount, 0) << c.name << ": both buffers are given back";
    EXPECT_EQ(releases, c.releases) << c.name;
  }

  // A file that cannot be opened: nothing to release.
  EXPECT_EQ(Load(folder + "missing.zbm"), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].openFiles, filesBefore);
  EXPECT_EQ(boxes[0].liveBlocks, 0);
  EXPECT_TRUE(releases.empty());
}

TEST_F(ReleaseTest, BuffersAreSizedByTheFileAndGivenBackOnSuccess) {
  ASSERT_EQ(Load(good), 1);
  EXPECT_TRUE(boxes.empty());
  size_t fileSize = ReadFileBytes(good).size();
  // Input buffer, output buffer, then the surface's storage and the
  // palette of the 8-bit image.
  ASSERT_EQ(requested.size(), 4u);
  EXPECT_EQ(requested[0], fileSize + 16);
  EXPECT_EQ(requested[1], bmp.size() + 10);
  EXPECT_EQ(requested[2], record.header.biSizeImage);
  EXPECT_EQ(requested[3], sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
  EXPECT_EQ(liveCount, 2) << "only the surface's storage and the palette stay";
  EXPECT_EQ(OpenFiles(), filesBefore);
  EXPECT_EQ(releases, (std::vector<std::string>{"free 2", "free 1", "fclose"}));

  // A huge declared size costs no more than the stream can give.
  Bytes huge = ZbmOf(bmp);
  WriteLe32(&huge[6], 0xFFFFFFFFu);
  ASSERT_EQ(Load(Write("huge.zbm", huge)), 1);
  ASSERT_GE(requested.size(), 2u);
  EXPECT_LE(requested[1], (huge.size() - 14) * 8 / 18 * 127 + 127);
}

TEST_F(ReleaseTest, FailedAllocationsAreReportedAsNoMemory) {
  struct Case {
    int failing;
    std::string text;
    std::string caption;
    int blocksAtReport;
    std::vector<std::string> releases;
  };
  const Case cases[] = {
      // input buffer
      {1, "Memory allocation Error Not Enough Memory", "Q4V Load", 0, {"fclose"}},
      // output buffer
      {2, "Memory allocation Error Not Enough Memory", "Q4V Load", 1, {"free 1", "fclose"}},
      // the surface
      {3, kSurfaceStorageFailed, "Error!", 2, {"free 2", "free 1", "fclose"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(good, c.failing), 0) << c.failing;
    ASSERT_EQ(boxes.size(), 1u) << c.failing;
    EXPECT_EQ(boxes[0].text, c.text) << c.failing;
    EXPECT_EQ(boxes[0].caption, c.caption) << c.failing;
    EXPECT_EQ(boxes[0].openFiles, filesBefore + 1) << c.failing;
    EXPECT_EQ(boxes[0].liveBlocks, c.blocksAtReport) << c.failing;
    EXPECT_EQ(liveCount, 0) << c.failing;
    EXPECT_EQ(OpenFiles(), filesBefore) << c.failing;
    EXPECT_EQ(releases, c.releases) << c.failing;
  }
  // After the surface failed: Empty, with the refused image's sizes.
  ExpectNoImage(record);
  EXPECT_EQ(record.width, 5);
  EXPECT_EQ(record.height, 4);
  EXPECT_EQ(record.header.biBitCount, 8);
  EXPECT_EQ(record.header.biClrUsed, 256u);
}

}  // namespace

// The file queue over real ZBM files: each fixture is a BMP image made in
// code and encoded with the project's encoder; titles and boxes are captured.
#include "viewer/file_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "viewer/viewer_state.h"
#include "base/text.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x1234);

class FileQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeQueue();
    ReleaseSurface(kWindow, &CurrentImage);
    memset(&CurrentImage, 0, sizeof CurrentImage);
    ClearCaptured();
    folder_ = MakeScratchFolder("queue");
  }
  void TearDown() override { ReleaseAll(kWindow); }

  // A ZBM file holding a 24-bit image of the given size; the width tells
  // the files apart once loaded.
  std::string Zbm(const std::string& name, int32_t width, int32_t height = 3) {
    return WriteZbmFile(folder_ + name, MakeBmp(PlainBmpSpec(width, height, 24)));
  }

  // A ZBM file that decodes to bytes that are not a BMP image.
  std::string NotBmpZbm(const std::string& name) {
    return WriteZbmFile(folder_ + name, std::vector<uint8_t>(64, 0x5A));
  }

  // Names in the queue from the head on.
  static std::vector<std::string> QueuedNames() {
    std::vector<std::string> names;
    for (QueueEntry* e = Queue.head; e != nullptr; e = e->next) names.push_back(e->name);
    return names;
  }

  std::string folder_;
};

TEST_F(FileQueueTest, EmptyQueueSaysNoDataAndChangesNothing) {
  for (int skipRest : {0, 1}) {
    ClearCaptured();
    EXPECT_EQ(ShowNextImage(kWindow, &CurrentImage, skipRest), 0);
    EXPECT_EQ(CapturedTitles, std::vector<std::string>{"No Data"});
    EXPECT_TRUE(CapturedBoxes.empty());
    EXPECT_EQ(CurrentImage.depth, 0);
    EXPECT_EQ(Queue.count, 0);
  }
}

TEST_F(FileQueueTest, EntriesHoldTheirOwnCopyNewestFirst) {
  // The window procedure reuses one buffer (OpenPath) for every dropped
  // name.
  char dropped[kPathSize];
  CopyText(dropped, sizeof dropped, "C:\\img\\first.ZBM");
  EXPECT_EQ(EnqueueFile(kWindow, dropped), 1);
  CopyText(dropped, sizeof dropped, "C:\\img\\second.ZBM");
  EXPECT_EQ(EnqueueFile(kWindow, dropped), 1);
  dropped[0] = '\0';

  EXPECT_EQ(Queue.count, 2);
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"C:\\img\\second.ZBM", "C:\\img\\first.ZBM"}));
  for (QueueEntry* e = Queue.head; e != nullptr; e = e->next) EXPECT_EQ(e->counter, 1);
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(FileQueueTest, EntrySizeIsTheFieldsAndTheName) {
  EXPECT_EQ(QueueEntrySize(1039), offsetof(QueueEntry, name) + 1040);
  EXPECT_GE(QueueEntrySize(0), sizeof(QueueEntry));
  EXPECT_EQ(QueueEntrySize(SIZE_MAX), 0u);  // would wrap around
  EXPECT_EQ(QueueEntrySize(SIZE_MAX - offsetof(QueueEntry, name)), 0u);
}

// Three names queued as a drop queues them, then four requests: newest
// first, one image each, then "No Data". Both buttons step alike.
class ThreeFilesFourRequests : public FileQueueTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThreeFilesFourRequests, ShowsNewestFirstThenNoData) {
  const int skipRest = GetParam();
  std::string a = Zbm("a.zbm", 3), b = Zbm("b.zbm", 5), c = Zbm("c.zbm", 7);
  for (const std::string& name : {a, b, c}) EnqueueFile(kWindow, name.c_str());

  struct Step {
    std::string name;
    int32_t width;
    int32_t remaining;
  };
  const Step steps[] = {{c, 7, 2}, {b, 5, 1}, {a, 3, 0}};
  int32_t waiting = 3;
  for (const Step& step : steps) {
    ClearCaptured();
    ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, skipRest), 1) << step.name;
    EXPECT_EQ(CapturedTitles, std::vector<std::string>{"(" + std::to_string(waiting) + "):[1/1]|" + step.name});
    EXPECT_EQ(CurrentImage.width, step.width);
    EXPECT_STREQ(CurrentImage.sourcePath, step.name.c_str());
    EXPECT_EQ(Queue.count, step.remaining);
    waiting--;
  }
  ClearCaptured();
  EXPECT_EQ(ShowNextImage(kWindow, &CurrentImage, skipRest), 0);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"No Data"});
  EXPECT_EQ(CurrentImage.width, 3);  // the last image stays on show
  EXPECT_NE(CurrentImage.depth, 0);
  EXPECT_TRUE(CapturedBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(BothButtons, ThreeFilesFourRequests, ::testing::Values(0, 1));

TEST_F(FileQueueTest, OpenWhileNamesWaitIsShownFirstAndTheOthersKeepTheirOrder) {
  std::string a = Zbm("a.zbm", 3), b = Zbm("b.zbm", 5), c = Zbm("c.zbm", 7), d = Zbm("d.zbm", 9);
  for (const std::string& name : {a, b, c}) EnqueueFile(kWindow, name.c_str());
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 1);  // the drop shows c

  ClearCaptured();
  EnqueueFile(kWindow, d.c_str());  // the open command
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 1);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"(3):[1/1]|" + d});
  EXPECT_EQ(CurrentImage.width, 9);
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{b, a}));

  ClearCaptured();
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 0), 1);
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 0), 1);
  EXPECT_EQ(CapturedTitles, (std::vector<std::string>{"(2):[1/1]|" + b, "(1):[1/1]|" + a}));
}

TEST_F(FileQueueTest, FailedLoadsSayErrorAndTheNextRequestShowsTheFollowingFile) {
  std::string good = Zbm("good.zbm", 5);
  std::string notBmp = NotBmpZbm("notbmp.zbm");
  std::string missing = folder_ + "missing.zbm";
  for (const std::string& name : {good, notBmp, missing}) EnqueueFile(kWindow, name.c_str());

  // A file that cannot be opened: the loader's own box, then the title.
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
  EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open read file [" + missing + "]");
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"Error|" + missing});
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{notBmp, good}));

  // A file that decodes to something that is not a BMP image.
  ClearCaptured();
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 0), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].caption, "Error!");
  EXPECT_EQ(CapturedBoxes[0].text, kNotSupportFile);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"Error|" + notBmp});
  EXPECT_EQ(Queue.count, 1);

  ClearCaptured();
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 0), 1);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"(1):[1/1]|" + good});
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_EQ(Queue.count, 0);
}

TEST_F(FileQueueTest, FailedLoadAfterAnImageLeavesNoImage) {
  std::string good = Zbm("good.zbm", 5);
  std::string notBmp = NotBmpZbm("notbmp.zbm");
  EnqueueFile(kWindow, notBmp.c_str());
  EnqueueFile(kWindow, good.c_str());
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 1);
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 0);
  EXPECT_EQ(CurrentImage.depth, 0);
}

// A file whose first image has been shown (counter above 1) and skipRest 1:
// the rest of it is given up before anything is loaded. A ZBM file always
// holds one image, so the counter is set here by hand.
TEST_F(FileQueueTest, SkipRestGivesUpAFileAlreadyShown) {
  std::string a = Zbm("a.zbm", 3), b = Zbm("b.zbm", 5);
  EnqueueFile(kWindow, a.c_str());
  EnqueueFile(kWindow, b.c_str());
  Queue.head->counter = 2;
  Queue.head->next->counter = 4;  // broken on purpose: the new head restarts

  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 1);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"(1):[1/1]|" + a});
  EXPECT_EQ(CurrentImage.width, 3);
  EXPECT_EQ(CurrentImage.imageIndex, 1);
  EXPECT_EQ(Queue.count, 0);
  EXPECT_EQ(Queue.head, nullptr);
}

TEST_F(FileQueueTest, SkipRestOnTheLastFileAlreadyShownEndsQuietly) {
  std::string a = Zbm("a.zbm", 3);
  EnqueueFile(kWindow, a.c_str());
  Queue.head->counter = 2;
  EXPECT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 0);
  EXPECT_TRUE(CapturedTitles.empty());  // the title is left as it was
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_EQ(CurrentImage.depth, 0);  // nothing was loaded
  EXPECT_EQ(Queue.count, 0);
}

TEST_F(FileQueueTest, NextImageOfAFileAlreadyShownAsksForThatNumber) {
  // skipRest 0 takes the counter as it stands; the file's one image is
  // loaded whatever number is asked, and the entry is done with.
  std::string a = Zbm("a.zbm", 3), b = Zbm("b.zbm", 5);
  EnqueueFile(kWindow, a.c_str());
  EnqueueFile(kWindow, b.c_str());
  Queue.head->counter = 2;
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 0), 1);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"(2):[2/1]|" + b});
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{a});
  EXPECT_EQ(Queue.head->counter, 1);
}

// A name that fills a whole 1040-byte path buffer (1039 bytes and the NUL)
// appears whole in the title, on success and on failure; so does a longer
// name that no path buffer could hold.
TEST_F(FileQueueTest, LongNamesAppearWholeInTheTitle) {
  std::string dir = folder_;
  while (dir.size() < 1039 - 250) dir += std::string(200, 'd') + "/";
  std::string name = dir + std::string(1039 - dir.size() - 4, 'n') + ".zbm";
  ASSERT_EQ(name.size(), 1039u);
  std::filesystem::create_directories(dir);
  WriteZbmFile(name, MakeBmp(PlainBmpSpec(2, 2, 24)));

  EnqueueFile(kWindow, name.c_str());
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 1);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{"(1):[1/1]|" + name});
  EXPECT_STREQ(CurrentImage.sourcePath, name.c_str());

  ClearCaptured();
  std::string longer = folder_ + std::string(3000, 'x');
  EnqueueFile(kWindow, longer.c_str());
  EXPECT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 0);
  ASSERT_EQ(CapturedTitles.size(), 1u);
  EXPECT_EQ(CapturedTitles[0], "Error|" + longer);
}

TEST_F(FileQueueTest, ReleaseAllFreesTheSurfaceAndTheQueue) {
  std::string a = Zbm("a.zbm", 3), b = Zbm("b.zbm", 5);
  EnqueueFile(kWindow, a.c_str());
  EnqueueFile(kWindow, b.c_str());
  ASSERT_EQ(ShowNextImage(kWindow, &CurrentImage, 1), 1);
  ASSERT_NE(CurrentImage.bitmap, nullptr);

  EXPECT_EQ(ReleaseAll(kWindow), 1);
  EXPECT_EQ(Queue.head, nullptr);
  EXPECT_EQ(Queue.count, 0);
  EXPECT_EQ(CurrentImage.bitmap, nullptr);
  EXPECT_EQ(CurrentImage.memoryDc, nullptr);
  EXPECT_EQ(CurrentImage.depth, 0);
  // Nothing left to show.
  EXPECT_EQ(ShowNextImage(kWindow, &CurrentImage, 0), 0);
  EXPECT_EQ(CapturedTitles.back(), "No Data");
}

}  // namespace

// The queue's image counters with files of several images. A ZBM file
// holds one, so this program links its own LoadZbm in place of the
// reader: it "loads" image n of a file whose image count the test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "image/zbm_load.h"
#include "support/captured_window_services.h"
#include "viewer/file_queue.h"

namespace {

struct LoadCall {
  std::string name;
  int imageNumber;
  bool operator==(const LoadCall& o) const { return name == o.name && imageNumber == o.imageNumber; }
};

std::map<std::string, int32_t> ImagesInFile;      // absent: the load fails
std::map<std::string, int> FailAtImage;           // this number fails
std::vector<LoadCall> Calls;

}  // namespace

int LoadZbm(Reporter, ImageRecord* record, const char* path, int imageNumber) {
  Calls.push_back({path, imageNumber});
  auto images = ImagesInFile.find(path);
  auto fails = FailAtImage.find(path);
  if (images == ImagesInFile.end() || (fails != FailAtImage.end() && fails->second == imageNumber)) {
    record->depth = 0;
    return 0;
  }
  record->depth = 24;
  record->imageCount = images->second;
  record->imageIndex = imageNumber;
  return 1;
}

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x1234);

class QueueCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeQueue();
    memset(&record_, 0, sizeof record_);
    ImagesInFile.clear();
    FailAtImage.clear();
    Calls.clear();
    ClearCaptured();
  }
  void TearDown() override { FreeQueue(); }
  int Next(int skipRest) { return ShowNextImage(kWindow, &record_, skipRest); }
  ImageRecord record_;
};

TEST_F(QueueCounters, LeftButtonStepsThroughEveryImageOfAFile) {
  ImagesInFile = {{"m3", 3}, {"one", 1}};
  EnqueueFile(kWindow, "one");
  EnqueueFile(kWindow, "m3");
  for (int i = 0; i < 4; i++) EXPECT_EQ(Next(0), 1);
  EXPECT_EQ(Next(0), 0);
  EXPECT_EQ(CapturedTitles, (std::vector<std::string>{"(2):[1/3]|m3", "(2):[2/3]|m3", "(2):[3/3]|m3",
                                                      "(1):[1/1]|one", "No Data"}));
  EXPECT_EQ(Calls, (std::vector<LoadCall>{{"m3", 1}, {"m3", 2}, {"m3", 3}, {"one", 1}}));
}

TEST_F(QueueCounters, RightButtonGivesUpTheRestOfAFile) {
  ImagesInFile = {{"m3", 3}, {"one", 1}};
  EnqueueFile(kWindow, "one");
  EnqueueFile(kWindow, "m3");
  EXPECT_EQ(Next(1), 1);  // m3 not shown yet: its first image
  EXPECT_EQ(Next(1), 1);  // m3 shown once: dropped, "one" follows
  EXPECT_EQ(CapturedTitles, (std::vector<std::string>{"(2):[1/3]|m3", "(1):[1/1]|one"}));
  EXPECT_EQ(Calls, (std::vector<LoadCall>{{"m3", 1}, {"one", 1}}));
  EXPECT_EQ(Queue.count, 0);
}

TEST_F(QueueCounters, AFileInterruptedByANewerOneStartsAgainFromItsFirstImage) {
  ImagesInFile = {{"m3", 3}, {"new", 1}};
  EnqueueFile(kWindow, "m3");
  EXPECT_EQ(Next(0), 1);
  EXPECT_EQ(Next(0), 1);  // m3 image 2 on show
  EnqueueFile(kWindow, "new");
  EXPECT_EQ(Next(1), 1);  // the new file, not yet shown, is not skipped
  EXPECT_EQ(Next(0), 1);
  EXPECT_EQ(CapturedTitles,
            (std::vector<std::string>{"(1):[1/3]|m3", "(1):[2/3]|m3", "(2):[1/1]|new", "(1):[1/3]|m3"}));
}

TEST_F(QueueCounters, AFailureInsideAFileEndsThatFile) {
  ImagesInFile = {{"m3", 3}, {"one", 1}};
  FailAtImage = {{"m3", 2}};
  EnqueueFile(kWindow, "one");
  EnqueueFile(kWindow, "m3");
  EXPECT_EQ(Next(0), 1);
  EXPECT_EQ(Next(0), 0);
  EXPECT_EQ(Next(0), 1);
  EXPECT_EQ(CapturedTitles, (std::vector<std::string>{"(2):[1/3]|m3", "Error|m3", "(1):[1/1]|one"}));
}

TEST_F(QueueCounters, ImageCountComparedSigned) {
  // A count read as unsigned would keep the entry for ever.
  ImagesInFile = {{"odd", -1}};
  EnqueueFile(kWindow, "odd");
  EXPECT_EQ(Next(0), 1);
  EXPECT_EQ(Queue.count, 0);
}

}  // namespace

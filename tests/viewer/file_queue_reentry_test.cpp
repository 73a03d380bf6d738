// The queue when a load's message box lets the window procedure run again.
// The box's message loop dispatches whatever arrives meanwhile: files
// dropped on the window, a click, or the window's destruction (a close sent
// from another program). This program links its own LoadZbm: a file named
// in FailingFiles shows a box and, the first time, runs the test's
// "meanwhile" inside it, as that message loop would, then fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "base/window_services.h"
#include "image/zbm_load.h"
#include "support/captured_window_services.h"
#include "viewer/file_queue.h"

namespace {

std::set<std::string> FailingFiles;
std::function<void()> Meanwhile;  // run once, inside the first failing box
std::vector<std::string> Loads;

}  // namespace

int LoadZbm(Reporter to, ImageRecord* record, const char* path, int) {
  Loads.push_back(path);
  if (FailingFiles.count(path) == 0) {
    record->depth = 24;
    record->imageCount = 1;
    record->imageIndex = 1;
    return 1;
  }
  record->depth = 0;
  ShowMessageBox(to.window, path, "Q4V Load", 0);
  std::function<void()> inside;
  inside.swap(Meanwhile);
  if (inside) inside();
  return 0;
}

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x1234);
ImageRecord Record;

// What the window procedure does with a drop: every name queued in the
// order of the drop list, then the next file.
void Drop(const std::vector<std::string>& names) {
  for (const std::string& name : names) EnqueueFile(kWindow, name.c_str());
  ShowNextImage(kWindow, &Record, 1);
}

std::vector<std::string> QueuedNames() {
  std::vector<std::string> names;
  for (QueueEntry* e = Queue.head; e != nullptr; e = e->next) names.push_back(e->name);
  return names;
}

struct ReentryCase {
  const char* what;
  std::vector<std::string> queued;  // in the order they were queued
  std::set<std::string> failing;
  std::function<void()> meanwhile;
  // What the interrupted request ends with.
  std::vector<std::string> titles;
  std::vector<std::string> queueAfter;  // from the head
  std::vector<std::string> loads;
  int boxes;
  // The request after it: its title (nothing failed is tried again).
  std::string nextTitle;
};

std::ostream& operator<<(std::ostream& out, const ReentryCase& c) { return out << c.what; }

class QueueReentry : public ::testing::TestWithParam<ReentryCase> {
 protected:
  void SetUp() override {
    FreeQueue();
    memset(&Record, 0, sizeof Record);
    FailingFiles.clear();
    Meanwhile = nullptr;
    Loads.clear();
    ClearCaptured();
  }
  void TearDown() override { FreeQueue(); }
};

TEST_P(QueueReentry, QueueStaysConsistentWhateverHappensInsideTheBox) {
  const ReentryCase& c = GetParam();
  for (const std::string& name : c.queued) EnqueueFile(kWindow, name.c_str());
  FailingFiles = c.failing;
  Meanwhile = c.meanwhile;

  // The failing file is the newest: the request loads it, and its box is up.
  EXPECT_EQ(ShowNextImage(kWindow, &Record, 1), 0);
  EXPECT_EQ(CapturedTitles, c.titles);
  EXPECT_EQ(QueuedNames(), c.queueAfter);
  EXPECT_EQ(Queue.count, static_cast<int32_t>(c.queueAfter.size()));
  if (Queue.head != nullptr) {
    EXPECT_EQ(Queue.head->counter, 1);
  }
  EXPECT_EQ(Loads, c.loads);
  EXPECT_EQ(CapturedBoxes.size(), static_cast<size_t>(c.boxes));

  ClearCaptured();
  ShowNextImage(kWindow, &Record, 0);
  EXPECT_EQ(CapturedTitles, std::vector<std::string>{c.nextTitle});
  EXPECT_TRUE(CapturedBoxes.empty());
}

const ReentryCase kCases[] = {
    // WM_DESTROY inside the box: the surface and every entry are freed.
    // Nothing of the queue is read again and the gone window gets no title.
    {"window destroyed", {"wait", "bad"}, {"bad"}, [] { ReleaseAll(kWindow); },
     {}, {}, {"bad"}, 1, "No Data"},
    // A dropped file is shown on the spot; the failed one leaves the queue
    // without its error over the new file's status line.
    {"one file dropped", {"wait", "bad"}, {"bad"}, [] { Drop({"dropped"}); },
     {"(3):[1/1]|dropped"}, {"wait"}, {"bad", "dropped"}, 1, "(1):[1/1]|wait"},
    // The newest of the drop is shown, the other one waits at the head.
    {"two files dropped", {"bad"}, {"bad"}, [] { Drop({"first", "second"}); },
     {"(3):[1/1]|second"}, {"first"}, {"bad", "second"}, 1, "(1):[1/1]|first"},
    // The dropped file fails too: its own error is the last word.
    {"dropped file fails too", {"wait", "bad"}, {"bad", "worse"}, [] { Drop({"worse"}); },
     {"Error|worse"}, {"wait"}, {"bad", "worse"}, 2, "(1):[1/1]|wait"},
    // The right button gives up the file whose load is under way, which
    // frees its entry, and shows the next one.
    {"right button", {"wait", "bad"}, {"bad"}, [] { ShowNextImage(kWindow, &Record, 1); },
     {"(1):[1/1]|wait"}, {}, {"bad", "wait"}, 1, "No Data"},
};

INSTANTIATE_TEST_SUITE_P(InsideTheBox, QueueReentry, ::testing::ValuesIn(kCases));

}  // namespace

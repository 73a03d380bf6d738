// The committed samples in samples/ load as the pictures the README lists,
// with no message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "image/zbm_load.h"
#include "support/captured_window_services.h"

#ifndef Q4V_SAMPLES_DIR
#error "Q4V_SAMPLES_DIR names the samples folder"
#endif

// Loads each committed file through LoadZbm into a zeroed record, then compares the width, height
// and depth left there with the table; the pixels themselves are not compared.
TEST(Samples, EachLoadsAsItsPicture) {
  struct Sample {
    const char* name;
    int width, height, depth;
  };
  const Sample samples[] = {
      {"photo.ZBM", 320, 240, 24},
      {"graphics.ZBM", 256, 192, 4},
      {"palette8.ZBM", 256, 192, 8},
      {"rgb16.ZBM", 240, 180, 16},
  };
  for (const Sample& s : samples) {
    ClearCaptured();
    ImageRecord record;
    std::memset(&record, 0, sizeof record);
    std::string path = std::string(Q4V_SAMPLES_DIR) + "/" + s.name;
    // A failed load ends the whole test here, so later samples are not tried.
    ASSERT_EQ(LoadZbm(nullptr, &record, path.c_str(), 1), 1) << path;
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(CapturedBoxes.empty()) << s.name << ": " << CapturedBoxes.front().text;
    EXPECT_EQ(record.width, s.width) << s.name;
    EXPECT_EQ(record.height, s.height) << s.name;
    EXPECT_EQ(record.depth, s.depth) << s.name;
    ReleaseSurface(nullptr, &record);
  }
}

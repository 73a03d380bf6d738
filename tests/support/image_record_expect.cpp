// ExpectNoImage: the record holds no image and none of the surface's handles.
#include "support/image_record_expect.h"

#include <gtest/gtest.h>

void ExpectNoImage(const ImageRecord& record, const std::string& note) {
  EXPECT_EQ(record.depth, 0) << note;
  EXPECT_EQ(record.memoryDc, nullptr) << note;
  EXPECT_EQ(record.bitmap, nullptr) << note;
  EXPECT_EQ(record.previousBitmap, nullptr) << note;
  EXPECT_EQ(record.palette, nullptr) << note;
  EXPECT_EQ(record.pixels, nullptr) << note;
}

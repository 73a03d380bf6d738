// The encoders when memory runs out partway, with an operator new that
// fails on demand (failing_new.cpp): on a picture large enough for the
// encoders to share it with a second thread, whichever thread is refused
// the memory, the encoding either gives the same file as with memory to
// spare or throws std::bad_alloc on the calling thread, which the
// converter reports. It never ends the program.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bench_images.h"
#include "support/failing_new.h"

namespace {

using Encoder = std::vector<uint8_t> (*)(const uint8_t*, size_t);

void ExpectSameFileOrBadAlloc(Encoder encode, const char* name) {
  const std::vector<uint8_t> bmp = MakeBenchBmp(BenchPicture::Indexed8, 1200, 1000);  // 1.2 MB
  const std::vector<uint8_t> expected = encode(bmp.data(), bmp.size());
  int refusedRuns = 0;
  bool completed = false;
  for (long allowed = 0; allowed < 400 && !completed; allowed++) {
    std::vector<uint8_t> made;
    FailAllocationsAfter(allowed);
    try {
      made = encode(bmp.data(), bmp.size());
      completed = true;
    } catch (const std::bad_alloc&) {
      refusedRuns++;
    }
    AllowAllocations();
    if (completed) {
      EXPECT_TRUE(made == expected) << name << " with " << allowed << " allocations";
    }
  }
  EXPECT_TRUE(completed) << name;
  EXPECT_GT(refusedRuns, 0) << name;
}

TEST(ZbmEncodeScarceMemory, ExactParseGivesItsFileOrBadAllocOnTheCallingThread) {
  ExpectSameFileOrBadAlloc(EncodeZbm, "exact");
}

TEST(ZbmEncodeScarceMemory, QuickParseGivesItsFileOrBadAllocOnTheCallingThread) {
  ExpectSameFileOrBadAlloc(EncodeZbmFast, "fast");
}

}  // namespace

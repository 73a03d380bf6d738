// The big buffers of a load: a cleared block reads as zeros over its whole
// length, also where it reuses memory that an earlier block filled, and
// every block takes writes over its whole length; around the sizes where
// whole 2 MB pages begin to fit. Large pages asked for on a block taken
// elsewhere leave its bytes as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/large_block.h"

namespace {

constexpr size_t kMb = size_t{1} << 20;

TEST(LargeBlock, ClearedBlocksReadAsZerosAndEveryBlockTakesItsWholeLength) {
  const size_t sizes[] = {1, 4095, 2 * kMb - 1, 2 * kMb, 2 * kMb + 1, 4 * kMb + 17, 12 * kMb + 10};
  for (size_t size : sizes) {
    // Twice: the second pair may get the memory the first pair filled.
    for (int round = 0; round < 2; round++) {
      uint8_t* filled = static_cast<uint8_t*>(AllocateLargeBlock(size));
      ASSERT_NE(filled, nullptr) << size;
      memset(filled, 0xA5, size);
      EXPECT_EQ(filled[0], 0xA5) << size;
      EXPECT_EQ(filled[size - 1], 0xA5) << size;
      free(filled);

      uint8_t* cleared = static_cast<uint8_t*>(AllocateClearedLargeBlock(size));
      ASSERT_NE(cleared, nullptr) << size;
      size_t firstNonZero = size;
      for (size_t i = 0; i < size; i++)
        if (cleared[i] != 0) {
          firstNonZero = i;
          break;
        }
      EXPECT_EQ(firstNonZero, size) << size << " round " << round;
      memset(cleared, 0x5A, size);
      free(cleared);
    }
  }
}

// The advice for a block taken elsewhere (a vector's storage): asked for
// before the first write or after it, over the whole block or a part that
// starts off any page boundary, the block keeps every byte it was given.
TEST(LargeBlock, AskingForLargePagesLeavesEveryByteOfTheBlock) {
  const size_t sizes[] = {1, 4095, 2 * kMb - 1, 2 * kMb + 1, 4 * kMb + 17};
  for (size_t size : sizes) {
    std::vector<uint8_t> reserved;
    reserved.reserve(size);
    AskForLargePages(reserved.data(), size);
    reserved.resize(size);
    for (size_t i = 0; i < size; i++) reserved[i] = static_cast<uint8_t>(i * 7 + 1);

    std::vector<uint8_t> written(size);
    for (size_t i = 0; i < size; i++) written[i] = static_cast<uint8_t>(i * 7 + 1);
    AskForLargePages(written.data() + size / 3, size - size / 3);

    size_t firstWrong = size;
    for (size_t i = 0; i < size && firstWrong == size; i++)
      if (reserved[i] != static_cast<uint8_t>(i * 7 + 1) || written[i] != static_cast<uint8_t>(i * 7 + 1)) firstWrong = i;
    EXPECT_EQ(firstWrong, size) << size;
  }
}

}  // namespace

// The batch that the converter's batch benchmarks work on: 1,000 ZBM files
// in one folder (photo-like and flat pictures at 24, 16, 8 and 4 bits,
// 320 x 240 to 1600 x 1200, made with EncodeZbm), and beside it a folder
// of the BMP files they decode to, for cp -r. Made once and kept in the
// build tree; made again when the recipe changes.
#pragma once

#include <cstdint>
#include <string>

struct BatchFixture {
  std::string zbmFolder;
  std::string bmpFolder;
  int files = 0;
  uint64_t zbmBytes = 0, bmpBytes = 0;
};

constexpr int kBatchFiles = 1000;

const BatchFixture& Batch();

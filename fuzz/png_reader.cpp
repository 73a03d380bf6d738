// Fuzz target: the PNG reader of zbmconv --encode (the header and claim
// checks, then libspng, then the BMP image made from what it delivers) on
// arbitrary bytes taken as a PNG file.
// - Success: no box, and a BMP image that ZBmake2 takes, no larger than
//   the reader's bound.
// - Failure: exactly one box, and no BMP image.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "image/image_record.h"
#include "png/png_file.h"
#include "png/png_to_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> bmp;
  FuzzResetBoxes();
  int result = MakeBmpFromPng(kFuzzReporter, "fuzz.png", file.empty() ? nullptr : file.data(), file.size(), &bmp);
  if (result == 1) {
    FUZZ_CHECK(FuzzBoxes.boxes == 0);
    FUZZ_CHECK(bmp.size() <= kPngLargestImageBytes + 54 + 1024);
    static ImageRecord record;
    FUZZ_CHECK(ZBmake2(kFuzzReporter, &record, bmp.data(), bmp.size(), 0) == 1);
    FUZZ_CHECK(FuzzBoxes.boxes == 0);
  } else {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(FuzzBoxes.boxes == 1);
    FUZZ_CHECK(bmp.empty());
  }
  return 0;
}

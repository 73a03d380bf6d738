// Fuzz target: ZBmake2 on arbitrary bytes taken as a decoded BMP image,
// as zbmconv --encode hands it a BMP file from the user, and as the reader
// hands it what a stream decoded to. Both row orders. The memory surface
// and window services that only count.
// - Success: no box, and the record holds what the image says,
//   read only from the bytes given (record_checks.h).
// - Failure: one "Error!" box with the error icon, and the record holds no image (depth 0).
// The record carries over from input to input, as the viewer's does, so a
// load over a loaded image is exercised too.
// No size is asked first, as the whole-image targets do: the input is the
// image itself, and a run-length image may describe no more than 128 bytes
// of rows for each byte of its data beyond 1 MiB, so an input of max_len
// (64 KiB, fuzz/run.sh) makes a surface of 9 MiB at most (3000 x 3000 at
// 8 bits). A larger block here is a finding of the malloc limit.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/image_record.h"
#include "record_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that the sanitizers see a read past the end.
  std::vector<uint8_t> image(data, data + size);
  static ImageRecord record;
  for (int topDown = 0; topDown < 2; topDown++) {
    FuzzResetBoxes();
    int result = ZBmake2(kFuzzReporter, &record, image.empty() ? nullptr : image.data(), image.size(), topDown);
    if (result == 1) {
      FUZZ_CHECK(FuzzBoxes.boxes == 0);
      CheckImageRecord(record, image.data(), image.size(), topDown ? -1 : 1);
    } else {
      FUZZ_CHECK(result == 0);
      FUZZ_CHECK(FuzzBoxes.boxes == 1);
      FUZZ_CHECK(FuzzBoxes.caption == "Error!");
      FUZZ_CHECK(FuzzBoxes.style & MB_ICONERROR);
      FUZZ_CHECK(record.depth == 0 && record.memoryDc == nullptr && record.bitmap == nullptr &&
                 record.palette == nullptr);
      FUZZ_CHECK(record.direction == (topDown ? -1 : 1));
    }
  }
  return 0;
}

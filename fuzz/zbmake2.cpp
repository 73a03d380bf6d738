// Fuzz target: ZBmake2 on arbitrary bytes taken as a decoded BMP image,
// as zbmconv --encode hands it a BMP file from the user, and as the reader
// hands it what a stream decoded to. Both row orders. The memory surface
// and window services that only count.
// - Success: no box, and the record holds exactly what the image says,
//   read only from the bytes given (record_checks.h).
// - Failure: one "Error!" box with the error icon, and the record holds no image (depth 0).
// The record carries over from input to input, as the viewer's does, so a
// load over a loaded image is exercised too.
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
    int result = ZBmake2(nullptr, &record, image.empty() ? nullptr : image.data(), image.size(), topDown);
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

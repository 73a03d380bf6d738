// Fuzz target: the reading entry of the desktop loaders (ZbmReadImage and
// ZbmImageRgbRow) on arbitrary file bytes, with the window services that
// hand each report back to its call.
//
// Besides the sanitizers:
// - an image is read only from a stream that the plain model of the
//   format (support/zbm_reference_model.h) decodes, and holds what the decoded image
//   says: its size, depth and rows inside what the stream produced;
// - the first and last rows and some between convert, and a row outside
//   the image is refused;
// - a refusal leaves the image empty and a message, cut to the small
//   buffer given and terminated.
//
// The whole read holds the whole picture, as it should: a host asks the
// size first (the row reader's info, given from the header before anything
// large is taken) and refuses a picture past its own limit. So does this
// target, with kPictureBudget, well under the malloc limit of fuzz/run.sh:
// 64 KiB of run-length file can rightly describe a picture of some 460 MB,
// and the limit is there for what the code takes beyond the picture. The
// row reader's target takes such pictures through the rows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "base/win_types.h"
#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"
#include "support/zbm_reference_model.h"

namespace {

constexpr uint64_t kPictureBudget = uint64_t{64} << 20;

int TakeSize(void* context, const ZbmImageInfo* info) {
  const uint64_t rowBytes = (static_cast<uint64_t>(info->width) * static_cast<uint64_t>(info->depth) + 31) / 32 * 4;
  *static_cast<uint64_t*>(context) = rowBytes * static_cast<uint64_t>(info->height);
  return 0;
}

int NoRow(void*, int32_t, const uint8_t*) { return 0; }

// The bytes of the picture's rows as the header gives them, 0 when the
// row reader never came to the size (a file the whole read refuses too).
uint64_t PictureBytes(const uint8_t* data, size_t size) {
  uint64_t bytes = 0;
  const ZbmRowSink sink = {&bytes, TakeSize, NoRow};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  FUZZ_CHECK(reader != nullptr);
  if (ZbmRowReaderFeed(reader, data, size, nullptr, 0) == ZBM_READ_OK) ZbmRowReaderFinish(reader, nullptr, 0);
  ZbmRowReaderFree(reader);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (PictureBytes(data, size) > kPictureBudget) return 0;
  ZbmImage image;
  char message[24];
  memset(message, 0x5A, sizeof message);
  const int result = ZbmReadImage(data, size, &image, message, sizeof message);
  const ModelDecode model = ModelDecodeZbm(data, size);
  if (result == ZBM_READ_OK) {
    FUZZ_CHECK(model.result == ModelResult::Decoded);
    FUZZ_CHECK(image.width >= 1 && image.height >= 1 && image.pixels != nullptr && image.record != nullptr);
    FUZZ_CHECK(image.depth == 2 || image.depth == 4 || image.depth == 8 || image.depth == 16 || image.depth == 24 ||
               image.depth == 32);
    FUZZ_CHECK(image.rowBytes % 4 == 0 && image.rowBytes * 8 >= static_cast<size_t>(image.width) * image.depth);
    // Uncompressed rows lie inside what the stream produced; run-length rows
    // are bounded by what a run-length stream of that length can describe.
    const size_t rowsSize = image.rowBytes * static_cast<size_t>(image.height);
    const uint8_t* bmp = model.buffer.data();
    const uint32_t compression = model.decodedLength >= 34 ? ReadLe32(bmp + 30) : 0;
    if (compression == BI_RLE8 || compression == BI_RLE4)
      FUZZ_CHECK(rowsSize <= 128 * model.decodedLength + (1u << 20));
    else
      FUZZ_CHECK(rowsSize <= model.decodedLength);
    // A row converts by the image's depth and colours alone, its place
    // only choosing where it is read: the first and the last row, and up
    // to 16 spread between them while they stay within 256 Ki pixels.
    // Converting every row of each image cost the target most of its time.
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(image.width));
    const int32_t between = static_cast<int32_t>(std::min<int64_t>(16, (int64_t{1} << 18) / image.width));
    std::vector<int32_t> rows;
    if (image.height <= between + 2) {
      for (int32_t y = 0; y < image.height; y++) rows.push_back(y);
    } else {
      rows.push_back(0);
      for (int32_t i = 0; i < between; i++)
        rows.push_back(1 + static_cast<int32_t>(int64_t{i} * (image.height - 2) / between));
      rows.push_back(image.height - 1);
    }
    for (int32_t y : rows) FUZZ_CHECK(ZbmImageRgbRow(&image, y, rgb.data()) == 1);
    FUZZ_CHECK(ZbmImageRgbRow(&image, -1, rgb.data()) == 0);
    FUZZ_CHECK(ZbmImageRgbRow(&image, image.height, rgb.data()) == 0);
  } else {
    FUZZ_CHECK(result == ZBM_READ_REFUSED || result == ZBM_READ_NO_MEMORY);
    FUZZ_CHECK(image.pixels == nullptr && image.record == nullptr);
    FUZZ_CHECK(memchr(message, '\0', sizeof message) != nullptr);
    FUZZ_CHECK(message[0] != '\0');
  }
  ZbmFreeImage(&image);
  FUZZ_CHECK(image.record == nullptr);
  return 0;
}

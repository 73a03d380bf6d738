// Fuzz target: the WIC codec's read of a ZBM file into its picture
// (src/wic/wic_picture_read.h: the signature, the row reader, the rows in
// blocks) fed in pieces, then rectangles copied out of it.
//
// The input is four bytes, then the file: the first picks the rectangles,
// strides and buffer sizes asked for (below); the other three the sizes of
// the pieces in turn, as in the row reader's target (c < 128 gives c + 1
// bytes, c >= 128 (c - 127) x 512), each piece fed from a block of its own
// size, so that a read past it shows.
//
// Besides the sanitizers:
// - the read comes to Read exactly when the row reader, taking every row,
//   ends OK on the same bytes; to NotZbm exactly when the file lacks the
//   signature; to NoMemory only for a picture past the codec's bound or
//   when the row reader itself wants memory;
// - every row of a picture read comes out as the row reader gave it, blue
//   and red swapped, at its place from the top;
// - a copy of a rectangle is refused when it lies outside the picture, its
//   stride is short of its rows or the buffer of its rows; otherwise its
//   bytes are the picture's, and nothing is written past the rows nor
//   anywhere on a refusal.
// Pictures past kPictureBudget are left to the row reader's target: the
// codec holds its pictures whole.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"
#include "wic/wic_picture.h"
#include "wic/wic_picture_read.h"

namespace {

constexpr uint64_t kPictureBudget = uint64_t{32} << 20;
constexpr size_t kControlBytes = 4;

size_t PieceSize(uint8_t c) { return c < 128 ? size_t{c} + 1 : (size_t{c} - 127) * 512; }

// The row reader's own read, every row kept (top row first, RGB).
struct Rows {
  int result = ZBM_READ_REFUSED;
  bool known = false;
  ZbmImageInfo info = {};
  std::vector<uint8_t> rgb;
};

int KeepInfo(void* context, const ZbmImageInfo* info) {
  Rows* rows = static_cast<Rows*>(context);
  rows->known = true;
  rows->info = *info;
  if (3 * static_cast<uint64_t>(info->width) * static_cast<uint64_t>(info->height) > kPictureBudget) return 0;
  rows->rgb.resize(3 * static_cast<size_t>(info->width) * static_cast<size_t>(info->height));
  return 1;
}

int KeepRow(void* context, int32_t y, const uint8_t* rgb) {
  Rows* rows = static_cast<Rows*>(context);
  const size_t bytes = 3 * static_cast<size_t>(rows->info.width);
  memcpy(rows->rgb.data() + bytes * static_cast<size_t>(y), rgb, bytes);
  return 1;
}

Rows RowReaderRows(const uint8_t* file, size_t size) {
  Rows rows;
  const ZbmRowSink sink = {&rows, KeepInfo, KeepRow};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  FUZZ_CHECK(reader != nullptr);
  rows.result = ZbmRowReaderFeed(reader, file, size, nullptr, 0);
  if (rows.result == ZBM_READ_OK) rows.result = ZbmRowReaderFinish(reader, nullptr, 0);
  ZbmRowReaderFree(reader);
  return rows;
}

// The byte (x, y) of row y's RGB, as the picture holds it: BGR.
uint8_t Expected(const Rows& rows, int32_t x, int32_t y, int channel) {
  return rows.rgb[(static_cast<size_t>(y) * static_cast<size_t>(rows.info.width) + static_cast<size_t>(x)) * 3 +
                  static_cast<size_t>(2 - channel)];
}

// One rectangle, stride and buffer size made of seed, checked against a
// plain reckoning of what the copy must do.
void CheckCopy(const ZbmPicture& picture, const Rows& rows, uint32_t seed) {
  const int32_t width = picture.width(), height = picture.height();
  // Mostly inside, sometimes across an edge or far out.
  const int32_t x = static_cast<int32_t>(seed % static_cast<uint32_t>(width + 2)) - 1;
  const int32_t y = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(height + 2)) - 1;
  const int32_t w = static_cast<int32_t>((seed >> 16) % 9);
  const int32_t h = static_cast<int32_t>((seed >> 20) % 9);
  // A stride from two bytes short of the rows to five past.
  const uint32_t padded = 3 * static_cast<uint32_t>(w) + ((seed >> 24) & 7);
  const uint32_t stride = padded < 2 ? 0 : padded - 2;
  const uint64_t needed = h == 0 ? 0 : uint64_t{stride} * static_cast<uint64_t>(h - 1) + 3 * static_cast<uint64_t>(w);
  // The buffer as large as the rows, or a byte short.
  const uint32_t bufferSize = static_cast<uint32_t>(needed) - (needed > 0 ? (seed >> 28) & 1 : 0);

  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize) + 16, 0xA5);
  const PictureCopy got = picture.Copy(false, x, y, w, h, stride, bufferSize, buffer.data());
  PictureCopy want = PictureCopy::Copied;
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > width || static_cast<int64_t>(y) + h > height)
    want = PictureCopy::BadArgument;
  else if (w == 0 || h == 0)
    want = PictureCopy::Copied;
  else if (stride < 3 * static_cast<uint32_t>(w))
    want = PictureCopy::BadArgument;
  else if (needed > bufferSize)
    want = PictureCopy::ShortBuffer;
  FUZZ_CHECK(got == want);
  size_t untouched = 0;
  if (got == PictureCopy::Copied && w > 0 && h > 0) {
    for (int32_t row = 0; row < h; row++)
      for (int32_t col = 0; col < w; col++)
        for (int channel = 0; channel < 3; channel++)
          FUZZ_CHECK(buffer[static_cast<size_t>(stride) * static_cast<size_t>(row) + 3 * static_cast<size_t>(col) +
                            static_cast<size_t>(channel)] == Expected(rows, x + col, y + row, channel));
    untouched = static_cast<size_t>(needed);
  }
  for (size_t i = untouched; i < buffer.size(); i++) FUZZ_CHECK(buffer[i] == 0xA5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  const uint8_t copies = data[0];
  const uint8_t* file = data + kControlBytes;
  const size_t fileSize = size - kControlBytes;

  const Rows rows = RowReaderRows(file, fileSize);
  const uint64_t pictureBytes =
      rows.known ? 3 * static_cast<uint64_t>(rows.info.width) * static_cast<uint64_t>(rows.info.height) : 0;
  if (pictureBytes > kPictureBudget) return 0;

  ZbmPicture picture;
  PictureRead read;
  {
    PictureReader reader(&picture);
    size_t at = 0;
    for (int piece = 0; at < fileSize; piece = (piece + 1) % 3) {
      size_t n = PieceSize(data[1 + piece]);
      if (n > fileSize - at) n = fileSize - at;
      std::vector<uint8_t> block(file + at, file + at + n);
      at += n;
      if (!reader.Feed(block.data(), block.size())) break;
    }
    read = reader.Finish();
  }

  const bool signature = ZbmHasSignature(file, fileSize) != 0;
  FUZZ_CHECK((read == PictureRead::NotZbm) == !signature);
  if (signature) FUZZ_CHECK((read == PictureRead::Read) == (rows.result == ZBM_READ_OK));
  // Want of memory as the whole read finds it, or the picture's own bound
  // on a size that the read in pieces learnt before the stream's refusal
  // (which the whole read reached first).
  if (read == PictureRead::NoMemory) FUZZ_CHECK(rows.result == ZBM_READ_NO_MEMORY || !rows.known);
  if (read != PictureRead::Read) {
    FUZZ_CHECK(!picture.Complete());
    return 0;
  }

  FUZZ_CHECK(picture.Complete());
  FUZZ_CHECK(picture.width() == rows.info.width && picture.height() == rows.info.height);
  // Every row whole, then rectangles.
  const uint32_t stride = 3 * static_cast<uint32_t>(picture.width());
  std::vector<uint8_t> row(stride);
  for (int32_t y = 0; y < picture.height(); y++) {
    FUZZ_CHECK(picture.Copy(false, 0, y, picture.width(), 1, stride, stride, row.data()) == PictureCopy::Copied);
    for (int32_t x = 0; x < picture.width(); x++)
      for (int channel = 0; channel < 3; channel++)
        FUZZ_CHECK(row[3 * static_cast<size_t>(x) + static_cast<size_t>(channel)] == Expected(rows, x, y, channel));
  }
  uint32_t seed = 0x9E3779B9u * (copies + 1u);
  for (int i = 0; i < 8; i++) {
    seed = seed * 1664525u + 1013904223u + static_cast<uint32_t>(fileSize);
    CheckCopy(picture, rows, seed);
  }
  return 0;
}

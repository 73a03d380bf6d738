// The decoder's picture: rows in blocks, rectangles out.
#include "wic/wic_picture.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Rows are kept in blocks of about this many bytes (one row at least).
constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

ZbmPicture::~ZbmPicture() { Clear(); }

// Leaves height_ at 0, so PutRow refuses rows and Complete is false until the next Start.
void ZbmPicture::Clear() {
  for (uint8_t* block : blocks_) free(block);
  blocks_.clear();
  width_ = height_ = 0;
  rowsPut_ = 0;
}

// Takes no memory and does not drop earlier rows, so a picture already used needs Clear first.
bool ZbmPicture::Start(int32_t width, int32_t height, bool topDown) {
  if (width < 1 || height < 1) return false;
  const uint64_t rowBytes = 3 * static_cast<uint64_t>(width);
  if (rowBytes * static_cast<uint64_t>(height) > kLargestPictureBytes) return false;
  width_ = width;
  height_ = height;
  topDown_ = topDown;
  rowBytes_ = static_cast<size_t>(rowBytes);
  // At width 1000 a row is 3000 bytes and a block holds 1048576 / 3000 = 349 rows; the next line
  // cuts that to 100 for a picture 100 rows high.
  blockRows_ = rowBytes_ >= kBlockBytes ? 1 : static_cast<uint32_t>(kBlockBytes / rowBytes_);
  if (blockRows_ > static_cast<uint32_t>(height)) blockRows_ = static_cast<uint32_t>(height);
  return true;
}

bool ZbmPicture::PutRow(const uint8_t* rgb) {
  if (rowsPut_ >= static_cast<uint32_t>(height_)) return false;
  const uint32_t inBlock = rowsPut_ % blockRows_;
  if (inBlock == 0) {
    uint8_t* block = static_cast<uint8_t*>(malloc(rowBytes_ * blockRows_));
    if (block == nullptr) return false;
    try {
      blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
      // The vector did not take the pointer, so Clear would never free this block.
      free(block);
      return false;
    }
  }
  uint8_t* bgr = blocks_.back() + inBlock * rowBytes_;
  for (int32_t x = 0; x < width_; x++, rgb += 3, bgr += 3) {
    bgr[0] = rgb[2];
    bgr[1] = rgb[1];
    bgr[2] = rgb[0];
  }
  rowsPut_++;
  return true;
}

const uint8_t* ZbmPicture::Row(int32_t y) const {
  // Blocks hold rows in file order. In a bottom-up picture of 10 rows, the top row arrived last,
  // as number 9; with 4 rows to a block it is row 1 of block 2.
  const uint32_t arrival = topDown_ ? static_cast<uint32_t>(y) : static_cast<uint32_t>(height_ - 1 - y);
  return blocks_[arrival / blockRows_] + (arrival % blockRows_) * rowBytes_;
}

PictureCopy ZbmPicture::Copy(bool whole, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t stride,
                             uint32_t bufferSize, uint8_t* buffer) const {
  if (whole) {
    x = 0;
    y = 0;
    w = width_;
    h = height_;
  }
  // Requiring every row here means Row cannot index a block that was never taken.
  if (buffer == nullptr || !Complete()) return PictureCopy::BadArgument;
  if (x < 0 || y < 0 || w < 0 || h < 0) return PictureCopy::BadArgument;
  // Summed in 64 bits, so a large x plus w cannot wrap round and pass as inside.
  if (static_cast<int64_t>(x) + w > width_ || static_cast<int64_t>(y) + h > height_) return PictureCopy::BadArgument;
  // An empty rectangle within the picture succeeds whatever the stride, and it must leave before h
  // - 1 is computed below.
  if (w == 0 || h == 0) return PictureCopy::Copied;
  const uint64_t copied = 3 * static_cast<uint64_t>(w);
  if (stride < copied) return PictureCopy::BadArgument;
  // The rows end within the buffer: all sums in 64 bits, so that a stride
  // times the rows past 32 bits is a short buffer, not a small product.
  if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(h - 1) + copied > bufferSize)
    return PictureCopy::ShortBuffer;
  for (int32_t row = 0; row < h; row++)
    memcpy(buffer + static_cast<size_t>(stride) * static_cast<size_t>(row), Row(y + row) + 3 * static_cast<size_t>(x),
           static_cast<size_t>(copied));
  return PictureCopy::Copied;
}

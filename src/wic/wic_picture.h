// The picture a decoder holds: the rows the core's row reader gives, kept
// as blue, green, red (WIC's 24bppBGR), in blocks taken as the rows come,
// so that a header claiming more rows than the stream makes takes nothing
// for them. Copies of a rectangle into a caller's buffer, with the checks
// CopyPixels owes its callers. No Win32 calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a copy of a rectangle came to.
// The largest picture a decoder keeps, in bytes of BGR: some 179 million
// pixels. A run-length file of a few kilobytes can rightly describe a
// picture of gigabytes, and a thumbnailer would take them all for it; past
// this the picture is refused for want of memory.
constexpr uint64_t kLargestPictureBytes = uint64_t{512} << 20;

enum class PictureCopy {
  Copied,
  BadArgument,   // no buffer, a rectangle outside the picture, a stride short of a row
  ShortBuffer,   // the buffer cannot hold the rows at that stride
};

class ZbmPicture {
 public:
  ZbmPicture() = default;
  ~ZbmPicture();
  ZbmPicture(const ZbmPicture&) = delete;
  ZbmPicture& operator=(const ZbmPicture&) = delete;

  // The size, before any row. false past kLargestPictureBytes.
  bool Start(int32_t width, int32_t height, bool topDown);
  // The next row in the file's order, width x 3 bytes of red, green, blue.
  // false when its block could not be had.
  bool PutRow(const uint8_t* rgb);
  // Back to no picture, every block given back.
  void Clear();
  // Every row has come.
  bool Complete() const { return rowsPut_ == static_cast<uint32_t>(height_) && height_ > 0; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // The rectangle (x, y, w, h; whole: the whole picture) into buffer:
  // h rows of w x 3 bytes, stride bytes apart; bufferSize bytes may be
  // written, the last row needing no padding.
  PictureCopy Copy(bool whole, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t stride, uint32_t bufferSize,
                   uint8_t* buffer) const;

 private:
  // Row y counted from the top.
  const uint8_t* Row(int32_t y) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  bool topDown_ = false;
  size_t rowBytes_ = 0;
  uint32_t blockRows_ = 1;
  uint32_t rowsPut_ = 0;
  std::vector<uint8_t*> blocks_;
};

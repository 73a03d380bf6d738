// ZbmReadImage: one file in memory through the viewer's decoding and ZBmake2
// into an image of its own; its rows as red, green and blue.
#include "image/zbm_pixels.h"

#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "image/image_record.h"
#include "image/pixel_rows.h"
#include "image/zbm_container.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"
#include "image/zbm_row_reader.h"

int ZbmReadImage(const uint8_t* bytes, size_t size, ZbmImage* out, char* message, size_t messageSize) {
  memset(out, 0, sizeof *out);
  if (message != nullptr && messageSize != 0) message[0] = '\0';
  // The reports go to the caller's buffer, worded as the viewer's boxes.
  MessageReport report = {message, messageSize, 0, 0};
  const Reporter to = MessageReporter(&report);
  if (bytes == nullptr) size = 0;

  ImageRecord* record = static_cast<ImageRecord*>(calloc(1, sizeof(ImageRecord)));
  if (record == nullptr) {
    ReportStatus(to, NoMemory);
    return ZBM_READ_NO_MEMORY;
  }
  // The viewer's load of the bytes, into a record of the call's own.
  if (LoadZbmBytes(to, record, "", bytes, size) != 1) {
    ReleaseSurface(nullptr, record);
    free(record);
    return report.code == NoMemory ? ZBM_READ_NO_MEMORY : ZBM_READ_REFUSED;
  }

  out->width = record->width;
  out->height = record->height;
  out->depth = record->depth;
  out->topDown = record->header.biHeight != record->height;
  out->compression = record->header.biCompression;
  out->colorCount = record->header.biClrUsed;
  out->rowBytes = record->header.biSizeImage / static_cast<uint32_t>(record->height);
  out->pixels = record->pixels;
  static_assert(sizeof out->colors == sizeof record->colors, "one colour table");
  memcpy(out->colors, record->colors, sizeof out->colors);
  out->record = record;
  return ZBM_READ_OK;
}

void ZbmFreeImage(ZbmImage* image) {
  if (image == nullptr) return;
  ImageRecord* record = static_cast<ImageRecord*>(image->record);
  if (record != nullptr) {
    ReleaseSurface(nullptr, record);
    free(record);
  }
  memset(image, 0, sizeof *image);
}

int ZbmHasSignature(const uint8_t* bytes, size_t size) {
  return bytes != nullptr && size >= kZbmSignatureSize && CheckZbmSignature(bytes, size) == nullptr;
}

namespace {

// Blue, green, red at bgr to red, green, blue, in place, for width pixels.
void SwapRedBlue(uint8_t* pixels, int32_t width) {
  for (int32_t x = 0; x < width; x++, pixels += 3) {
    uint8_t blue = pixels[0];
    pixels[0] = pixels[2];
    pixels[2] = blue;
  }
}

// The conversions read width, depth, compression and colors, which a
// whole image (ZbmImage) and a row reader's image (ZbmImageInfo) both have.
template <typename Image>
void IndexedRow(const Image* image, const uint8_t* source, uint8_t* rgb) {
  const int bits = image->depth;
  const unsigned mask = (1u << bits) - 1;
  for (int32_t x = 0; x < image->width; x++, rgb += 3) {
    // Pixels fill each byte from its most significant bits down.
    size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
    unsigned index = (source[bit / 8] >> (8 - bits - bit % 8)) & mask;
    const uint8_t* entry = image->colors[index];
    rgb[0] = entry[2];
    rgb[1] = entry[1];
    rgb[2] = entry[0];
  }
}

template <typename Image>
ChannelMasks MasksOf(const Image* image) {
  return MasksFromColorTable(image->colors);
}

// 16-bit pixels as the writer converts them.
template <typename Image>
void Row16(const Image* image, const uint8_t* source, uint8_t* rgb) {
  ConvertRow16(source, rgb, image->width, ChooseRow16Conversion(image->compression, image->colors), MasksOf(image));
  SwapRedBlue(rgb, image->width);
}

// 32-bit words: blue, green, red and a byte that is not read, unless the
// masks put the channels elsewhere.
template <typename Image>
void Row32(const Image* image, const uint8_t* source, uint8_t* rgb) {
  ChannelMasks masks = MasksOf(image);
  bool plain = image->compression != BI_BITFIELDS || IsStandardMasks32(masks);
  for (int32_t x = 0; x < image->width; x++, source += 4, rgb += 3) {
    if (plain) {
      rgb[0] = source[2];
      rgb[1] = source[1];
      rgb[2] = source[0];
    } else {
      uint32_t p = static_cast<uint32_t>(source[0]) | static_cast<uint32_t>(source[1]) << 8 |
                   static_cast<uint32_t>(source[2]) << 16 | static_cast<uint32_t>(source[3]) << 24;
      rgb[0] = MaskedChannel(p, masks.red);
      rgb[1] = MaskedChannel(p, masks.green);
      rgb[2] = MaskedChannel(p, masks.blue);
    }
  }
}

// One stored row to its colours; 0 for a depth that has none.
template <typename Image>
int StoredRowToRgb(const Image* image, const uint8_t* source, uint8_t* rgb) {
  switch (image->depth) {
    case 2:
    case 4:
    case 8:
      IndexedRow(image, source, rgb);
      return 1;
    case 16:
      Row16(image, source, rgb);
      return 1;
    case 24:
      memcpy(rgb, source, 3 * static_cast<size_t>(image->width));
      SwapRedBlue(rgb, image->width);
      return 1;
    case 32:
      Row32(image, source, rgb);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int ZbmImageRgbRow(const ZbmImage* image, int32_t row, uint8_t* rgb) {
  if (image == nullptr || image->pixels == nullptr || row < 0 || row >= image->height) return 0;
  int32_t stored = image->topDown ? row : image->height - 1 - row;
  return StoredRowToRgb(image, image->pixels + static_cast<size_t>(stored) * image->rowBytes, rgb);
}

void ZbmStoredRowToRgb(const ZbmImageInfo* info, const uint8_t* stored, uint8_t* rgb) {
  StoredRowToRgb(info, stored, rgb);
}

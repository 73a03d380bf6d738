#include "image/zbm_image_read.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "export/pixel_rows.h"
#include "image/error_report.h"
#include "image/image_record.h"
#include "image/large_block.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"
#include "image/zbm_read_report.h"

void PutZbmReport(ZbmReadReport* report, const char* text) {
  if (report->reports++ != 0) return;
  if (report->text != nullptr && report->capacity != 0) CopyText(report->text, report->capacity, text);
}

namespace {

// A refusal of the reader's own, worded as the viewer's box words it.
int Refuse(ZbmReadReport* report, int code, const char* detail) {
  PutZbmReport(report, ComposeErrorText(code, detail).c_str());
  return code == NoMemory ? ZBM_READ_NO_MEMORY : ZBM_READ_REFUSED;
}

// The steps of LoadZbm from the file's bytes on, with the reports going to
// report and a record of the call's own.
int ReadInto(const uint8_t* bytes, size_t size, ImageRecord* record, ZbmReadReport* report) {
  ZbmHeader header;
  if (const char* refusal = CheckZbmHeader(bytes, size, &header)) return Refuse(report, GeneralError, refusal);

  uint64_t capacity = ZbmOutputCapacity(header, size);
  uint8_t* output = nullptr;
  if (capacity <= SIZE_MAX) output = static_cast<uint8_t*>(AllocateClearedLargeBlock(static_cast<size_t>(capacity)));
  if (output == nullptr) return Refuse(report, NoMemory, nullptr);

  uint64_t limit = ZbmOutputLimit(header, capacity);
  ZbmDecodeResult decoded =
      DecodeZbmStream(bytes + header.streamOffset, bytes + size, output, output + static_cast<size_t>(limit),
                      ZbmOutputCleared);
  if (decoded.refusal != nullptr) {
    free(output);
    return Refuse(report, GeneralError, decoded.refusal);
  }
  for (size_t i = 0; i < kZbmInvertedBytes; i++) output[i] = static_cast<uint8_t>(~output[i]);

  // ZBmake2 reports its own refusals to the window, which is the report.
  int made = ZBmake2(ZbmReportWindow(report), record, output, decoded.decodedLength, 0);
  free(output);
  return made == 1 ? ZBM_READ_OK : ZBM_READ_REFUSED;
}

}  // namespace

int ZbmReadImage(const uint8_t* bytes, size_t size, ZbmImage* out, char* message, size_t messageSize) {
  memset(out, 0, sizeof *out);
  if (message != nullptr && messageSize != 0) message[0] = '\0';
  ZbmReadReport report = {message, messageSize, 0};
  if (bytes == nullptr) size = 0;

  ImageRecord* record = static_cast<ImageRecord*>(calloc(1, sizeof(ImageRecord)));
  if (record == nullptr) return Refuse(&report, NoMemory, nullptr);
  int result;
  try {
    result = ReadInto(bytes, size, record, &report);
  } catch (const std::bad_alloc&) {
    // Only the text of a report can throw, and only for want of memory.
    ReleaseSurface(nullptr, record);
    free(record);
    return ZBM_READ_NO_MEMORY;
  }
  if (result != ZBM_READ_OK) {
    ReleaseSurface(nullptr, record);
    free(record);
    return result;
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
  return bytes != nullptr && size >= kZbmSignatureSize && memcmp(bytes, kZbmSignature, kZbmSignatureSize) == 0;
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

void IndexedRow(const ZbmImage* image, const uint8_t* source, uint8_t* rgb) {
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

ChannelMasks MasksOf(const ZbmImage* image) { return MasksFromColorTable(image->colors); }

// The writer's choice for a 16-bit image: the two fixed layouts when the
// masks name them (or there are none), any other masks as they are.
void Row16(const ZbmImage* image, const uint8_t* source, uint8_t* rgb) {
  if (image->compression == BI_BITFIELDS) {
    ChannelMasks masks = MasksOf(image);
    if (masks.red == 0xF800 && masks.green == 0x07E0 && masks.blue == 0x001F) {
      ConvertRow16To24(source, rgb, image->width, Layout565);
    } else if (masks.red == 0x7C00 && masks.green == 0x03E0 && masks.blue == 0x001F) {
      ConvertRow16To24(source, rgb, image->width, Layout555);
    } else {
      ConvertRowMasked16To24(source, rgb, image->width, masks);
    }
  } else {
    ConvertRow16To24(source, rgb, image->width, Layout555);
  }
  SwapRedBlue(rgb, image->width);
}

// 32-bit words: blue, green, red and a byte that is not read, unless the
// masks put the channels elsewhere.
void Row32(const ZbmImage* image, const uint8_t* source, uint8_t* rgb) {
  ChannelMasks masks = MasksOf(image);
  bool plain = image->compression != BI_BITFIELDS ||
               (masks.red == 0x00FF0000u && masks.green == 0x0000FF00u && masks.blue == 0x000000FFu);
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

}  // namespace

int ZbmImageRgbRow(const ZbmImage* image, int32_t row, uint8_t* rgb) {
  if (image == nullptr || image->pixels == nullptr || row < 0 || row >= image->height) return 0;
  int32_t stored = image->topDown ? row : image->height - 1 - row;
  const uint8_t* source = image->pixels + static_cast<size_t>(stored) * image->rowBytes;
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

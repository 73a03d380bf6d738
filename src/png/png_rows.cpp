// The PNG layout of an image record (colour type, bit depth, palette) and its
// rows, top row first, in the BMP writer's colours.
#include "png/png_rows.h"

#include <cstring>

#include "image/pixel_rows.h"

namespace {

// Stored rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, and (120 + 31) /
// 32 * 4 gives 16 bytes.
uint64_t RecordRowBytes(const ImageRecord& record) {
  return (static_cast<uint64_t>(record.width) * static_cast<uint64_t>(record.depth) + 31) / 32 * 4;
}

// 32-bit words go out unchanged as BI_RGB (blue, green, red, fourth byte)
// unless bit fields other than the standard ones order the channels.
bool Needs32Masks(const ImageRecord& record) {
  if (record.header.biCompression != BI_BITFIELDS) return false;
  return !IsStandardMasks32(MasksFromColorTable(record.colors));
}

// width pixels of step bytes each, blue-green-red first, into 3-byte pixels.
void PutColors(const uint8_t* bgr, size_t step, uint32_t width, PngChannelOrder order, uint8_t* out) {
  // Only the source moves by step, so the fourth byte of a 4-byte pixel is skipped.
  for (uint32_t x = 0; x < width; x++, bgr += step, out += 3) {
    if (order == PngChannelOrder::Rgb) {
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
    } else {
      out[0] = bgr[0];
      out[1] = bgr[1];
      out[2] = bgr[2];
    }
  }
}

}  // namespace

bool ChoosePngRowsLayout(const ImageRecord& record, PngLayout* layout) {
  if (record.width < 1 || record.height < 1) return false;
  const uint32_t width = static_cast<uint32_t>(record.width);
  switch (record.depth) {
    case 2:
    case 4:
    case 8:
      layout->colorType = PngIndexed;
      layout->bitDepth = static_cast<uint8_t>(record.depth);
      layout->paletteSize = static_cast<uint16_t>(1u << record.depth);
      layout->rowBytes = (static_cast<size_t>(width) * record.depth + 7) / 8;
      break;
    case 16:
    case 24:
    case 32:
      layout->colorType = PngRgb;
      layout->bitDepth = 8;
      layout->paletteSize = 0;
      layout->rowBytes = static_cast<size_t>(width) * 3;
      break;
    default:
      return false;
  }
  if (RecordRowBytes(record) * static_cast<uint64_t>(record.height) > record.header.biSizeImage) return false;
  layout->width = width;
  layout->height = static_cast<uint32_t>(record.height);
  return true;
}

bool ChoosePngLayout(const ImageRecord& record, PngLayout* layout) {
  return record.pixels != nullptr && ChoosePngRowsLayout(record, layout);
}

void MakePngPalette(const ImageRecord& record, const PngLayout& layout, PngColor* palette) {
  for (uint16_t i = 0; i < layout.paletteSize && i < 256; i++)
    palette[i] = {record.colors[i].rgbRed, record.colors[i].rgbGreen, record.colors[i].rgbBlue};
}

uint32_t PngStoredRow(const ImageRecord& record, const PngLayout& layout, uint32_t y) {
  // Bottom-up storage holds the picture's top row last.
  const bool bottomUp = record.header.biHeight == record.height;
  return bottomUp ? layout.height - 1 - y : y;
}

uint64_t PngStoredRowBytes(const ImageRecord& record) { return RecordRowBytes(record); }

void MakePngRow(const ImageRecord& record, const PngLayout& layout, uint32_t y, PngChannelOrder order, uint8_t* out) {
  const uint64_t stored = PngStoredRow(record, layout, y);
  MakePngRowFrom(record, layout, record.pixels + static_cast<size_t>(stored * RecordRowBytes(record)), order, out);
}

void MakePngRowFrom(const ImageRecord& record, const PngLayout& layout, const uint8_t* row, PngChannelOrder order,
                    uint8_t* out) {
  if (layout.colorType == PngIndexed) {
    memcpy(out, row, layout.rowBytes);
    const unsigned usedBits = (layout.width * layout.bitDepth) % 8;
    if (usedBits != 0) out[layout.rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> usedBits);
    return;
  }
  switch (record.depth) {
    case 24:
      PutColors(row, 3, layout.width, order, out);
      return;
    case 32:
      if (Needs32Masks(record)) {
        // The writer's conversion, 64 pixels at a time through a small
        // buffer.
        uint8_t words[4 * 64];
        for (uint32_t x = 0; x < layout.width; x += 64) {
          uint32_t n = layout.width - x < 64 ? layout.width - x : 64;
          ConvertRowMasked32(row + 4 * static_cast<size_t>(x), words, static_cast<int32_t>(n),
                             MasksFromColorTable(record.colors));
          PutColors(words, 4, n, order, out + 3 * static_cast<size_t>(x));
        }
      } else {
        PutColors(row, 4, layout.width, order, out);
      }
      return;
    case 16: {
      // The writer's 24-bit pixels, made in place, then put in PNG order.
      const int32_t width = static_cast<int32_t>(layout.width);
      ConvertRow16(row, out, width, ChooseRow16Conversion(record.header.biCompression, record.colors),
                   MasksFromColorTable(record.colors));
      if (order == PngChannelOrder::Rgb) {
        for (uint32_t x = 0; x < layout.width; x++) {
          uint8_t blue = out[3 * x];
          out[3 * x] = out[3 * x + 2];
          out[3 * x + 2] = blue;
        }
      }
      return;
    }
  }
}

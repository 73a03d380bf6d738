// How an image record becomes a PNG: the colour type and bit depth it is
// written as, its palette, and each PNG row (top row first) made from the
// record's pixel storage. The pixels are those the BMP writer writes: the
// same colour table, 16-bit and bit-field pixels converted as it converts
// them. Pure functions; the encoders (png_codec_*.cpp) only carry the rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_record.h"

// PNG colour types used here.
enum PngColorType : uint8_t {
  PngGrey = 0,
  PngRgb = 2,
  PngIndexed = 3,
  PngGreyAlpha = 4,
  PngRgba = 6,
};

struct PngColor {
  uint8_t red, green, blue;
};

struct PngLayout {
  uint32_t width;
  uint32_t height;
  PngColorType colorType;  // PngIndexed or PngRgb
  uint8_t bitDepth;        // 2, 4 or 8 (indexed); 8 (RGB)
  uint16_t paletteSize;    // entries the indices can reach; 0 for RGB
  size_t rowBytes;         // bytes of one PNG row, without the filter byte
};

// The order of the three colour bytes in a made RGB row: PNG's own order,
// or blue first, as the Windows Imaging Component takes 24-bit rows.
enum class PngChannelOrder { Rgb, Bgr };

// The PNG form of a loaded record: 2-, 4- and 8-bit images indexed at their
// own depth with 4, 16 and 256 palette entries; every other depth 8-bit
// RGB. False for a record that holds no image this can describe (depth 0,
// a size below 1, rows that overrun the pixel block).
bool ChoosePngLayout(const ImageRecord& record, PngLayout* layout);
// The same for a record whose rows come apart from it (pixels may be
// null): the header and the colour table decide.
bool ChoosePngRowsLayout(const ImageRecord& record, PngLayout* layout);

// The palette of an indexed layout: the first layout.paletteSize entries
// of the record's colour table, as the BMP writer writes them.
void MakePngPalette(const ImageRecord& record, const PngLayout& layout, PngColor* palette);

// Row y of the picture, counted from the top, into out (layout.rowBytes
// bytes). Indexed rows are the record's packed indices with the unused
// bits of the last byte cleared.
void MakePngRow(const ImageRecord& record, const PngLayout& layout, uint32_t y, PngChannelOrder order, uint8_t* out);
// The same from the record's stored row at row (the row of the pixel
// storage that holds the picture's row y: see PngStoredRow).
void MakePngRowFrom(const ImageRecord& record, const PngLayout& layout, const uint8_t* row, PngChannelOrder order,
                    uint8_t* out);
// Which row of the record's storage holds the picture's row y (from the
// top), and the bytes of a stored row.
uint32_t PngStoredRow(const ImageRecord& record, const PngLayout& layout, uint32_t y);
uint64_t PngStoredRowBytes(const ImageRecord& record);

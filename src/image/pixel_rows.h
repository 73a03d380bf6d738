// Pixel conversions of the BMP writer, one row at a time, and its choice
// of conversion: the PNG writer and the loaders' reading entry give the
// same image the same colours through them.
#pragma once

#include <cstdint>

// The two fixed layouts of 16-bit pixels.
enum Row16Layout : int {
  Layout555 = 0,  // x-5-5-5: the top bit is ignored
  Layout565 = 1,  // 5-6-5
};

// Converts width 16-bit little-endian pixels at source into width 3-byte
// pixels (blue, green, red) at out. Each channel's field moves to the top
// of its byte; the bits below stay 0.
void ConvertRow16To24(const uint8_t* source, uint8_t* out, int32_t width, Row16Layout layout);

// Any bit-field masks: each channel's field is moved so that its top bit
// lands on bit 7 of the output byte (the bits below stay 0, a field wider
// than 8 bits keeps its top 8 bits); a mask of 0 gives 0.
struct ChannelMasks {
  uint32_t red;
  uint32_t green;
  uint32_t blue;
};

// The masks of a record's bit-field image: the first three 32-bit words
// of its colour table.
ChannelMasks MasksFromColorTable(const void* colors);

// One channel of one pixel word.
uint8_t MaskedChannel(uint32_t pixel, uint32_t mask);

// width 16-bit pixels into 3-byte pixels, by masks.
void ConvertRowMasked16To24(const uint8_t* source, uint8_t* out, int32_t width, const ChannelMasks& masks);
// width 32-bit pixels into 4-byte pixels (blue, green, red, 0), by masks.
void ConvertRowMasked32(const uint8_t* source, uint8_t* out, int32_t width, const ChannelMasks& masks);

// Three masks of 0 describe no fields: the depth's default layout.
inline bool HasNoFields(const ChannelMasks& masks) { return masks.red == 0 && masks.green == 0 && masks.blue == 0; }
// The masks of the default 8-8-8 layout of 32-bit pixels.
inline bool IsStandardMasks32(const ChannelMasks& masks) {
  return masks.red == 0x00FF0000u && masks.green == 0x0000FF00u && masks.blue == 0x000000FFu;
}

// How 16-bit pixels become 24-bit ones.
enum Row16Conversion : int {
  Row16Fixed555,  // BI_RGB, the 5-5-5 masks, or no fields
  Row16Fixed565,  // exactly the 5-6-5 masks
  Row16Masked,    // any other masks, field by field
};

// The choice for a 16-bit image of this compression whose colour table
// (the masks with BI_BITFIELDS) is colors.
Row16Conversion ChooseRow16Conversion(uint32_t compression, const void* colors);

// width 16-bit pixels into 3-byte pixels (blue, green, red) as conversion
// says; masks are read for Row16Masked only.
void ConvertRow16(const uint8_t* source, uint8_t* out, int32_t width, Row16Conversion conversion,
                  const ChannelMasks& masks);

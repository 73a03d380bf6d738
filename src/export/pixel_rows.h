// Pixel conversions of the BMP writer, one row at a time.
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

/*
 * Turns rows of 16-bit and 32-bit pixels into blue, green, red bytes, by constant shifts for the
 * two fixed layouts and by shifts worked out from bit masks otherwise. On the masked paths FieldOf
 * finds a channel's shift and Take applies it. Nothing is kept between calls, and no row padding
 * is written.
 */
#include "export/pixel_rows.h"

#include <cstring>

namespace {

// A mask turned into a shift: the field's top bit goes to bit 7.
struct ChannelField {
  uint32_t mask;
  int shift;  // right shift when positive, left shift when negative
};

ChannelField FieldOf(uint32_t mask) {
  int top = -1;
  for (int bit = 31; bit >= 0; bit--) {
    if (mask & (1u << bit)) {
      top = bit;
      break;
    }
  }
  // 0x7C00 has top bit 14 and shifts right by 7; 0x1F has top bit 4 and shifts left by 3. A mask
  // of 0 gives -8, but callers answer 0 without using it.
  return {mask, top - 7};
}

inline uint8_t Take(uint32_t pixel, const ChannelField& field) {
  uint32_t value = pixel & field.mask;
  if (field.shift >= 0) return static_cast<uint8_t>(value >> field.shift);
  return static_cast<uint8_t>(value << -field.shift);
}

}  // namespace

void ConvertRow16To24(const uint8_t* source, uint8_t* out, int32_t width, Row16Layout layout) {
  if (layout == Layout565) {
    for (int32_t x = 0; x < width; x++) {
      unsigned p = source[0] | (source[1] << 8);
      out[0] = static_cast<uint8_t>((p & 0x1F) << 3);
      // Green is bits 5 to 10: the shift puts them on bits 2 to 7 and 0xFC clears what is left of
      // blue.
      out[1] = static_cast<uint8_t>((p >> 3) & 0xFC);
      out[2] = static_cast<uint8_t>((p >> 8) & 0xF8);
      source += 2;
      out += 3;
    }
  } else {
    for (int32_t x = 0; x < width; x++) {
      unsigned p = source[0] | (source[1] << 8);
      out[0] = static_cast<uint8_t>((p & 0x1F) << 3);
      out[1] = static_cast<uint8_t>((p >> 2) & 0xF8);
      out[2] = static_cast<uint8_t>((p >> 7) & 0xF8);
      source += 2;
      out += 3;
    }
  }
}

ChannelMasks MasksFromColorTable(const void* colors) {
  uint32_t words[3];
  // Copied bytewise, so colors need not be aligned for uint32_t; 12 bytes must be readable.
  memcpy(words, colors, sizeof words);
  return {words[0], words[1], words[2]};
}

uint8_t MaskedChannel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  return Take(pixel, FieldOf(mask));
}

void ConvertRowMasked16To24(const uint8_t* source, uint8_t* out, int32_t width, const ChannelMasks& masks) {
  const ChannelField red = FieldOf(masks.red), green = FieldOf(masks.green), blue = FieldOf(masks.blue);
  for (int32_t x = 0; x < width; x++) {
    uint32_t p = source[0] | (source[1] << 8);
    out[0] = blue.mask ? Take(p, blue) : 0;
    out[1] = green.mask ? Take(p, green) : 0;
    out[2] = red.mask ? Take(p, red) : 0;
    source += 2;
    out += 3;
  }
}

void ConvertRowMasked32(const uint8_t* source, uint8_t* out, int32_t width, const ChannelMasks& masks) {
  const ChannelField red = FieldOf(masks.red), green = FieldOf(masks.green), blue = FieldOf(masks.blue);
  for (int32_t x = 0; x < width; x++) {
    // Widened before shifting: a top byte of 0x80 or more, shifted by 24, would not fit in an int.
    uint32_t p = static_cast<uint32_t>(source[0]) | (static_cast<uint32_t>(source[1]) << 8) |
                 (static_cast<uint32_t>(source[2]) << 16) | (static_cast<uint32_t>(source[3]) << 24);
    out[0] = blue.mask ? Take(p, blue) : 0;
    out[1] = green.mask ? Take(p, green) : 0;
    out[2] = red.mask ? Take(p, red) : 0;
    out[3] = 0;
    source += 4;
    out += 4;
  }
}

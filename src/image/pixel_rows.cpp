// The BMP writer's row conversions: 16-bit pixels to 24-bit (5-5-5, 5-6-5 or
// any masks), 32-bit pixels through their masks.
#include "image/pixel_rows.h"

#include <cstring>

#include "base/win_types.h"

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
  return {mask, top - 7};
}

inline uint8_t Take(uint32_t pixel, const ChannelField& field) {
  uint32_t value = pixel & field.mask;
  if (field.shift >= 0) return static_cast<uint8_t>(value >> field.shift);
  return static_cast<uint8_t>(value << -field.shift);
}

}  // namespace

namespace {

// One 16-bit pixel as the word blue | green << 8 | red << 16, each channel's
// field at the top of its byte.
template <bool Is565>
inline uint32_t Spread16(uint32_t p) {
  if (Is565) return ((p & 0x1Fu) << 3) | ((p << 5) & 0xFC00u) | ((p << 8) & 0xF80000u);
  return ((p & 0x1Fu) << 3) | ((p << 6) & 0xF800u) | ((p << 9) & 0xF80000u);
}

constexpr int32_t kRowBlock = 16;  // pixels per block

// Blocks of 16 pixels: the 16 words are made by one loop of a fixed count
// with no dependence between pixels, which the compiler turns into vector
// code (gcc -O2: "loop vectorized using 16 byte vectors" on x86-64), then
// packed 4 pixels into 12 bytes with two stores (a little-endian machine:
// both builds run on x86). The pixels after the last whole block go one by
// one. Nothing past 3 x width bytes is written.
template <bool Is565>
void Row16To24(const uint8_t* __restrict source, uint8_t* __restrict out, int32_t width) {
  int32_t x = 0;
  for (; x + kRowBlock <= width; x += kRowBlock) {
    uint16_t p[kRowBlock];
    uint32_t w[kRowBlock];
    memcpy(p, source + 2 * x, sizeof p);
    for (int i = 0; i < kRowBlock; i++) w[i] = Spread16<Is565>(p[i]);
    uint8_t* o = out + 3 * x;
    for (int i = 0; i < kRowBlock; i += 4, o += 12) {
      uint64_t low = w[i] | static_cast<uint64_t>(w[i + 1]) << 24 | static_cast<uint64_t>(w[i + 2]) << 48;
      uint32_t high = (w[i + 2] >> 16) | (w[i + 3] << 8);
      memcpy(o, &low, 8);
      memcpy(o + 8, &high, 4);
    }
  }
  for (; x < width; x++) {
    uint32_t w = Spread16<Is565>(static_cast<uint32_t>(source[2 * x] | (source[2 * x + 1] << 8)));
    out[3 * x] = static_cast<uint8_t>(w);
    out[3 * x + 1] = static_cast<uint8_t>(w >> 8);
    out[3 * x + 2] = static_cast<uint8_t>(w >> 16);
  }
}

}  // namespace

void ConvertRow16To24(const uint8_t* source, uint8_t* out, int32_t width, Row16Layout layout) {
  if (layout == Layout565)
    Row16To24<true>(source, out, width);
  else
    Row16To24<false>(source, out, width);
}

ChannelMasks MasksFromColorTable(const void* colors) {
  uint32_t words[3];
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

Row16Conversion ChooseRow16Conversion(uint32_t compression, const void* colors) {
  if (compression != BI_BITFIELDS) return Row16Fixed555;
  const ChannelMasks masks = MasksFromColorTable(colors);
  if (masks.red == 0xF800 && masks.green == 0x07E0 && masks.blue == 0x001F) return Row16Fixed565;
  if ((masks.red == 0x7C00 && masks.green == 0x03E0 && masks.blue == 0x001F) || HasNoFields(masks))
    return Row16Fixed555;
  return Row16Masked;
}

void ConvertRow16(const uint8_t* source, uint8_t* out, int32_t width, Row16Conversion conversion,
                  const ChannelMasks& masks) {
  switch (conversion) {
    case Row16Fixed555: ConvertRow16To24(source, out, width, Layout555); return;
    case Row16Fixed565: ConvertRow16To24(source, out, width, Layout565); return;
    case Row16Masked: ConvertRowMasked16To24(source, out, width, masks); return;
  }
}

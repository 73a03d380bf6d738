#include "image/bmp_rle.h"

#include <cstring>

namespace {

// Escapes: a count byte of 0 followed by one of these.
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfImage = 1;
constexpr uint8_t kDelta = 2;

// Index value at pixel x of row; x < width.
inline void PutIndex(const RleRows& out, uint8_t* row, uint64_t x, uint8_t value) {
  if (out.bitCount == 8) {
    row[x] = value;
    return;
  }
  uint8_t& pair = row[x / 2];
  pair = (x & 1) ? static_cast<uint8_t>((pair & 0xF0) | (value & 0x0F)) : static_cast<uint8_t>((pair & 0x0F) | (value << 4));
}

inline uint64_t Smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

}  // namespace

void DecodeBmpRle(const uint8_t* in, const uint8_t* inEnd, const RleRows& out) {
  if (out.rowBytes == 0 || out.height == 0) return;
  memset(out.rows, 0, out.rowBytes * out.height);
  const bool four = out.bitCount == 4;
  // x may run past the width (the rest of such a run is dropped); y never
  // goes back, so decoding stops once it has left the block.
  uint64_t x = 0, y = 0;
  while (y < out.height && inEnd - in >= 2) {
    const uint8_t count = in[0], value = in[1];
    in += 2;
    uint8_t* row = out.rows + static_cast<size_t>(y) * out.rowBytes;

    if (count != 0) {
      // Encoded run: count pixels of value, or for 4 bits of its two
      // halves in turn, the high one first.
      const uint64_t stop = Smaller(x + count, out.width);
      if (!four && x < stop) {
        memset(row + x, value, static_cast<size_t>(stop - x));
      } else {
        for (uint64_t i = x; i < stop; i++) PutIndex(out, row, i, ((i - x) & 1) ? value & 0x0F : value >> 4);
      }
      x += count;
      continue;
    }

    switch (value) {
      case kEndOfLine:
        x = 0;
        y++;
        break;
      case kEndOfImage:
        return;
      case kDelta:
        if (inEnd - in < 2) return;
        x += in[0];
        y += in[1];
        in += 2;
        break;
      default: {
        // Absolute run: value pixels as they stand, in whole bytes padded
        // up to a 16-bit word. A stream that ends inside it gives the
        // pixels that are there and ends.
        const size_t bytes = four ? (value + 1u) / 2 : value;
        const size_t padded = bytes + (bytes & 1);
        const size_t remaining = static_cast<size_t>(inEnd - in);
        const uint64_t present = remaining >= bytes ? value : (four ? 2 * remaining : remaining);
        const uint64_t stop = Smaller(x + present, out.width);
        for (uint64_t i = x; i < stop; i++) {
          const uint64_t k = i - x;
          PutIndex(out, row, i, four ? ((k & 1) ? in[k / 2] & 0x0F : in[k / 2] >> 4) : in[k]);
        }
        if (remaining < padded) return;
        in += padded;
        x += value;
        break;
      }
    }
  }
}

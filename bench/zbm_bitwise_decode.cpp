/*
 * Decodes a ZBM stream by pulling fields off a bit cursor: a flag bit and a 7-bit length, then
 * either a 10-bit distance to copy from or that many literal bytes. A clear flag with length zero
 * ends the stream and yields the byte count. ReadBit stops at the end of the file, and its failure
 * passes up through ReadField to become -1.
 */
#include "zbm_bitwise_decode.h"

#include <cstring>

namespace {

struct BitCursor {
  const uint8_t* file;
  size_t size;
  size_t byte;
  int bit;  // 7: most significant
};

// One bit under the cursor, then the cursor moves one bit down.
bool ReadBit(BitCursor& c, uint32_t& bit) {
  if (c.byte >= c.size) return false;
  bit = (c.file[c.byte] >> c.bit) & 1u;
  if (c.bit == 0) {
    c.bit = 7;
    c.byte++;
  } else {
    c.bit--;
  }
  return true;
}

bool ReadField(BitCursor& c, int width, uint32_t& value) {
  value = 0;
  for (int i = 0; i < width; i++) {
    uint32_t bit;
    if (!ReadBit(c, bit)) return false;
    value = (value << 1) | bit;
  }
  return true;
}

}  // namespace

int64_t DecodeZbmBitwise(const uint8_t* file, size_t fileSize, uint8_t* out, size_t capacity) {
  if (fileSize < 14) return -1;
  uint32_t streamOffset = static_cast<uint32_t>(file[10]) | (static_cast<uint32_t>(file[11]) << 8) |
                          (static_cast<uint32_t>(file[12]) << 16) | (static_cast<uint32_t>(file[13]) << 24);
  if (streamOffset >= fileSize) return -1;
  // Bit 6, not 7: the top bit of the first stream byte is skipped.
  BitCursor c{file, fileSize, streamOffset, 6};
  size_t written = 0;
  for (;;) {
    uint32_t copy, length;
    if (!ReadField(c, 1, copy) || !ReadField(c, 7, length)) return -1;
    if (copy) {
      uint32_t distance;
      if (!ReadField(c, 10, distance)) return -1;
      if (length == 0) continue;  // reads nothing, whatever the distance
      // written never exceeds capacity, so the subtraction cannot wrap.
      if (distance > written || length > capacity - written) return -1;
      memmove(out + written, out + written - distance, length);
      written += length;
    } else if (length == 0) {
      return static_cast<int64_t>(written);
    } else {
      if (length > capacity - written) return -1;
      for (uint32_t i = 0; i < length; i++) {
        uint32_t value;
        if (!ReadField(c, 8, value)) return -1;
        out[written++] = static_cast<uint8_t>(value);
      }
    }
  }
}

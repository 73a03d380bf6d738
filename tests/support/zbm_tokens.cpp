/*
 * Splits a stream into tokens with one bit index that the take lambda moves along, stepping over
 * literal bytes, until a literal of length 0 ends the walk.
 */
#include "support/zbm_tokens.h"

bool WalkZbmTokens(const uint8_t* stream, size_t size, std::vector<ZbmToken>* tokens) {
  size_t bit = 1;  // bit 7 of the first byte is not used
  auto take = [&](int n, uint32_t* v) {
    // Checked before any bit is read, so a field cut short moves nothing.
    if (bit + n > size * 8) return false;
    *v = 0;
    for (int i = 0; i < n; i++, bit++) *v = *v << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1u);
    return true;
  };
  for (;;) {
    uint32_t copy, length, distance = 0, byte;
    if (!take(1, &copy) || !take(7, &length)) return false;
    if (copy) {
      if (!take(10, &distance)) return false;
    } else if (length == 0) {
      return true;
    } else {
      for (uint32_t i = 0; i < length; i++)
        if (!take(8, &byte)) return false;
    }
    tokens->push_back({copy != 0, length, distance});
  }
}

// Reading back the tokens of a stream, for checking what an encoder emitted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZbmToken {
  bool copy;          // back-reference; otherwise a literal run
  uint32_t length;
  uint32_t distance;  // back-references only
};

// The tokens of a stream up to its end token (not included), read one bit at
// a time. Returns false if the stream is cut short.
bool WalkZbmTokens(const uint8_t* stream, size_t size, std::vector<ZbmToken>* tokens);

// A deliberately plain model of the ZBM stream, one bit at a time, for the
// fuzz targets to hold the real decoder against. It follows the format
// exactly: cursor from bit 6 of the byte at streamOffset, tokens of a copy
// flag and a 7-bit length, 10-bit distances, block moves between
// overlapping regions, an output buffer of decodedSize + 10 bytes (at least
// 100) that starts cleared. Everything a hostile file could use to leave
// its buffers is a refusal here.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

enum class ModelResult {
  Decoded,
  ShortHeader,        // fewer than 14 bytes
  BadSignature,
  OffsetOutsideFile,  // streamOffset at or past the end of the file
  StreamPastEnd,      // a token needs bits past the end of the file
  DistanceTooFar,     // a back-reference before the start of the output
  OutputOverflow,     // output past decodedSize + 10
};

struct ModelDecode {
  ModelResult result = ModelResult::Decoded;
  uint32_t decodedSize = 0;
  uint32_t streamOffset = 0;
  std::vector<uint8_t> buffer;  // the whole output buffer, first 100 bytes inverted back
  size_t decodedLength = 0;     // bytes written by the stream
  bool overlapping = false;     // some back-reference had distance < length
  size_t tokens = 0;
};

inline ModelDecode ModelDecodeZbm(const uint8_t* file, size_t size) {
  static const uint8_t kSignature[6] = {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00};
  ModelDecode m;
  if (size > 0 && memcmp(file, kSignature, size < 6 ? size : 6) != 0) {
    m.result = ModelResult::BadSignature;
    return m;
  }
  if (size < 14) {
    m.result = ModelResult::ShortHeader;
    return m;
  }
  m.decodedSize = static_cast<uint32_t>(file[6] | file[7] << 8 | file[8] << 16) | static_cast<uint32_t>(file[9]) << 24;
  m.streamOffset = static_cast<uint32_t>(file[10] | file[11] << 8 | file[12] << 16) | static_cast<uint32_t>(file[13]) << 24;
  if (m.streamOffset >= size) {
    m.result = ModelResult::OffsetOutsideFile;
    return m;
  }
  uint64_t capacity = static_cast<uint64_t>(m.decodedSize) + 10;
  uint64_t bitsLeft = (static_cast<uint64_t>(size) - m.streamOffset) * 8 - 1;
  uint64_t bytePos = m.streamOffset;
  int bit = 6;
  auto take = [&](int n) -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      v = v << 1 | ((file[bytePos] >> bit) & 1u);
      if (bit == 0) {
        bit = 7;
        bytePos++;
      } else {
        bit--;
      }
    }
    bitsLeft -= static_cast<uint64_t>(n);
    return v;
  };
  // Grown as the stream writes, so that a huge decodedSize costs nothing
  // here; what the real reader allocates is checked by the tests.
  std::vector<uint8_t> out;
  for (;;) {
    if (bitsLeft < 8) {
      m.result = ModelResult::StreamPastEnd;
      return m;
    }
    uint32_t copy = take(1);
    uint32_t length = take(7);
    m.tokens++;
    if (copy) {
      if (bitsLeft < 10) {
        m.result = ModelResult::StreamPastEnd;
        return m;
      }
      uint32_t distance = take(10);
      if (length != 0 && distance > out.size()) {
        m.result = ModelResult::DistanceTooFar;
        return m;
      }
      if (out.size() + length > capacity) {
        m.result = ModelResult::OutputOverflow;
        return m;
      }
      if (distance < length) m.overlapping = true;
      size_t from = out.size() - distance;
      size_t to = out.size();
      if (length == 0) continue;
      out.resize(out.size() + length, 0);
      memmove(out.data() + to, out.data() + from, length);
      continue;
    }
    if (length == 0) break;
    if (bitsLeft < 8ull * length) {
      m.result = ModelResult::StreamPastEnd;
      return m;
    }
    if (out.size() + length > capacity) {
      m.result = ModelResult::OutputOverflow;
      return m;
    }
    for (uint32_t i = 0; i < length; i++) out.push_back(static_cast<uint8_t>(take(8)));
  }
  m.decodedLength = out.size();
  m.buffer = out;
  if (m.buffer.size() < 100) m.buffer.resize(100, 0);
  for (int i = 0; i < 100; i++) m.buffer[i] = static_cast<uint8_t>(~m.buffer[i]);
  return m;
}

// The bit-at-a-time model of the ZBM stream: one bit reader and one token loop
// under the token walk, the baseline decoder and the model decode.
#include "support/zbm_reference_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/zbm_format.h"

namespace {

// The reader's steps are inlined into each way in, so that the cursor and
// the output stay in registers: the benchmarks' baseline runs through them
// and must keep the speed its ratios were measured at.
#define Q4V_MODEL_STEP inline __attribute__((always_inline))

// The cursor: a byte position and a bit number in it (7: most significant).
struct BitCursor {
  const uint8_t* bytes;
  size_t size;
  size_t byte;
  int bit;
};

// A cursor at the first stream bit: bit 6 of bytes[start].
BitCursor StreamCursor(const uint8_t* bytes, size_t size, size_t start) { return {bytes, size, start, kZbmFirstBit}; }

// One bit under the cursor, then the cursor moves one bit down; after bit 0
// it moves to bit 7 of the next byte.
Q4V_MODEL_STEP bool ReadBit(BitCursor& c, uint32_t& bit) {
  if (c.byte >= c.size) return false;
  bit = (c.bytes[c.byte] >> c.bit) & 1u;
  if (c.bit == 0) {
    c.bit = 7;
    c.byte++;
  } else {
    c.bit--;
  }
  return true;
}

// A field of width bits, bit by bit, its most significant bit first.
Q4V_MODEL_STEP bool ReadField(BitCursor& c, int width, uint32_t& value) {
  value = 0;
  for (int i = 0; i < width; i++) {
    uint32_t bit;
    if (!ReadBit(c, bit)) return false;
    value = (value << 1) | bit;
  }
  return true;
}

// Bits from the cursor to the end of the bytes.
Q4V_MODEL_STEP uint64_t BitsLeft(const BitCursor& c) {
  if (c.byte >= c.size) return 0;
  return static_cast<uint64_t>(c.size - c.byte) * 8 - static_cast<uint64_t>(7 - c.bit);
}

// The copy flag and the length, then for a back-reference its distance.
Q4V_MODEL_STEP bool ReadTokenHead(BitCursor& c, ZbmToken& token) {
  uint32_t copy, length, distance = 0;
  if (!ReadField(c, kZbmCopyFlagBits, copy) || !ReadField(c, kZbmLengthBits, length)) return false;
  if (copy && !ReadField(c, kZbmDistanceBits, distance)) return false;
  token = {copy != 0, length, distance};
  return true;
}

// Whether a back-reference starts before the first byte of the output. One
// of length 0 reads and writes nothing, so its distance does not matter.
Q4V_MODEL_STEP bool ReachesBeforeStart(const ZbmToken& reference, size_t written) {
  return reference.length != 0 && reference.distance > written;
}

// The tokens from the cursor to the end token, into out (below), which
// says how much room it has and carries out the moves. Returns Decoded at
// the end token, else the refusal; refusals come in this order: the
// stream runs out, the reference reaches back too far, no room.
template <typename Output>
Q4V_MODEL_STEP ModelResult DecodeTokens(BitCursor& c, Output& out) {
  for (;;) {
    ZbmToken t;
    if (!ReadTokenHead(c, t)) return ModelResult::StreamPastEnd;
    if (t.copy) {
      if (ReachesBeforeStart(t, out.Written())) return ModelResult::DistanceTooFar;
      if (!out.HasRoom(t.length)) return ModelResult::OutputOverflow;
      out.Move(t.distance, t.length);
      continue;
    }
    if (t.length == 0) return ModelResult::Decoded;
    if (BitsLeft(c) < static_cast<uint64_t>(kZbmByteBits) * t.length) return ModelResult::StreamPastEnd;
    if (!out.HasRoom(t.length)) return ModelResult::OutputOverflow;
    for (uint32_t i = 0; i < t.length; i++) {
      uint32_t value;
      // Cannot fail after the count above; checked all the same, which
      // keeps the baseline's loop as fast as it was.
      if (!ReadField(c, kZbmByteBits, value)) return ModelResult::StreamPastEnd;
      out.Put(static_cast<uint8_t>(value));
    }
  }
}

// The caller's buffer of capacity bytes, as the bitwise baseline writes it.
struct BufferOutput {
  uint8_t* out;
  size_t capacity;
  size_t written = 0;
  size_t Written() const { return written; }
  bool HasRoom(uint32_t n) const { return n <= capacity - written; }
  // The bytes that a block move would take from past the output written
  // so far are zeros, whatever the buffer holds there.
  void Move(uint32_t distance, uint32_t length) {
    uint32_t present = distance < length ? distance : length;
    memmove(out + written, out + written - distance, present);
    memset(out + written + present, 0, length - present);
    written += length;
  }
  void Put(uint8_t value) { out[written++] = value; }
};

// A buffer of up to capacity bytes, cleared, that grows as it is written.
struct GrowingOutput {
  std::vector<uint8_t> bytes;
  uint64_t capacity;
  bool overlapping = false;
  size_t Written() const { return bytes.size(); }
  bool HasRoom(uint32_t n) const { return bytes.size() + n <= capacity; }
  void Move(uint32_t distance, uint32_t length) {
    if (distance < length) overlapping = true;
    if (length == 0) return;
    size_t to = bytes.size(), from = to - distance;
    bytes.resize(to + length, 0);
    memmove(bytes.data() + to, bytes.data() + from, length);
  }
  void Put(uint8_t value) { bytes.push_back(value); }
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool WalkZbmTokens(const uint8_t* stream, size_t size, std::vector<ZbmToken>* tokens) {
  BitCursor c = StreamCursor(stream, size, 0);
  for (;;) {
    ZbmToken t;
    if (!ReadTokenHead(c, t)) return false;
    if (!t.copy) {
      if (t.length == 0) return true;
      uint32_t byte;
      for (uint32_t i = 0; i < t.length; i++)
        if (!ReadField(c, kZbmByteBits, byte)) return false;
    }
    tokens->push_back(t);
  }
}

// The benchmarks' baseline: keep it a bit at a time (ReadBit under every
// field), since the decoder's speed is quoted as a ratio to it.
int64_t DecodeZbmBitwise(const uint8_t* file, size_t fileSize, uint8_t* out, size_t capacity) {
  if (fileSize < kZbmHeaderSize) return -1;
  uint32_t streamOffset = Le32(file + kZbmStreamOffsetAt);
  if (streamOffset >= fileSize) return -1;
  BitCursor c = StreamCursor(file, fileSize, streamOffset);
  BufferOutput output{out, capacity};
  if (DecodeTokens(c, output) != ModelResult::Decoded) return -1;
  return static_cast<int64_t>(output.written);
}

ModelDecode ModelDecodeZbm(const uint8_t* file, size_t size) {
  ModelDecode m;
  // The signature as far as the file goes: a short file of other bytes has
  // another signature, not a short header.
  if (size > 0 && memcmp(file, kZbmSignature, size < kZbmSignatureSize ? size : kZbmSignatureSize) != 0) {
    m.result = ModelResult::BadSignature;
    return m;
  }
  if (size < kZbmHeaderSize) {
    m.result = ModelResult::ShortHeader;
    return m;
  }
  m.decodedSize = Le32(file + kZbmDecodedSizeAt);
  m.streamOffset = Le32(file + kZbmStreamOffsetAt);
  if (m.streamOffset >= size) {
    m.result = ModelResult::OffsetOutsideFile;
    return m;
  }
  BitCursor c = StreamCursor(file, size, m.streamOffset);
  GrowingOutput out{{}, static_cast<uint64_t>(m.decodedSize) + kZbmOutputSlack};
  // Room for what a stream of this length mostly makes (a byte per literal
  // byte read), so that the byte-at-a-time writes seldom move the buffer.
  out.bytes.reserve(static_cast<size_t>(std::min<uint64_t>(out.capacity, 2 * (size - m.streamOffset) + 256)));
  m.result = DecodeTokens(c, out);
  m.overlapping = out.overlapping;
  if (m.result != ModelResult::Decoded) return m;
  m.decodedLength = out.bytes.size();
  m.buffer = std::move(out.bytes);
  if (m.buffer.size() < kZbmInvertedBytes) m.buffer.resize(kZbmInvertedBytes, 0);
  for (size_t i = 0; i < kZbmInvertedBytes; i++) m.buffer[i] = static_cast<uint8_t>(~m.buffer[i]);
  return m;
}

std::vector<uint8_t> StreamBytesOf(const std::vector<uint8_t>& bmp) {
  std::vector<uint8_t> bytes = bmp;
  for (size_t i = 0; i < bytes.size() && i < kZbmInvertedBytes; i++) bytes[i] = static_cast<uint8_t>(~bytes[i]);
  return bytes;
}

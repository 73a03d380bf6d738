// Test streams written with the encoder's own stream writer (see
// zbm_stream_builder.h).
#include "support/zbm_stream_builder.h"

#include "image/zbm_format.h"
#include "image/zbm_stream_writer.h"

namespace {

// The writer's bytes handed to the encoder's own stream writer: the whole
// ones stay, a partly filled last byte becomes its waiting bits, and there
// is room for `more` bytes after them; on leaving, the writer takes the
// bytes back with the bits still waiting in a last, partly filled byte.
class Appending {
 public:
  Appending(ZbmBitWriter& writer, size_t more) : writer_(writer), out_{nullptr} {
    out_.count = writer.freeBits == 0 ? 0 : static_cast<uint32_t>(8 - writer.freeBits);
    if (out_.count != 0) {
      out_.pending = writer.bytes.back() >> writer.freeBits;
      writer.bytes.pop_back();
    }
    const size_t at = writer.bytes.size();
    writer.bytes.resize(at + more + 1);
    out_.o = writer.bytes.data() + at;
  }
  ~Appending() {
    const uint32_t waiting = out_.count;
    out_.Finish();
    writer_.bytes.resize(static_cast<size_t>(out_.o - writer_.bytes.data()));
    writer_.freeBits = waiting == 0 ? 0 : static_cast<int>(8 - waiting);
  }
  Appending(const Appending&) = delete;
  Appending& operator=(const Appending&) = delete;
  StreamOut& out() { return out_; }

 private:
  ZbmBitWriter& writer_;
  StreamOut out_;
};

}  // namespace

void ZbmPutBits(ZbmBitWriter& writer, uint32_t value, int count) {
  if (count <= 0) return;
  const uint32_t low = count >= 32 ? value : value & ((1u << count) - 1);
  Appending(writer, 8).out().Put(low, count);
}

void ZbmStartStream(ZbmBitWriter& writer, uint32_t unusedBit) { ZbmPutBits(writer, unusedBit & 1u, 1); }

void ZbmPutLiteralRun(ZbmBitWriter& writer, const uint8_t* data, size_t length) {
  // The head (copy flag 0 and the length), then the bytes as they are.
  Appending appending(writer, length + 2);
  appending.out().Put(static_cast<uint32_t>(length) & kZbmMaxLength, kZbmTokenHeadBits);
  if (length != 0) appending.out().PutBytes(data, length);
}

void ZbmPutBackReference(ZbmBitWriter& writer, uint32_t length, uint32_t distance) {
  ZbmPutBits(writer, 1, kZbmCopyFlagBits);
  ZbmPutBits(writer, length & kZbmMaxLength, kZbmLengthBits);
  ZbmPutBits(writer, distance & kZbmMaxDistance, kZbmDistanceBits);
}

void ZbmPutEnd(ZbmBitWriter& writer) { ZbmPutBits(writer, 0, kZbmEndTokenBits); }

size_t ZbmBitCount(const ZbmBitWriter& writer) { return writer.bytes.size() * 8 - static_cast<size_t>(writer.freeBits); }

std::vector<uint8_t> WrapZbmStream(const std::vector<uint8_t>& stream, uint32_t decodedSize, uint32_t streamOffset) {
  std::vector<uint8_t> file(kZbmHeaderSize, 0);
  PutZbmHeader(file.data(), decodedSize, streamOffset);
  if (streamOffset > kZbmHeaderSize) file.resize(streamOffset, 0);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

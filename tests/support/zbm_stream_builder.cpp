#include "support/zbm_stream_builder.h"

#include "image/zbm_format.h"
#include "image/zbm_stream_writer.h"

void ZbmPutBits(ZbmBitWriter& writer, uint32_t value, int count) {
  // As many bits at a time as the last byte has room for.
  while (count > 0) {
    if (writer.freeBits == 0) {
      writer.bytes.push_back(0);
      writer.freeBits = 8;
    }
    int n = count < writer.freeBits ? count : writer.freeBits;
    uint32_t chunk = (value >> (count - n)) & ((1u << n) - 1);
    writer.bytes.back() |= static_cast<uint8_t>(chunk << (writer.freeBits - n));
    writer.freeBits -= n;
    count -= n;
  }
}

void ZbmStartStream(ZbmBitWriter& writer, uint32_t unusedBit) { ZbmPutBits(writer, unusedBit & 1u, 1); }

void ZbmPutLiteralRun(ZbmBitWriter& writer, const uint8_t* data, size_t length) {
  ZbmPutBits(writer, 0, kZbmCopyFlagBits);
  ZbmPutBits(writer, static_cast<uint32_t>(length) & kZbmMaxLength, kZbmLengthBits);
  for (size_t i = 0; i < length; i++) ZbmPutBits(writer, data[i], kZbmByteBits);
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

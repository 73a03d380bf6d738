// ZBM streams written token by token for tests and fuzz seeds, valid or
// not, and whole files around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Stream bits, most significant bit first. A fresh writer stands at bit 7
// of the first byte; ZbmStartStream fills that unused bit.
struct ZbmBitWriter {
  std::vector<uint8_t> bytes;  // the last byte may be partly filled
  int freeBits = 0;            // low bits of the last byte not yet filled
};

// Appends the low count bits of value (count 0 to 32), highest first.
void ZbmPutBits(ZbmBitWriter& writer, uint32_t value, int count);
// The first bit of a stream, which decoders skip.
void ZbmStartStream(ZbmBitWriter& writer, uint32_t unusedBit = 0);
// A literal run: copy flag 0, the 7-bit length, then the bytes. length is
// written as given into the 7-bit field (0 to 127; 0 reads as the end).
void ZbmPutLiteralRun(ZbmBitWriter& writer, const uint8_t* data, size_t length);
// A back-reference: copy flag 1, 7-bit length, 10-bit distance. Any values
// are written, invalid ones included (each cut to its field's width).
void ZbmPutBackReference(ZbmBitWriter& writer, uint32_t length, uint32_t distance);
// The end token.
void ZbmPutEnd(ZbmBitWriter& writer);
// Bits written so far, the unused first bit included.
size_t ZbmBitCount(const ZbmBitWriter& writer);

// A whole ZBM file: signature, the two fields as given, zero bytes up to
// streamOffset when it lies beyond the header, then the stream. With a
// streamOffset inside the header the stream still follows the header.
std::vector<uint8_t> WrapZbmStream(const std::vector<uint8_t>& stream, uint32_t decodedSize,
                                   uint32_t streamOffset = 14);

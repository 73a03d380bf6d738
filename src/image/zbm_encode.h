// BMP file bytes to ZBM file bytes, and the bit writer underneath, which
// tests also use to craft streams of their own (valid or not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A ZBM file for the BMP image bmp (size bytes): the header (decodedSize =
// size, streamOffset = 14), then the stream, which carries the first 100
// bytes inverted and ends with the end token. Back-references never have a
// distance below their length, so every decoder gives the same bytes. The
// stream is the smallest that such tokens allow (an optimal parse). Empty
// for a size above INT32_MAX bytes (the parse counts places in 32 bits).
std::vector<uint8_t> EncodeZbm(const uint8_t* bmp, size_t size);

// The same file, with the search for matches split into `chunks` chunks
// of the image that two threads share, the calling thread from the bottom
// up and a helper from the top down (1: no thread). The file is the same
// for every number of chunks: EncodeZbm takes eight for images from 1 MiB
// on.
std::vector<uint8_t> EncodeZbmInChunks(const uint8_t* bmp, size_t size, uint32_t chunks);

// The same file with a quick one-pass parse instead of the optimal one
// (zbmconv --encode --fast): many times faster, and on pictures a little
// larger (within about 1.5 % of the optimum on the benchmark pictures).
// Its back-references, too, never have a distance below their length nor
// reach before the start.
std::vector<uint8_t> EncodeZbmFast(const uint8_t* bmp, size_t size);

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

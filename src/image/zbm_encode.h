// BMP file bytes to ZBM file bytes: the optimal parse and the quick one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

// A ZBM file as the encoder makes it: size bytes in a large block of its
// own, which goes with it. Only the file's own bytes are ever written: no
// page of the room taken for the longest file the image could give is
// touched beyond them.
struct ZbmFileBytes {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  ZbmFileBytes() = default;
  ZbmFileBytes(ZbmFileBytes&& other) noexcept : bytes(other.bytes), size(other.size) { other.bytes = nullptr; }
  ZbmFileBytes& operator=(ZbmFileBytes&& other) noexcept {
    std::swap(bytes, other.bytes);
    std::swap(size, other.size);
    return *this;
  }
  ZbmFileBytes(const ZbmFileBytes&) = delete;
  ZbmFileBytes& operator=(const ZbmFileBytes&) = delete;
  ~ZbmFileBytes() { free(bytes); }
};

// A ZBM file for the BMP image bmp (size bytes): the header (decodedSize =
// size, streamOffset = 14), then the stream, which carries the first 100
// bytes inverted and ends with the end token. Back-references never have a
// distance below their length, so every decoder gives the same bytes. The
// stream is the smallest that such tokens allow (an optimal parse; see
// kZbmSegment for images larger than a segment). Empty
// for a size above INT32_MAX bytes (the parse counts places in 32 bits).
std::vector<uint8_t> EncodeZbm(const uint8_t* bmp, size_t size);
// The same file in a block of its own (the converter writes it from there).
ZbmFileBytes EncodeZbmFile(const uint8_t* bmp, size_t size);

// The same file, with the search for matches split into `chunks` chunks
// of the image that two threads share, the calling thread from the bottom
// up and a helper from the top down (1: no thread). The file is the same
// for every number of chunks: EncodeZbm takes sixteen for images from 1 MiB
// on.
std::vector<uint8_t> EncodeZbmInChunks(const uint8_t* bmp, size_t size, uint32_t chunks);

// The optimal parse chooses the tokens of kZbmSegment places at a time
// (so that its work areas, four bytes a place, are sized to that and not
// to the image), looking 64 KiB past each segment's end; its matches reach
// back into the segments before. The file is the smallest stream but for
// a few bits where segments meet, seldom any.
constexpr uint32_t kZbmSegment = 8u << 20;
// The same file as EncodeZbmInChunks with segments of `segment` places.
std::vector<uint8_t> EncodeZbmInSegments(const uint8_t* bmp, size_t size, uint32_t chunks, uint32_t segment);

// The same file with a quick one-pass parse instead of the optimal one
// (zbmconv --encode --fast): many times faster, and on pictures a little
// larger (within about 1.5 % of the optimum on the benchmark pictures).
// Its back-references, too, never have a distance below their length nor
// reach before the start.
std::vector<uint8_t> EncodeZbmFast(const uint8_t* bmp, size_t size);
ZbmFileBytes EncodeZbmFastFile(const uint8_t* bmp, size_t size);

// The bytes after an image that the entries below read; they must be zeros.
constexpr size_t kZbmEncodeSlack = 8;
// EncodeZbmFile and EncodeZbmFastFile with no copy of the image: bmp is
// followed by kZbmEncodeSlack zeros, and its first 100 bytes are inverted,
// as the stream carries them, while the encoder works; they are as they
// were when the call returns (or throws).
ZbmFileBytes EncodeZbmFileInPlace(uint8_t* bmp, size_t size);
ZbmFileBytes EncodeZbmFastFileInPlace(uint8_t* bmp, size_t size);

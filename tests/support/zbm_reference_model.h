// A deliberately plain model of the ZBM stream, read one bit at a time,
// that the tests, the benchmarks and the fuzz targets hold the real decoder
// and encoder against. One bit reader (a cursor of byte position and bit
// number, every field read bit by bit, most significant bit first, from bit
// 6 of the first stream byte) and one token loop underneath three ways in:
// - WalkZbmTokens: the tokens of a stream, for checking what an encoder
//   emitted;
// - DecodeZbmBitwise: the benchmarks' bit-at-a-time baseline, which the
//   decoder's speed is measured against, and a second, independent decoder
//   for the encoder tests;
// - ModelDecodeZbm: a whole file as the reader sees it, with the reason of
//   each refusal, for the fuzz targets.
// Back-references are block moves between regions that may overlap
// (memmove), as the format says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of the BMP image as the stream carries them: the first 100 bytes
// inverted. An encoder's parse works on these.
std::vector<uint8_t> StreamBytesOf(const std::vector<uint8_t>& bmp);

struct ZbmToken {
  bool copy;          // back-reference; otherwise a literal run
  uint32_t length;
  uint32_t distance;  // back-references only
};

// The tokens of a stream up to its end token (not included). Returns false
// if the stream is cut short. Distances are not checked.
bool WalkZbmTokens(const uint8_t* stream, size_t size, std::vector<ZbmToken>* tokens);

// The baseline decoder of the benchmarks: slow on purpose and kept simple
// (the benchmarks' ratios are measured against it, so it stays a bit at a
// time). Decodes the stream of the whole ZBM file at file (fileSize bytes,
// header included) into out (capacity bytes). Returns the number of bytes
// decoded, or -1 when the file is shorter than its header, the stream
// offset lies outside the file, the stream runs past the end of the file,
// a back-reference reaches before the start of the output, or the output
// would grow past capacity; out may then be partly written. A
// back-reference of length 0 is accepted at any distance and writes
// nothing. The signature is not checked. The first 100 bytes are left
// inverted, as the stream carries them.
int64_t DecodeZbmBitwise(const uint8_t* file, size_t fileSize, uint8_t* out, size_t capacity);

enum class ModelResult {
  Decoded,
  ShortHeader,        // fewer than 14 bytes
  BadSignature,
  OffsetOutsideFile,  // streamOffset at or past the end of the file
  StreamPastEnd,      // a token needs bits past the end of the file
  DistanceTooFar,     // a back-reference of length 1 or more before the start of the output
  OutputOverflow,     // output past decodedSize + 10
};

struct ModelDecode {
  ModelResult result = ModelResult::Decoded;
  uint32_t decodedSize = 0;
  uint32_t streamOffset = 0;
  std::vector<uint8_t> buffer;  // the whole output buffer, first 100 bytes inverted back
  size_t decodedLength = 0;     // bytes written by the stream
  bool overlapping = false;     // some back-reference had distance < length
};

// A whole ZBM file: the signature (a file of 6 bytes or more with another
// one is BadSignature, a shorter one ShortHeader), the header, then the
// stream into an output buffer of decodedSize + 10 bytes (at least 100)
// that starts cleared. It grows only as the stream writes, so a huge
// decodedSize costs nothing here. Everything a hostile file could use to
// leave its buffers is a refusal; the buffer is then empty.
ModelDecode ModelDecodeZbm(const uint8_t* file, size_t size);

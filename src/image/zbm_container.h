// The checks of the ZBM container (zbm_format.h): its signature, its header
// and how large an output its stream can make. Every reader of ZBM files
// (the viewer's load, the reading entries, the converter) checks through
// these.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZbmHeader {
  uint32_t decodedSize;
  uint32_t streamOffset;
};

// Null while the first size bytes (of a file, or of the part of it that
// has come so far) match the signature as far as they go; otherwise
// kZbmHeaderIdError.
const char* CheckZbmSignature(const uint8_t* bytes, size_t size);

// The fields of a whole 14-byte header at head.
ZbmHeader ReadZbmHeader(const uint8_t* head);

// Checks the file bytes [file, file + size): the signature, a whole header,
// and a stream offset inside the file. Returns null and fills header when
// they hold; otherwise the detail text of the refusal ("header ID error"
// for another signature, also when the file is shorter than the signature
// and its bytes differ from it; "file shorter than header" when they match
// it as far as they go).
const char* CheckZbmHeader(const uint8_t* file, size_t size, ZbmHeader* header);

// Bytes of the output buffer for a file of fileSize bytes with this header:
// decodedSize + 10 (in 64 bits), but no more than the stream can produce
// (each 18-bit back-reference gives at most 127 bytes), and never less than
// the 100 bytes that are inverted after decoding.
uint64_t ZbmOutputCapacity(const ZbmHeader& header, size_t fileSize);

// How far the decoder may write: decodedSize + 10 bytes, within capacity.
uint64_t ZbmOutputLimit(const ZbmHeader& header, uint64_t capacity);

// Refusal texts, for callers and tests.
extern const char kZbmHeaderIdError[];      // "header ID error"
extern const char kZbmShortFile[];          // the file ends inside the header
extern const char kZbmOffsetOutsideFile[];  // streamOffset at or past the end of the file

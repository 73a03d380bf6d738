// The checks of a ZBM file and the decoder of its stream, as plain
// functions over explicit buffers and their ends. Nothing here reads or
// writes outside [begin, end) of the buffers it is given.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZbmHeader {
  uint32_t decodedSize;
  uint32_t streamOffset;
};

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

struct ZbmDecodeResult {
  const char* refusal;   // null when the stream decoded to its end token
  size_t decodedLength;  // bytes written to the output
};

// What the output buffer holds when the decoder is called: the bytes that
// an overlapping back-reference takes from past the output written so far
// come from there.
enum ZbmOutputContents {
  ZbmOutputAsGiven,  // anything: the decoder stores exactly the bytes of each token
  ZbmOutputCleared,  // zeros throughout [out, outEnd), as the reader allocates it
};

// Decodes the stream that starts at bit 6 of *stream and must end, end
// token included, at or before streamEnd, into [out, outEnd). Literal runs
// append their bytes; a back-reference moves length bytes from distance
// bytes back as one block (memmove semantics: with a distance below the
// length the bytes past the output written so far are taken as the buffer
// holds them). The output is left as the stream carries it (the first 100
// bytes still inverted), and the buffer past it as it was. Refusals: the
// stream runs past streamEnd, a back-reference of one byte or more reaches
// before out (one of length 0 reads nothing and passes whatever its
// distance), the output would pass outEnd.
//
// With ZbmOutputCleared the decoder may store past the end of a token, to
// move short tokens in blocks of a fixed size; it clears those bytes again
// before an overlapping back-reference reads them and before it returns.
// The output is then the same as with ZbmOutputAsGiven on that buffer.
ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                ZbmOutputContents contents = ZbmOutputAsGiven);

// Refusal texts, for callers and tests.
extern const char kZbmHeaderIdError[];      // "header ID error"
extern const char kZbmShortFile[];          // the file ends inside the header
extern const char kZbmOffsetOutsideFile[];  // streamOffset at or past the end of the file
extern const char kZbmStreamPastEnd[];      // a token needs bits past the end of the file
extern const char kZbmDistanceTooFar[];     // a back-reference before the start of the output
extern const char kZbmOutputOverflow[];     // more output than decodedSize + 10

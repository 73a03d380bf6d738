// The decoder of a ZBM file's stream, as plain functions over explicit
// buffers and their ends. Nothing here reads or writes outside [begin, end)
// of the buffers it is given. The container's checks, which come first,
// are in zbm_container.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/zbm_container.h"

struct ZbmDecodeResult {
  const char* refusal;   // null when the stream decoded to its end token
  size_t decodedLength;  // bytes written to the output
};

// What the decoder may do with the output buffer past the output written
// so far.
enum ZbmOutputContents {
  ZbmOutputExact,    // nothing: each token stores exactly its bytes
  ZbmOutputScratch,  // store into it, up to outEnd, to move short tokens in
                     // blocks of a fixed size; what it holds there after
                     // the call is not defined
};

// Decodes the stream that starts at bit 6 of *stream and must end, end
// token included, at or before streamEnd, into [out, outEnd). Literal runs
// append their bytes; a back-reference moves length bytes from distance
// bytes back as one block (memmove semantics: with a distance below the
// length the bytes past the output written so far read as zeros, whatever
// the buffer holds there; nothing at or after the output position is read,
// so the buffer needs no clearing). The output is left as the stream
// carries it (the first 100 bytes still inverted). Refusals: the stream
// runs past streamEnd, a back-reference of one byte or more reaches before
// out (one of length 0 reads nothing and passes whatever its distance),
// the output would pass outEnd.
ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                ZbmOutputContents contents = ZbmOutputExact);

// The same, telling progress how far the stream has been read: whenever the
// cursor's byte has reached progress->next, passed is called with it; it
// moves next on. No byte before the one it is given is read again, so the
// caller may let go of them (the pages of a mapped file, for one).
struct ZbmInputProgress {
  const uint8_t* next;
  void (*passed)(ZbmInputProgress* progress, const uint8_t* reached);
};
ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                ZbmInputProgress* progress, ZbmOutputContents contents = ZbmOutputExact);

// The stream decoded a part at a time, for a reader that writes the
// output out as it goes and keeps only the last bytes of it, which
// back-references can still reach (kZbmMaxDistance of them; all of it
// while the output is shorter).
struct ZbmStreamCursor {
  const uint8_t* in;  // the byte of the next token
  unsigned bit;       // and its first bit in it (0: most significant)
};
// The cursor on the first token of the stream that starts at *stream.
ZbmStreamCursor ZbmStreamStart(const uint8_t* stream);

struct ZbmPartResult {
  const char* refusal;  // null while the stream holds
  uint8_t* out;         // the output position reached
  bool ended;           // the end token was read
};
// Decodes tokens from *cursor into [out, outEnd), as DecodeZbmStream does
// with ZbmOutputScratch: [outStart, out) is the output written so far (or
// its last kZbmMaxDistance bytes or more), which back-references read.
// The call ends at the end token (ended), at a refusal, or before the
// first token that does not fit before outEnd, with *cursor on it (neither
// ended nor refused: the caller empties the buffer, or, when outEnd is as
// far as the output may go, refuses with kZbmOutputOverflow).
ZbmPartResult DecodeZbmPart(ZbmStreamCursor* cursor, const uint8_t* streamEnd, uint8_t* outStart, uint8_t* out,
                            uint8_t* outEnd, ZbmInputProgress* progress);

// The same for input that comes a piece at a time. What one token can
// need at most from the cursor's byte: the head and 127 bytes of a
// literal run, and the byte its last bits reach into.
constexpr size_t kZbmLongestToken = 1 + 127 + 1;

struct ZbmPieceResult {
  const char* refusal;  // null while the stream holds
  uint8_t* out;         // the output position reached
  bool ended;           // the end token was read
  bool inputWanted;     // stopped before a token that is not wholly in
                        // [cursor->in, inputEnd): *cursor is on its head.
                        // The bytes from cursor->in on (fewer than
                        // kZbmLongestToken) are kept, and the call made
                        // again with more after them.
};
// As DecodeZbmPart, without the progress: with inputEnds true, inputEnd is
// the end of the file and this is DecodeZbmPart; with inputEnds false, a
// token that would need bits at or past inputEnd stops the call with
// inputWanted instead of the refusal kZbmStreamPastEnd. Like DecodeZbmPart
// it stops before a token that does not fit before outEnd (neither ended,
// refused nor inputWanted). The cursor's bytes may be moved between calls:
// it holds a pointer into them, which the caller moves with them.
ZbmPieceResult DecodeZbmPiece(ZbmStreamCursor* cursor, const uint8_t* inputEnd, bool inputEnds, uint8_t* outStart,
                              uint8_t* out, uint8_t* outEnd);

// Refusal texts, for callers and tests.
extern const char kZbmStreamPastEnd[];      // a token needs bits past the end of the file
extern const char kZbmDistanceTooFar[];     // a back-reference before the start of the output
extern const char kZbmOutputOverflow[];     // more output than decodedSize + 10

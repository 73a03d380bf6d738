// The run-length pixel data of BMP images (BI_RLE8, BI_RLE4) turned into
// the uncompressed rows of the same picture: a row at a time, from data
// that comes a piece at a time, or into a block of rows at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Called for each row as it is finished, in storage order (y = 0 is the
// first row the data decodes, the bottom row of the picture); rows the data
// skips (end of line, delta) come as cleared rows. Returning 0 stops the
// decoder (FeedRleRows and FinishRleRows then return 0).
using RleRowDone = int (*)(void* context, uint32_t y, const uint8_t* row);

// The decoder's state between two pieces of data. It allocates nothing:
// the row being decoded is the caller's buffer, row. rowDone may point row
// at another buffer of rowBytes bytes for the rows that follow (a caller
// that decodes into a block of rows points it at the next one); the decoder
// clears each row before it decodes into it. The rest is its own.
struct RleRowDecoder {
  uint8_t* row;
  size_t rowBytes;
  uint32_t width;
  uint32_t height;
  int bitCount;  // 8: BI_RLE8; 4: BI_RLE4
  // x may run past the width (the rest of such a run is dropped); y never
  // goes back, and decoding stops once it reaches height.
  uint64_t x;
  uint32_t y;
  bool rowClear;  // row holds nothing yet
  bool ended;     // end of bitmap, or past the last row: the rest is ignored
  bool stopped;   // rowDone returned 0
  // A code whose bytes came split between two pieces: its first bytes.
  uint8_t code[4];
  uint8_t codeBytes;
  // An absolute run under way: bytes of it still to come (its pad with
  // them), its pixels, how many of its bytes have come, and the x of its
  // first pixel.
  uint32_t runLeft;
  uint32_t runPixels;
  uint32_t runDone;
  uint64_t runX;
};

// Starts a picture of width x height pixels of bitCount bits. row: rowBytes
// bytes of the caller's (cleared here); width x bitCount bits fit in them
// (pixels past what fits are dropped).
void StartRleRows(RleRowDecoder* d, uint32_t width, uint32_t height, int bitCount, uint8_t* row, size_t rowBytes);
// The next bytes [in, inEnd) of the run-length data, in any pieces (a code
// may be split between two calls). Nothing is read at or after inEnd. 1, or
// 0 once rowDone has returned 0.
int FeedRleRows(RleRowDecoder* d, const uint8_t* in, const uint8_t* inEnd, RleRowDone rowDone, void* context);
// FeedRleRows that stops early, once a code has brought y to stopY or past
// it (an end of line or a delta): there the row under way is clear and no
// code or absolute run is under way, so that a copy of *d is where decoding
// can be taken up again (ResumeRleRows). Returns where it stopped: at
// inEnd when it took all the bytes, before it when d->y >= stopY (or
// d->ended). Once rowDone has returned 0, d->stopped is set and what it
// returns says nothing.
const uint8_t* FeedRleRowsUpTo(RleRowDecoder* d, const uint8_t* in, const uint8_t* inEnd, uint32_t stopY,
                               RleRowDone rowDone, void* context);
// The decoder taken up again from mark, a copy of one that FeedRleRowsUpTo
// stopped at y >= stopY (not ended), decoding width pixels into row
// (rowBytes bytes, cleared here) as StartRleRows would. Where the pixels go
// changes nothing else of the decoder's state: mark may come from a decoder
// that was started with rowBytes 0, which follows the codes and the rows
// without putting a pixel anywhere (a quicker first pass).
void ResumeRleRows(RleRowDecoder* d, const RleRowDecoder& mark, uint32_t width, uint8_t* row, size_t rowBytes);
// The data has ended (end of bitmap, or no more bytes; a code cut short is
// dropped): the rows still to come are given (the unfinished one as it
// stands, the rest cleared), so that exactly height rows have been given in
// all. 1, or 0 once rowDone has returned 0.
int FinishRleRows(RleRowDecoder* d, RleRowDone rowDone, void* context);

// The block of rows that a stream is decoded into: height rows of rowBytes
// bytes, the first row of the block being the first row the stream decodes
// (the bottom row of the picture), as an uncompressed BMP file stores them.
// width x bitCount bits fit in rowBytes.
struct RleRows {
  uint8_t* rows;
  size_t rowBytes;
  uint32_t width;
  uint32_t height;
  int bitCount;  // 8: BI_RLE8; 4: BI_RLE4
};

// Decodes the stream [in, inEnd) into out, as the row decoder gives it.
// Every byte of the block is written, so pixels that the stream skips or
// never reaches are colour index 0. A run past a row's end is cut there,
// anything past the last row is dropped, and a stream that runs out simply
// ends: nothing is read at or after inEnd and nothing written outside the
// block.
void DecodeBmpRle(const uint8_t* in, const uint8_t* inEnd, const RleRows& out);

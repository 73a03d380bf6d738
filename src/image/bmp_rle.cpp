// BI_RLE8 and BI_RLE4 data decoded into rows: a row at a time from pieces of
// any size, or into a block of rows at once.
#include "image/bmp_rle.h"

#include <cstring>

namespace {

// Escapes: a count byte of 0 followed by one of these.
constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfImage = 1;
constexpr uint8_t kDelta = 2;

inline uint64_t Smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Bytes of the code that starts with these two: a delta has its offsets.
inline uint8_t CodeLength(const uint8_t* code) { return code[0] == 0 && code[1] == kDelta ? 4 : 2; }

// Index value at pixel x of the row; x < width.
inline void PutIndex(RleRowDecoder* d, uint64_t x, uint8_t value) {
  if (d->bitCount == 8) {
    d->row[x] = value;
    return;
  }
  uint8_t& pair = d->row[x / 2];
  pair = (x & 1) ? static_cast<uint8_t>((pair & 0xF0) | (value & 0x0F))
                 : static_cast<uint8_t>((pair & 0x0F) | (value << 4));
}

// Gives the row under way and the rows before row to (cleared), and starts
// row to, cleared; at height the picture is done.
bool GiveRowsUpTo(RleRowDecoder* d, uint64_t to, RleRowDone rowDone, void* context) {
  const uint32_t last = to < d->height ? static_cast<uint32_t>(to) : d->height;
  while (d->y < last) {
    uint8_t* const given = d->row;
    if (!rowDone(context, d->y, given)) {
      d->stopped = true;
      return false;
    }
    d->y++;
    if (d->y < d->height && (d->row != given || !d->rowClear)) {
      memset(d->row, 0, d->rowBytes);
      d->rowClear = true;
    }
  }
  if (d->y >= d->height) d->ended = true;
  return true;
}

// Encoded run: count pixels of value, or for 4 bits of its two halves in
// turn, the high one first.
void PutRun(RleRowDecoder* d, uint8_t count, uint8_t value) {
  const uint64_t x = d->x;
  const uint64_t stop = Smaller(x + count, d->width);
  if (x < stop) {
    d->rowClear = false;
    if (d->bitCount == 8) {
      memset(d->row + x, value, static_cast<size_t>(stop - x));
    } else {
      // A pixel at an odd x alone, then whole bytes of two, then the last
      // pixel alone.
      uint64_t i = x;
      if ((i & 1) != 0) PutIndex(d, i++, value >> 4);
      const uint8_t high = ((i - x) & 1) ? value & 0x0F : value >> 4;
      const uint8_t low = ((i - x) & 1) ? value >> 4 : value & 0x0F;
      const uint64_t pairs = i < stop ? (stop - i) / 2 : 0;
      memset(d->row + i / 2, (high << 4) | low, static_cast<size_t>(pairs));
      i += 2 * pairs;
      if (i < stop) PutIndex(d, i, high);
    }
  }
  d->x = x + count;
}

// The next size bytes of the absolute run under way: its pixels as they
// stand, in whole bytes (two pixels a byte for 4 bits, the high one first),
// then the pad up to a 16-bit word.
void PutAbsolute(RleRowDecoder* d, const uint8_t* in, size_t size) {
  const bool four = d->bitCount == 4;
  const uint32_t dataBytes = four ? (d->runPixels + 1) / 2 : d->runPixels;
  const uint32_t first = d->runDone;
  const uint32_t end = static_cast<uint32_t>(Smaller(uint64_t{first} + size, dataBytes));
  for (uint32_t j = first; j < end; j++) {
    const uint8_t byte = in[j - first];
    if (!four) {
      const uint64_t x = d->runX + j;
      if (x >= d->width) break;
      d->row[x] = byte;
    } else {
      const uint64_t x = d->runX + 2 * uint64_t{j};
      if (x >= d->width) break;
      PutIndex(d, x, byte >> 4);
      if (2 * j + 1 < d->runPixels && x + 1 < d->width) PutIndex(d, x + 1, byte & 0x0F);
    }
    d->rowClear = false;
  }
  d->runDone = first + static_cast<uint32_t>(size);
  d->runLeft -= static_cast<uint32_t>(size);
}

// The pixels of width that fit in rowBytes bytes (the rest are dropped).
uint32_t FittingWidth(uint32_t width, int bitCount, size_t rowBytes) {
  const uint64_t fits = uint64_t{rowBytes} * 8 / static_cast<uint64_t>(bitCount);
  return width < fits ? width : static_cast<uint32_t>(fits);
}

}  // namespace

void StartRleRows(RleRowDecoder* d, uint32_t width, uint32_t height, int bitCount, uint8_t* row, size_t rowBytes) {
  *d = RleRowDecoder{};
  d->row = row;
  d->rowBytes = rowBytes;
  d->bitCount = bitCount == 4 ? 4 : 8;
  d->width = FittingWidth(width, d->bitCount, rowBytes);
  d->height = height;
  d->ended = height == 0;
  if (rowBytes != 0) memset(row, 0, rowBytes);
  d->rowClear = true;
}

int FeedRleRows(RleRowDecoder* d, const uint8_t* in, const uint8_t* inEnd, RleRowDone rowDone, void* context) {
  // Never stopped early: y reaches UINT32_MAX only at the height, where
  // decoding ends anyway.
  FeedRleRowsUpTo(d, in, inEnd, UINT32_MAX, rowDone, context);
  return d->stopped ? 0 : 1;
}

const uint8_t* FeedRleRowsUpTo(RleRowDecoder* d, const uint8_t* in, const uint8_t* inEnd, uint32_t stopY,
                               RleRowDone rowDone, void* context) {
  if (d->stopped) return in;
  while (!d->ended && in < inEnd) {
    if (d->runLeft > 0) {
      const size_t size = static_cast<size_t>(Smaller(d->runLeft, static_cast<uint64_t>(inEnd - in)));
      PutAbsolute(d, in, size);
      in += size;
      continue;
    }
    // The next code: straight from the piece when it is all there, or
    // gathered from this piece and the next.
    const uint8_t* code;
    if (d->codeBytes == 0 && inEnd - in >= 4) {
      code = in;
      in += CodeLength(in);
    } else {
      for (;;) {
        const uint8_t need = d->codeBytes < 2 ? 2 : CodeLength(d->code);
        if (d->codeBytes == need) break;
        if (in == inEnd) return in;
        d->code[d->codeBytes++] = *in++;
      }
      d->codeBytes = 0;
      code = d->code;
    }

    if (code[0] != 0) {
      PutRun(d, code[0], code[1]);
      continue;
    }
    switch (code[1]) {
      case kEndOfLine:
        d->x = 0;
        if (!GiveRowsUpTo(d, uint64_t{d->y} + 1, rowDone, context)) return in;
        break;
      case kEndOfImage:
        d->ended = true;
        break;
      case kDelta:
        d->x += code[2];
        if (code[3] != 0 && !GiveRowsUpTo(d, uint64_t{d->y} + code[3], rowDone, context)) return in;
        break;
      default: {
        // Absolute run: code[1] pixels in whole bytes, padded up to a word.
        const uint32_t bytes = d->bitCount == 4 ? (code[1] + 1u) / 2 : code[1];
        d->runPixels = code[1];
        d->runLeft = bytes + (bytes & 1);
        d->runDone = 0;
        d->runX = d->x;
        d->x += code[1];
        break;
      }
    }
    if (d->y >= stopY) return in;
  }
  return in;
}

void ResumeRleRows(RleRowDecoder* d, const RleRowDecoder& mark, uint32_t width, uint8_t* row, size_t rowBytes) {
  *d = mark;
  d->row = row;
  d->rowBytes = rowBytes;
  d->width = FittingWidth(width, d->bitCount, rowBytes);
  if (rowBytes != 0) memset(row, 0, rowBytes);
  d->rowClear = true;
}

int FinishRleRows(RleRowDecoder* d, RleRowDone rowDone, void* context) {
  if (d->stopped) return 0;
  d->codeBytes = 0;
  d->runLeft = 0;
  if (d->y < d->height && !GiveRowsUpTo(d, d->height, rowDone, context)) return 0;
  d->ended = true;
  return 1;
}

namespace {

// The block's rows, each decoded in place: the decoder goes on in the next.
struct IntoBlock {
  RleRowDecoder* decoder;
  const RleRows* out;
};

int NextRowOfBlock(void* context, uint32_t y, const uint8_t*) {
  const IntoBlock* b = static_cast<const IntoBlock*>(context);
  if (y + 1 < b->out->height) b->decoder->row = b->out->rows + static_cast<size_t>(y + 1) * b->out->rowBytes;
  return 1;
}

}  // namespace

void DecodeBmpRle(const uint8_t* in, const uint8_t* inEnd, const RleRows& out) {
  if (out.rowBytes == 0 || out.height == 0) return;
  RleRowDecoder d;
  StartRleRows(&d, out.width, out.height, out.bitCount, out.rows, out.rowBytes);
  IntoBlock block = {&d, &out};
  FeedRleRows(&d, in, inEnd, NextRowOfBlock, &block);
  FinishRleRows(&d, NextRowOfBlock, &block);
}

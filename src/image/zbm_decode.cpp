// The stream decoder: fixed-size moves away from the buffers' ends, exact
// ones near them.
#include "image/zbm_decode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "base/win_types.h"
#include "image/zbm_format.h"

const char kZbmStreamPastEnd[] = "stream runs past end of file";
const char kZbmDistanceTooFar[] = "back-reference before start of output";
const char kZbmOutputOverflow[] = "output exceeds decoded size";

// The decoder reads each token from one 64-bit big-endian load at the
// cursor (a byte pointer and a bit number), so a token costs one load and
// a shift. Literal runs keep the bit number (8 + 8n bits), and since the
// stream starts at an odd bit and every token is an even number of bits,
// a literal's bytes always start at bit 1, 3, 5 or 7 of a byte: each
// output byte is the low bits of one input byte and the high bits of the
// next.
//
// Most tokens are short: a literal run of a few dozen bytes, a
// back-reference of a few. Away from the ends of both buffers, when the
// caller lets the decoder store into the buffer past the output
// (ZbmOutputScratch), a token is one or two fixed-size moves (8 or 16 bytes
// for a back-reference, more in 32-byte steps for a long one; 32, 64 or
// 128 bytes for a literal run) that may store past the token's end, within
// kOverrun bytes of the output written so far. Nothing ever reads those
// bytes: a back-reference reads only the output written so far, and the
// part of an overlapping one that lies past it is written as zeros. Near
// the ends, and when the buffer past the output must keep what it holds,
// every token stores exactly its bytes.
namespace {

inline uint64_t LoadBe64(const uint8_t* p) {
#if defined(__wasm_simd128__)
  // WebAssembly has no byte swap (the compiler spells one out as some
  // twenty shifts and masks): the 8 bytes in reverse order by one shuffle.
  const v128_t v = wasm_v128_load64_zero(p);
  return static_cast<uint64_t>(
      wasm_i64x2_extract_lane(wasm_i8x16_shuffle(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0));
#else
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#endif
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

static_assert((8 - 1 - kZbmFirstBit) % 2 == 1 && kZbmTokenHeadBits % 2 == 0 && kZbmByteBits % 2 == 0 &&
                  kZbmBackReferenceBits % 2 == 0,
              "literal bytes start at an odd bit");

// The 64 stream bits from bit `bit` (0: most significant) of *p on, the
// bits past end read as 0. At least 57 of them are stream bits when 8
// bytes or more are left.
inline uint64_t Peek(const uint8_t* p, const uint8_t* end, unsigned bit) {
  uint64_t v;
  if (end - p >= 8) {
    v = LoadBe64(p);
  } else {
    v = 0;
    for (int i = 0; p + i < end; i++) v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
  }
  return v << bit;
}

// n bytes of the stream that start at bit `bit` (1 to 7) of in: each output
// byte is the low bits of one input byte and the high bits of the next.
// in[n] is read, and nothing after it.
inline void CopyShifted(uint8_t* out, const uint8_t* in, size_t n, unsigned bit) {
  const unsigned back = 8 - bit;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) StoreBe64(out + i, (LoadBe64(in + i) << bit) | (in[i + 8] >> back));
  if (n >= 8) {
    // The last 8 bytes in one go; those already written get the same values.
    size_t j = n - 8;
    StoreBe64(out + j, (LoadBe64(in + j) << bit) | (in[j + 8] >> back));
  } else {
    for (; i < n; i++) out[i] = static_cast<uint8_t>((in[i] << bit) | (in[i + 1] >> back));
  }
}

// length bytes from src to out, the two ranges apart (src + length <= out):
// whole 16-byte blocks, the last one ending at out + length; nothing
// outside [out, out + length) is written.
inline void CopyApart(uint8_t* out, const uint8_t* src, size_t length) {
  if (length >= 16) {
    size_t i = 0;
    for (; i + 16 < length; i += 16) memcpy(out + i, src + i, 16);
    memcpy(out + length - 16, src + length - 16, 16);
  } else if (length >= 8) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + length - 8, 8);
    memcpy(out, &a, 8);
    memcpy(out + length - 8, &b, 8);
  } else if (length >= 4) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + length - 4, 4);
    memcpy(out, &a, 4);
    memcpy(out + length - 4, &b, 4);
  } else {
    for (size_t i = 0; i < length; i++) out[i] = src[i];
  }
}

// A back-reference as one block move, storing exactly its bytes. With a
// distance below the length its last (length - distance) bytes would come
// from past the output written so far: they are zeros, written here, so
// that the buffer needs no clearing and nothing past the output is ever
// read.
inline void MoveExactly(uint8_t* out, size_t distance, size_t length) {
  if (distance >= length) {
    CopyApart(out, out - distance, length);
  } else {
    CopyApart(out, out - distance, distance);
    memset(out + distance, 0, length - distance);
  }
}

// ---- fixed-size moves -----------------------------------------------------

// How far past the end of a token the fixed-size moves may store: the
// bytes [out, out + kOverrun) past the output written so far.
constexpr size_t kOverrun = 64;
// What one token may touch at most, from the cursor's byte and from the
// output position: a literal run of 127 bytes, moved as 128 bytes from
// the byte after its head and reading one byte more (the token's own
// 8-byte load lies inside that).
constexpr size_t kFastInput = 1 + 128 + 1;
constexpr size_t kFastOutput = 128;
static_assert(128 >= kZbmMaxLength && kFastOutput >= kOverrun, "the margins cover a token and its overrun");

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

// The moves of a back-reference whose source lies in the output written
// so far (distance >= length). Each reads only bytes before out, or bytes
// of the token that an earlier store of the same move has written, so that
// nothing past the output written so far is read, not even at the smallest
// distances.

// 0 to 8 bytes, with reach (the larger of distance and 8) bytes or more
// written: one 8-byte store at out. At a distance below 8 the 8 bytes
// before out are loaded and moved down by 8 - distance bytes (their first
// `distance` bytes are the token's), so that the load stays before out.
inline void MoveNear8(uint8_t* out, size_t distance, size_t reach) {
  // 0 to 56; 64 only for distance 0 (a token of length 0), which stores
  // nothing of its own and takes the 8 bytes as they are.
  const unsigned drop = (static_cast<unsigned>(reach - distance) * 8) & 63;
  uint64_t v = Load64(out - reach);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v <<= drop;
#else
  v >>= drop;
#endif
  Store64(out, v);
}

// 9 to 16 bytes: the first 8 and the last 8, exactly.
inline void MoveHeadTail8(uint8_t* out, const uint8_t* src, size_t length) {
  const uint64_t head = Load64(src), tail = Load64(src + length - 8);
  Store64(out, head);
  Store64(out + length - 8, tail);
}

// 17 to 32 bytes: the first 16 and the last 16, exactly.
inline void MoveHeadTail16(uint8_t* out, const uint8_t* src, size_t length) {
  uint8_t head[16], tail[16];
  memcpy(head, src, 16);
  memcpy(tail, src + length - 16, 16);
  memcpy(out, head, 16);
  memcpy(out + length - 16, tail, 16);
}

inline void Move16(uint8_t* out, const uint8_t* src) {
  uint8_t block[16];
  memcpy(block, src, 16);
  memcpy(out, block, 16);
}

// 33 to 127 bytes: 32-byte steps, ending less than 32 bytes past
// out + length. With a distance of 33 or more, each 16-byte half reads
// bytes before out or bytes that an earlier half has written, and all of
// them before out + length.
inline void MoveApartInSteps(uint8_t* out, const uint8_t* src, size_t length) {
  size_t i = 0;
  do {
    Move16(out + i, src + i);
    Move16(out + i + 16, src + i + 16);
    i += 32;
  } while (i < length);
}

#if defined(__SSE2__)
// The shift of a literal's bytes for one bit number: each 16-bit lane
// shifted left by `bit` keeps the low bits of one byte in the high bits of
// the output byte, shifted right by 8 - bit brings the high bits of the
// next byte down; high (0xFF << bit in each byte) and low (its complement)
// pick each part. Both masks are kept so that neither is copied before
// it is applied (SSE2's and-not overwrites its mask operand).
struct Shift {
  __m128i left, right, high, low;
};
#define Q4V_BYTES(v) {v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v}
#define Q4V_MASKS(b) {Q4V_BYTES(0xFF & (0xFF << b)), Q4V_BYTES(0xFF & ~(0xFF << b))}
alignas(16) constexpr uint8_t kShiftMasks[8][2][16] = {Q4V_MASKS(0), Q4V_MASKS(1), Q4V_MASKS(2), Q4V_MASKS(3),
                                                       Q4V_MASKS(4), Q4V_MASKS(5), Q4V_MASKS(6), Q4V_MASKS(7)};
#undef Q4V_MASKS
#undef Q4V_BYTES
inline Shift ShiftFor(unsigned bit) {
  return {_mm_cvtsi32_si128(static_cast<int>(bit)), _mm_cvtsi32_si128(static_cast<int>(8 - bit)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(kShiftMasks[bit][0])),
          _mm_load_si128(reinterpret_cast<const __m128i*>(kShiftMasks[bit][1]))};
}
// 16 literal bytes from in (in[0] to in[16] read).
inline void MoveShifted16(uint8_t* out, const uint8_t* in, const Shift& s) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
  __m128i high = _mm_and_si128(_mm_sll_epi16(a, s.left), s.high);
  __m128i low = _mm_and_si128(_mm_srl_epi16(b, s.right), s.low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(high, low));
}
#elif defined(__wasm_simd128__)
// The same in WebAssembly's 16-bit lanes, the left shift as a product by
// 1 << bit (one instruction where a shift by a count held in a variable
// takes three in Chromium's code).
struct Shift {
  unsigned right;
  v128_t times, high, low;
};
inline Shift ShiftFor(unsigned bit) {
  const uint8_t high = static_cast<uint8_t>(0xFF << bit);
  return {8 - bit, wasm_i16x8_splat(static_cast<int16_t>(1 << bit)), wasm_i8x16_splat(static_cast<int8_t>(high)),
          wasm_i8x16_splat(static_cast<int8_t>(~high))};
}
inline void MoveShifted16(uint8_t* out, const uint8_t* in, const Shift& s) {
  // The count passes through an empty statement so that each block of
  // moves shifts by its own copy of it: the compiler would otherwise keep
  // one vector of it from the first block, and the second 64 bytes of a
  // long run would be shifted a lane at a time.
  unsigned right = s.right;
  __asm__ volatile("" : "+r"(right));
  const v128_t a = wasm_v128_load(in), b = wasm_v128_load(in + 1);
  wasm_v128_store(out, wasm_v128_or(wasm_v128_and(wasm_i16x8_mul(a, s.times), s.high),
                                    wasm_v128_and(wasm_u16x8_shr(b, right), s.low)));
}
#else
struct Shift {
  unsigned left, right;
};
inline Shift ShiftFor(unsigned bit) { return {bit, 8 - bit}; }
inline void MoveShifted16(uint8_t* out, const uint8_t* in, const Shift& s) {
  StoreBe64(out, (LoadBe64(in) << s.left) | (in[8] >> s.right));
  StoreBe64(out + 8, (LoadBe64(in + 8) << s.left) | (in[16] >> s.right));
}
#endif

// 64 literal bytes from in (in[0] to in[64] read).
inline void MoveShifted64(uint8_t* out, const uint8_t* in, const Shift& s) {
  MoveShifted16(out, in, s);
  MoveShifted16(out + 16, in + 16, s);
  MoveShifted16(out + 32, in + 32, s);
  MoveShifted16(out + 48, in + 48, s);
}

// The whole stream, token by token; with kWatched, progress is told how
// far the cursor has come.
//
// The stream may be decoded a part at a time: the cursor comes from and
// goes back to *cursor, outStart is the first byte that back-references may
// reach (the start of the output, or of the last bytes of it that the
// caller keeps), and a token that does not fit before outEnd ends the call
// with kPartFull, the cursor on that token.
//
// The input may also come a piece at a time: with inputEnds false,
// streamEnd is only where the bytes at hand end, and a token that needs
// bits at or past it ends the call with kInputWanted, the cursor on its
// head, where a whole file would be refused with kZbmStreamPastEnd.
const char kPartFull[] = "output part full";
const char kInputWanted[] = "input wanted";

template <bool kWatched>
inline ZbmDecodeResult DecodeTokens(ZbmStreamCursor* cursor, const uint8_t* streamEnd, uint8_t* const outStart,
                                    uint8_t* out, uint8_t* outEnd, ZbmInputProgress* progress,
                                    ZbmOutputContents contents, bool inputEnds = true) {
  const char* const pastEnd = inputEnds ? kZbmStreamPastEnd : kInputWanted;
  if (cursor->in >= streamEnd) return {pastEnd, static_cast<size_t>(out - outStart)};
  // The cursor: the byte `in` and the bit in it (0: most significant).
  const uint8_t* in = cursor->in;
  unsigned bit = cursor->bit;

  if (contents == ZbmOutputScratch && static_cast<size_t>(streamEnd - in) >= kFastInput &&
      static_cast<size_t>(outEnd - out) >= kFastOutput) {
    // While what remains of both buffers holds the largest token, no token
    // needs checking against their ends, and every store stays inside
    // [out, outEnd): one check per token.
    const uint8_t* const inLast = streamEnd - kFastInput;
    uint8_t* const outLast = outEnd - kFastOutput;
    while (in <= inLast && out <= outLast) {
      if (kWatched && in >= progress->next) progress->passed(progress, in);
      const uint64_t w = LoadBe64(in) << bit;
      const size_t length = static_cast<size_t>(w >> 56) & kZbmMaxLength;
      if (w >> 63) {
        const size_t distance = static_cast<size_t>(w >> (64 - kZbmBackReferenceBits)) & kZbmMaxDistance;
        const size_t written = static_cast<size_t>(out - outStart);
        bit += kZbmBackReferenceBits;
        in += bit >> 3;
        bit &= 7;
        // The moves read from reach bytes back or nearer, so the fast ones
        // need that much written; near the start the exact ones below
        // take over.
        const size_t reach = distance < 8 ? 8 : distance;
        if (distance >= length && written >= reach) {
          // The source lies in the output written so far.
          const uint8_t* const src = out - distance;
          if (length <= 8)
            MoveNear8(out, distance, reach);
          else if (length <= 16)
            MoveHeadTail8(out, src, length);
          else if (length <= 32)
            MoveHeadTail16(out, src, length);
          else
            MoveApartInSteps(out, src, length);
          out += length;
          continue;
        }
        if (length == 0) continue;  // reads nothing, whatever its distance
        if (written < distance) return {kZbmDistanceTooFar, written};
        // A short one near the start of the output, or an overlapping one.
        MoveExactly(out, distance, length);
        out += length;
        continue;
      }
      if (length == 0) return {nullptr, static_cast<size_t>(out - outStart)};
      in += 1;  // the 8-bit head: the bit number stays
      const Shift shift = ShiftFor(bit);
      // 32 bytes first, the rest only for a longer run: most are shorter
      // (in 8-bit pictures, 19 in 20).
      MoveShifted16(out, in, shift);
      MoveShifted16(out + 16, in + 16, shift);
      if (length > 32) {
        MoveShifted16(out + 32, in + 32, shift);
        MoveShifted16(out + 48, in + 48, shift);
        if (length > 64) MoveShifted64(out + 64, in + 64, shift);
      }
      in += length;
      out += length;
    }
  }

  // Every token checked against the ends and stored exactly.
  for (;;) {
    if (kWatched && in >= progress->next) progress->passed(progress, in);
    const uint64_t left = static_cast<uint64_t>(streamEnd - in) * 8 - bit;
    const uint64_t w = Peek(in, streamEnd, bit);
    const size_t written = static_cast<size_t>(out - outStart);
    if (left < kZbmTokenHeadBits) {
      *cursor = {in, bit};
      return {pastEnd, written};
    }
    const uint32_t head = static_cast<uint32_t>(w >> (64 - kZbmTokenHeadBits));
    const uint32_t length = head & kZbmMaxLength;
    if (head & kZbmCopyFlag) {
      if (left < kZbmBackReferenceBits) {
        *cursor = {in, bit};
        return {pastEnd, written};
      }
      uint32_t distance = static_cast<uint32_t>(w >> (64 - kZbmBackReferenceBits)) & kZbmMaxDistance;
      if (written < distance) {
        if (length != 0) return {kZbmDistanceTooFar, written};
        distance = 0;  // length 0 reads nothing, whatever its distance
      }
      if (static_cast<size_t>(outEnd - out) < length) {
        *cursor = {in, bit};
        return {kPartFull, written};
      }
      bit += kZbmBackReferenceBits;
      in += bit >> 3;
      bit &= 7;
      MoveExactly(out, distance, length);
      out += length;
      continue;
    }
    if (length == 0) return {nullptr, written};
    in += 1;  // the 8-bit head: the bit number stays
    if (left - kZbmTokenHeadBits < static_cast<uint64_t>(length) * 8) {
      *cursor = {in - 1, bit};  // back on the head
      return {pastEnd, written};
    }
    if (static_cast<size_t>(outEnd - out) < length) {
      *cursor = {in - 1, bit};  // back on the head
      return {kPartFull, written};
    }
    if (bit == 0)
      memcpy(out, in, length);
    else
      CopyShifted(out, in, length, bit);
    in += length;
    out += length;
  }
}

}  // namespace

ZbmStreamCursor ZbmStreamStart(const uint8_t* stream) {
  return {stream, 8 - 1 - kZbmFirstBit};  // bit 7 of the first byte is not part of the stream
}

namespace {

ZbmDecodeResult DecodeWhole(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                            ZbmInputProgress* progress, ZbmOutputContents contents) {
  ZbmStreamCursor cursor = ZbmStreamStart(stream);
  ZbmDecodeResult r = progress == nullptr
                          ? DecodeTokens<false>(&cursor, streamEnd, out, out, outEnd, nullptr, contents)
                          : DecodeTokens<true>(&cursor, streamEnd, out, out, outEnd, progress, contents);
  if (r.refusal == kPartFull) r.refusal = kZbmOutputOverflow;
  return r;
}

}  // namespace

ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                ZbmOutputContents contents) {
  return DecodeWhole(stream, streamEnd, out, outEnd, nullptr, contents);
}

ZbmDecodeResult DecodeZbmStream(const uint8_t* stream, const uint8_t* streamEnd, uint8_t* out, uint8_t* outEnd,
                                ZbmInputProgress* progress, ZbmOutputContents contents) {
  return DecodeWhole(stream, streamEnd, out, outEnd, progress, contents);
}

ZbmPartResult DecodeZbmPart(ZbmStreamCursor* cursor, const uint8_t* streamEnd, uint8_t* outStart, uint8_t* out,
                            uint8_t* outEnd, ZbmInputProgress* progress) {
  const ZbmDecodeResult r =
      progress == nullptr
          ? DecodeTokens<false>(cursor, streamEnd, outStart, out, outEnd, nullptr, ZbmOutputScratch)
          : DecodeTokens<true>(cursor, streamEnd, outStart, out, outEnd, progress, ZbmOutputScratch);
  uint8_t* const reached = outStart + r.decodedLength;
  if (r.refusal == kPartFull) return {nullptr, reached, false};
  return {r.refusal, reached, r.refusal == nullptr};
}

ZbmPieceResult DecodeZbmPiece(ZbmStreamCursor* cursor, const uint8_t* inputEnd, bool inputEnds, uint8_t* outStart,
                              uint8_t* out, uint8_t* outEnd) {
  const ZbmDecodeResult r =
      DecodeTokens<false>(cursor, inputEnd, outStart, out, outEnd, nullptr, ZbmOutputScratch, inputEnds);
  uint8_t* const reached = outStart + r.decodedLength;
  if (r.refusal == kPartFull) return {nullptr, reached, false, false};
  if (r.refusal == kInputWanted) return {nullptr, reached, false, true};
  return {r.refusal, reached, r.refusal == nullptr, false};
}

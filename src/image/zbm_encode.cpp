#include "image/zbm_encode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>

#include "image/large_block.h"
#include "image/win_types.h"
#include "image/zbm_format.h"

void ZbmPutBits(ZbmBitWriter& writer, uint32_t value, int count) {
  // As many bits at a time as the last byte has room for.
  while (count > 0) {
    if (writer.freeBits == 0) {
      writer.bytes.push_back(0);
      writer.freeBits = 8;
    }
    int n = count < writer.freeBits ? count : writer.freeBits;
    uint32_t chunk = (value >> (count - n)) & ((1u << n) - 1);
    writer.bytes.back() |= static_cast<uint8_t>(chunk << (writer.freeBits - n));
    writer.freeBits -= n;
    count -= n;
  }
}

void ZbmStartStream(ZbmBitWriter& writer, uint32_t unusedBit) { ZbmPutBits(writer, unusedBit & 1u, 1); }

void ZbmPutLiteralRun(ZbmBitWriter& writer, const uint8_t* data, size_t length) {
  ZbmPutBits(writer, 0, kZbmCopyFlagBits);
  ZbmPutBits(writer, static_cast<uint32_t>(length) & kZbmMaxLength, kZbmLengthBits);
  for (size_t i = 0; i < length; i++) ZbmPutBits(writer, data[i], kZbmByteBits);
}

void ZbmPutBackReference(ZbmBitWriter& writer, uint32_t length, uint32_t distance) {
  ZbmPutBits(writer, 1, kZbmCopyFlagBits);
  ZbmPutBits(writer, length & kZbmMaxLength, kZbmLengthBits);
  ZbmPutBits(writer, distance & kZbmMaxDistance, kZbmDistanceBits);
}

void ZbmPutEnd(ZbmBitWriter& writer) { ZbmPutBits(writer, 0, kZbmEndTokenBits); }

size_t ZbmBitCount(const ZbmBitWriter& writer) { return writer.bytes.size() * 8 - static_cast<size_t>(writer.freeBits); }

std::vector<uint8_t> WrapZbmStream(const std::vector<uint8_t>& stream, uint32_t decodedSize, uint32_t streamOffset) {
  std::vector<uint8_t> file(kZbmHeaderSize, 0);
  memcpy(file.data(), kZbmSignature, kZbmSignatureSize);
  WriteLe32(file.data() + kZbmDecodedSizeAt, decodedSize);
  WriteLe32(file.data() + kZbmStreamOffsetAt, streamOffset);
  if (streamOffset > kZbmHeaderSize) file.resize(streamOffset, 0);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// The parse is optimal: of all the token sequences that the format allows
// for the bytes (back-references never below their own length), the one
// with the fewest bits. Costs: a literal run of n bytes 8 + 8n bits (n up
// to 127), a back-reference 18 bits (length up to 127, distance up to 1023),
// the end 8 bits. A match finder gives, for every position, the longest
// back-reference that starts there; since every back-reference costs the
// same, every shorter one at that place is as good a choice, and a dynamic
// programme from the end of the image towards its start picks the cheapest
// token at every position.
namespace {

constexpr uint32_t kWindow = kZbmMaxDistance + 1;  // ring of the match finder's chains
static_assert((kWindow & (kWindow - 1)) == 0, "the ring is indexed by masking");
// Token costs in bits, in 64 bits for the dynamic programme's sums.
constexpr uint64_t kLiteralByteBits = kZbmByteBits, kReferenceBits = kZbmBackReferenceBits, kEndBits = kZbmEndTokenBits;

// Bytes readable past the end of the match finder's copy of the image:
// MatchLength reads whole eight-byte words up to limit + 7 bytes from a.
constexpr uint32_t kReadSlack = 8;

// Length of the common prefix of a and b, at most limit bytes. Eight bytes
// at a time; the lowest differing bit names the first differing byte on a
// little-endian machine (x86, both builds). Words may run past limit (into
// the slack after the image); the answer is cut to limit, so what lies
// there does not matter. Most matches are short, and end in the first word.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t m = 0;
  for (;;) {
    uint64_t x, y;
    memcpy(&x, a + m, 8);
    memcpy(&y, b + m, 8);
    if (x != y) return std::min(limit, m + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3));
    m += 8;
    if (m >= limit) return limit;
  }
}

// Whether the eight bytes that end at probe agree with those d earlier.
inline bool EndsAgree(const uint8_t* probe, uint32_t d) {
  uint64_t x, y;
  memcpy(&x, probe - 7, 8);
  memcpy(&y, probe - 7 - d, 8);
  return x == y;
}

inline uint32_t PairKey(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
constexpr uint32_t kHashBits = 15;
constexpr uint32_t kLookAhead = 16;  // places ahead whose table entries are fetched early
inline uint32_t TripleHash(const uint8_t* p) {
  uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Whether data[q + step] == data[q] for every q from p to p + last - step:
// proven from the first break of a run of one byte value, or for a step
// that is a multiple of 3 from that of a pattern of 3, both at or after p
// and moved forward here as needed (so they cost O(1) a place overall).
// p + last < n.
inline bool Periodic(const uint8_t* data, uint32_t n, uint32_t p, uint32_t last, uint32_t step,
                     uint32_t& patternBreak, uint32_t& valueBreak) {
  if (valueBreak < p) valueBreak = p;
  while (valueBreak + 1 < n && data[valueBreak + 1] == data[valueBreak]) valueBreak++;
  if (valueBreak >= p + last) return true;
  if (step % 3 != 0) return false;
  if (patternBreak < p) patternBreak = p;
  while (patternBreak + 3 < n && data[patternBreak + 3] == data[patternBreak]) patternBreak++;
  return patternBreak + 3 > p + last;
}

// For each position p, reach[p] = the longest back-reference that starts
// there (0 if none) and distance[p] one distance that allows it. Every
// shorter length is allowed at the same distance, since a distance never
// below the longer length is never below a shorter one.
//
// reach[p] >= reach[p - 1] - 1: the distance that served p - 1 still
// serves p for one byte less. Starting from that bound b, only a distance
// above b whose match is longer than b can do better.
// - Two-byte matches: the latest two earlier places of each byte pair
//   (the latest may be at distance 1, too close for a length of 2).
// - Longer ones: chains of the places of each three-byte hash, walked from
//   the nearest place. A match longer than b agrees on every three bytes
//   of its first b + 1, so any of them can pick the chain: the three that
//   end at the first edge inside those bytes, or at p + b when the match
//   that gave b broke off there (seldom common: the edge of a flat area),
//   else those at p.
// - In flat or repeating areas a chain holds runs of places a fixed step
//   apart (1 for a run of one byte, 3 for one colour in 24 bits); the walk
//   jumps over the part of a run that is too near to beat b.
// Every candidate is compared in full, so hash collisions cost only time,
// and no match is missed: the reach is exact. (A one-byte reference is
// never worth its 18 bits, a literal byte costing 16 or less, so reach may
// be 0 where 1 were possible.)
void FindMatches(const uint8_t* data, uint32_t n, uint8_t* reach, uint16_t* distance) {
  // Per byte pair, its latest two places, 16 bits each (a place is
  // recovered from its distance, and checked against the bytes).
  std::vector<uint32_t> pairs(65536, 0);
  std::vector<int32_t> head(1u << kHashBits, -1);
  // Per place r, in a ring over the window: the previous place on its
  // chain; and, when r continues a run of places `step` apart on its
  // chain, the first place of that run (else r itself).
  std::vector<int32_t> chain(kWindow, -1), runFirst(kWindow, 0);
  std::vector<uint8_t> runStep(kWindow, 0);
  constexpr uint32_t kMask = kWindow - 1;
  uint32_t carried = 0, carriedDistance = 0;
  // The first place q >= p (once looked for) where data[q + 3] differs from
  // data[q], or where q + 3 runs past the end.
  uint32_t patternBreak = 0;
  // The same for data[q + 1] against data[q] (the end of a run of one
  // byte value).
  uint32_t valueBreak = 0;
  for (uint32_t p = 0; p < n; p++) {
    uint32_t room = std::min(kZbmMaxLength, n - p);
    uint32_t best = 0, bestDistance = 0;
    const uint32_t hashHere = p + 2 < n ? TripleHash(data + p) : 0;
    if (p + kLookAhead + 2 < n) {
      __builtin_prefetch(&pairs[PairKey(data + p + kLookAhead)]);
      __builtin_prefetch(&head[TripleHash(data + p + kLookAhead)]);
    }
    if (carried > 1) {
      uint32_t d = carriedDistance, limit = std::min(room, d), known = carried - 1;
      best = known + MatchLength(data + p + known, data + p + known - d, limit - known);
      bestDistance = d;
      // Where the earlier copy of a flat area ends, one step further back
      // keeps the match going.
      // (Only if the byte that stopped it agrees with the one at d + 1.)
      if (best < room && d < kZbmMaxDistance && d < p && data[p + best] == data[p + best - d - 1]) {
        uint32_t m = MatchLength(data + p, data + p - d - 1, std::min(room, d + 1));
        if (m > best) {
          best = m;
          bestDistance = d + 1;
        }
      }
    }
    if (best < 2 && room >= 2) {
      // The latest place first; both are checked by selects (whether
      // either serves is all but random). A place out of range is checked
      // as p itself and then refused.
      uint32_t key = PairKey(data + p), places = pairs[key];
      uint32_t latest = (p - places) & 0xFFFFu, earlier = (p - (places >> 16)) & 0xFFFFu;
      bool latestInRange = (latest - 2 <= kZbmMaxDistance - 2) & (latest <= p);
      bool earlierInRange = (earlier - 2 <= kZbmMaxDistance - 2) & (earlier <= p);
      // (Whether either is near enough is seldom random: mostly neither
      // in a photograph, mostly both in an area of few values.)
      if (latestInRange | earlierInRange) {
        uint32_t latestAt = latest & (0u - latestInRange), earlierAt = earlier & (0u - earlierInRange);
        uint32_t latestServes = 0u - (latestInRange & (PairKey(data + p - latestAt) == key));
        uint32_t earlierServes = (0u - (earlierInRange & (PairKey(data + p - earlierAt) == key))) & ~latestServes;
        uint32_t served = latestServes | earlierServes;
        best = (2u & served) | (best & ~served);
        bestDistance = (latest & latestServes) | (earlier & earlierServes) | (bestDistance & ~served);
      }
    }
    if (best < room && room >= 3) {
      // Chain places r stand for candidates at distance p + k - r.
      // A match that broke off at p + best against a longer one agrees on
      // the three bytes that end there; those are seldom common (the edge
      // of a flat area), so that chain is walked. A match that stopped at
      // its own distance (a run still growing) walks the chain at p.
      uint32_t k = (best >= 3 && best != bestDistance) ? best - 2 : 0;
      if (best >= 6) {
        // Better still, the three bytes that end at the first byte of the
        // match's span that breaks a pattern of 3 (one 24-bit colour, or
        // one byte value): those mark an edge wherever they fall.
        // The pattern's first break at or after p, kept from the place
        // before: it only ever moves forward.
        if (patternBreak < p) patternBreak = p;
        while (patternBreak + 3 < n && data[patternBreak + 3] == data[patternBreak]) patternBreak++;
        if (patternBreak - p < best - 2) k = patternBreak - p + 1;
      }
      int32_t r = head[k == 0 ? hashHere : TripleHash(data + p + k)];
      const uint8_t* probe = data + p + best;
      while (r >= 0) {
        uint32_t d = p + k - static_cast<uint32_t>(r);
        if (d > kZbmMaxDistance || d > p) break;
        uint32_t slot = static_cast<uint32_t>(r) & kMask;
        if (d <= best) {
          // Too near. Places up to p + k - best - 1 are far enough.
          uint32_t step = runStep[slot];
          int32_t first = runFirst[slot];
          int32_t last = static_cast<int32_t>(p + k - best) - 1;
          if (step != 0 && first <= last) {
            r -= static_cast<int32_t>((static_cast<uint32_t>(r - last) + step - 1) / step * step);
          } else if (step == 0) {
            r = chain[slot];
          } else {
            if (p + k - static_cast<uint32_t>(first) > kZbmMaxDistance) break;
            r = chain[static_cast<uint32_t>(first) & kMask];
          }
          continue;
        }
        // A match longer than best agrees on its bytes up to best: first
        // the one at best, then the eight that end there, then in full.
        if (probe[-static_cast<int32_t>(d)] == *probe && (best < 7 || EndsAgree(probe, d))) {
          uint32_t m = MatchLength(data + p, data + p - d, std::min(room, d));
          if (m > best) {
            best = m;
            bestDistance = d;
            if (best == room) break;
            // In a run of places, the ones farther back may carry the
            // match on (an earlier flat area that went on further back):
            // try the one that would reach the end of the room first.
            uint32_t step = runStep[slot];
            if (step != 0) {
              int32_t first = runFirst[slot];
              int32_t farPlace = r - static_cast<int32_t>((room - best + step - 1) / step * step);
              if (farPlace < first) farPlace = first;
              uint32_t farDistance = p + k - static_cast<uint32_t>(farPlace);
              if (farPlace < r && farDistance <= kZbmMaxDistance && farDistance <= p) {
                uint32_t farMatch = MatchLength(data + p, data + p - farDistance, std::min(room, farDistance));
                if (farMatch > best) {
                  best = farMatch;
                  bestDistance = farDistance;
                  if (best == room) break;
                }
              }
            }
            probe = data + p + best;
          } else if (m < std::min(room, d) && runStep[slot] != 0 &&
                     Periodic(data, n, p, best, runStep[slot], patternBreak, valueBreak)) {
            // A mismatch at m against a run of places `step` apart, where
            // the bytes from p are periodic with that step up to best:
            // the place j steps farther back meets the same differing
            // byte at m + j * step, so it cannot beat best while
            // m + j * step <= best. Those places are skipped.
            uint32_t step = runStep[slot];
            int32_t first = runFirst[slot];
            int32_t next = r - static_cast<int32_t>(((best - m) / step + 1) * step);
            if (next >= first) {
              r = next;
              continue;
            }
            if (p + k - static_cast<uint32_t>(first) > kZbmMaxDistance) break;
            r = chain[static_cast<uint32_t>(first) & kMask];
            continue;
          }
        }
        r = chain[slot];
      }
    }
    if (p + 1 < n) {
      uint32_t key = PairKey(data + p);
      pairs[key] = (pairs[key] << 16) | (p & 0xFFFFu);
    }
    if (p + 2 < n) {
      uint32_t h = hashHere;
      int32_t before = head[h];
      uint32_t slot = p & kMask;
      chain[slot] = before;
      runStep[slot] = 0;
      runFirst[slot] = static_cast<int32_t>(p);
      if (before >= 0 && p - static_cast<uint32_t>(before) <= 255) {
        uint32_t step = p - static_cast<uint32_t>(before), beforeSlot = static_cast<uint32_t>(before) & kMask;
        runStep[slot] = static_cast<uint8_t>(step);
        runFirst[slot] = runStep[beforeSlot] == step ? runFirst[beforeSlot] : before;
      }
      head[h] = static_cast<int32_t>(p);
    }
    reach[p] = static_cast<uint8_t>(best);
    distance[p] = static_cast<uint16_t>(bestDistance);
    carried = best;
    carriedDistance = bestDistance;
  }
}

// A double-ended queue of (position, cost) with rising costs from front to
// back, for the cheapest cost among positions in a window that slides
// towards the start. Never more than 128 entries live at once.
template <typename Cost>
struct WindowMin {
  uint32_t index[256];
  Cost cost[256];
  uint32_t front = 0, back = 0;  // live entries: [front, back)
  void Push(uint32_t position, Cost value) {
    while (back != front && cost[(back - 1) & 255] > value) back--;
    index[back & 255] = position;
    cost[back & 255] = value;
    back++;
  }
  // Drops positions above last, when the window moved by one place since
  // the last trim: at most one position has left it.
  void TrimOne(uint32_t last) {
    if (front != back && index[front & 255] > last) front++;
  }
  uint32_t BestIndex() const { return index[front & 255]; }
};

// The dynamic programme. rest[p] is the cheapest cost, in bits, of the
// stream from position p to its end token, found from the end towards the
// start: a literal run from p ends at one of the next 127 positions, and a
// back-reference from p ends at one of the next reach[p]. The literal
// window slides towards the start as p falls. Only the next 127 positions
// are ever looked at, so rest is a ring. On step[p] the reach is replaced
// by the choice; returns the cost of the whole stream.
//
// rest never rises towards the end: rest[p] >= rest[p + 1], because the
// cheapest tokens from p, cut by their first byte, serve p + 1 for no more
// (a literal run one byte shorter, or none; a back-reference one byte
// shorter at the same distance, since reach[p + 1] >= reach[p] - 1, or a
// one-byte literal run, 16 bits, for one of length 2, 18). So the cheapest
// back-reference from p is always the longest, and costs 18 + rest[p +
// reach[p]].
template <typename Cost>
uint64_t ChooseTokensIn(uint8_t* step, uint32_t n) {
  Cost rest[256] = {};
  rest[n & 255] = kEndBits;
  WindowMin<Cost> literal;
  for (uint32_t p = n; p-- > 0;) {
    uint32_t next = p + 1;
    // Literal runs: 8 + 8 (q - p) + rest[q] = 8 - 8p + (rest[q] + 8q).
    literal.Push(next, static_cast<Cost>(rest[next & 255] + kLiteralByteBits * next));
    literal.TrimOne(p + kZbmMaxLength);
    uint32_t runEnd = literal.BestIndex();
    Cost best = static_cast<Cost>(ZbmLiteralRunBits(runEnd - p) + rest[runEnd & 255]);
    uint8_t choice = static_cast<uint8_t>(runEnd - p);
    // The reference is weighed by selects, whether there is one being all
    // but random: without one (reach below 2) the entry read is a stale one
    // of the ring, and the price is set above every cost.
    uint32_t reach = step[p];
    Cost viaReference = static_cast<Cost>(kReferenceBits + rest[(p + reach) & 255]);
    viaReference |= static_cast<Cost>(0) - static_cast<Cost>(reach < 2);
    uint32_t takeReference = 0u - static_cast<uint32_t>(viaReference <= best);
    best = std::min(best, viaReference);
    choice = static_cast<uint8_t>(((kZbmCopyFlag | reach) & takeReference) | (choice & ~takeReference));
    rest[p & 255] = best;
    step[p] = choice;
  }
  return rest[0];
}

// Costs and the queue's keys (rest[q] + 8q) stay below 24.1n + 16 bits
// (literal bytes 16 bits each with a header per 127, plus 8q): 32 bits
// hold them for inputs below 170 MB, which are counted in 32-bit costs.
uint64_t ChooseTokens(uint8_t* step, uint32_t n) {
  if (n < (UINT32_MAX - 64) / 25) return ChooseTokensIn<uint32_t>(step, n);
  return ChooseTokensIn<uint64_t>(step, n);
}

// Writes the chosen tokens, most significant bit first, from the unused
// first bit to the end token, into o (exactly the bytes that the cost
// said). Each choice is its token's head as a byte: the copy flag and the
// length.
void EmitTokens(const uint8_t* data, uint32_t n, const uint8_t* step, const uint16_t* distance, uint8_t* o) {
  uint64_t pending = 0;  // the low `count` bits are still to be written
  uint32_t count = 1;    // the first bit of the stream is never read: 0
  for (uint32_t p = 0; p < n;) {
    uint8_t choice = step[p];
    if (choice & kZbmCopyFlag) {
      uint32_t length = choice & kZbmMaxLength;
      // The head, then the distance.
      pending = (pending << kZbmBackReferenceBits) | (static_cast<uint32_t>(choice) << kZbmDistanceBits) | distance[p];
      count += kZbmBackReferenceBits;
      while (count >= 8) {
        count -= 8;
        *o++ = static_cast<uint8_t>(pending >> count);
      }
      p += length;
    } else {
      // The run's header, then its bytes, each shifted by the same count.
      pending = (pending << kZbmTokenHeadBits) | choice;
      *o++ = static_cast<uint8_t>(pending >> count);
      const uint8_t* in = data + p;
      uint32_t c = count;
      uint8_t carry = static_cast<uint8_t>(pending << (8 - c));
      if (c == 0) {
        memcpy(o, in, choice);
      } else {
        o[0] = static_cast<uint8_t>(carry | (in[0] >> c));
        for (uint32_t i = 1; i < choice; i++) o[i] = static_cast<uint8_t>((in[i - 1] << (8 - c)) | (in[i] >> c));
      }
      o += choice;
      pending = in[choice - 1];
      p += choice;
    }
  }
  pending <<= kZbmEndTokenBits;  // the end token: a head of zeros
  count += kZbmEndTokenBits;
  while (count >= 8) {
    count -= 8;
    *o++ = static_cast<uint8_t>(pending >> count);
  }
  if (count > 0) *o++ = static_cast<uint8_t>(pending << (8 - count));
}

// An array of n elements in a large block, given back when it goes.
template <typename T>
struct LargeArray {
  T* items;
  explicit LargeArray(size_t n) : items(static_cast<T*>(AllocateLargeBlock(n ? n * sizeof(T) : 1))) {
    if (items == nullptr) throw std::bad_alloc();
  }
  ~LargeArray() { free(items); }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  T* get() const { return items; }
  T& operator[](size_t i) const { return items[i]; }
};

}  // namespace

std::vector<uint8_t> EncodeZbm(const uint8_t* bmp, size_t size) {
  // Places are 32-bit signed in the match finder.
  if (size > static_cast<size_t>(INT32_MAX)) return {};
  const uint32_t n = static_cast<uint32_t>(size);
  // The bytes as the stream carries them.
  // The work areas are large blocks (fewer page faults where the system
  // has huge pages), left uninitialised where they are written in full.
  LargeArray<uint8_t> data(static_cast<size_t>(n) + kReadSlack), step(n);
  LargeArray<uint16_t> distance(n);
  if (n != 0) memcpy(data.get(), bmp, n);
  memset(data.get() + n, 0, kReadSlack);
  for (size_t i = 0; i < size && i < kZbmInvertedBytes; i++) data[i] = static_cast<uint8_t>(~data[i]);

  // step[p]: first the reach of p, then the token chosen at p.
  FindMatches(data.get(), n, step.get(), distance.get());
  uint64_t bits = 1 + ChooseTokens(step.get(), n);

  std::vector<uint8_t> file(kZbmHeaderSize + static_cast<size_t>((bits + 7) / 8));
  memcpy(file.data(), kZbmSignature, kZbmSignatureSize);
  WriteLe32(file.data() + kZbmDecodedSizeAt, n);
  WriteLe32(file.data() + kZbmStreamOffsetAt, static_cast<uint32_t>(kZbmHeaderSize));
  EmitTokens(data.get(), n, step.get(), distance.get(), file.data() + kZbmHeaderSize);
  return file;
}

// The ZBM encoder's match finder: for each place of an image, the longest
// back-reference that starts there. Its step is inline (and always inlined
// into the loops that walk the places); FindOver is the walk the optimal
// parse and the chunked search share. MatchLength serves the quick parse
// as well.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/zbm_format.h"

constexpr uint32_t kWindow = kZbmMaxDistance + 1;  // ring of the match finder's chains
static_assert((kWindow & (kWindow - 1)) == 0, "the ring is indexed by masking");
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

inline uint32_t PairKey(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
constexpr uint32_t kHashBits = 15;
constexpr uint32_t kLookAhead = 16;  // places ahead whose table entries are fetched early
// The hash of the three bytes at p, read as one word with the fourth byte
// dropped (the fourth may lie in the slack after the image).
inline uint32_t TripleHash(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ((v & 0xFFFFFFu) * 2654435761u) >> (32 - kHashBits);
}

// A back-reference found by the match finder: length bytes, distance back.
struct Match {
  uint32_t length = 0, distance = 0;
};

// The match finder: for each position p, the longest back-reference that
// starts there (0 if none) and one distance that allows it. Every shorter
// length is allowed at the same distance, since a distance never below the
// longer length is never below a shorter one.
//
// reach[p] >= reach[p - 1] - 1: the distance that served p - 1 still
// serves p for one byte less. Starting from that bound b (CarryMatch),
// only a distance above b whose match is longer than b can do better.
// - Two-byte matches (PairMatch): the latest two earlier places of each
//   byte pair (the latest may be at distance 1, too close for a length of
//   2).
// - Longer ones (ChainMatch): chains of the places of each three-byte
//   hash, walked from the nearest place. A match longer than b agrees on
//   every three bytes of its first b + 1, so any of them can pick the
//   chain (ChainOffset).
// - In flat or repeating areas a chain holds runs of places a fixed step
//   apart (1 for a run of one byte, 3 for one colour in 24 bits); the walk
//   jumps over the parts of a run that cannot beat b (PastTooNear,
//   PastPeriodicMismatch) and tries its far end early (TryFartherInRun).
// Every candidate is compared in full, so hash collisions cost only time,
// and no match is missed: the reach is exact. (A one-byte reference is
// never worth its 18 bits, a literal byte costing 16 or less, so reach may
// be 0 where 1 were possible.)
class MatchFinder {
 public:
  MatchFinder(const uint8_t* data, uint32_t n)
      : data_(data), n_(n), pairs_(65536, 0), head_(1u << kHashBits, -1), chain_(kWindow, -1),
        runFirst_(kWindow, 0), runStep_(kWindow, 0) {}

  // Places up to this one are far from the end: a whole room of 127 bytes
  // and every table entry that the place and its look-ahead read lie
  // inside the image, so At<true> leaves out the tests for the end.
  uint32_t FarFromEndUntil() const { return n_ > kFarFromEnd ? n_ - kFarFromEnd : 0; }

  // The longest back-reference at p, given the one found at p - 1; then p
  // joins the tables. farFromEnd: p is below FarFromEndUntil(). (Inlined
  // into the loops of FindOver, which then keep the tables' addresses in
  // registers.)
  template <bool farFromEnd>
  __attribute__((always_inline)) Match At(uint32_t p, Match carried) {
    const uint32_t room = farFromEnd ? kZbmMaxLength : std::min(kZbmMaxLength, n_ - p);
    const bool hasTriple = farFromEnd || p + 2 < n_;
    const uint32_t hashHere = hasTriple ? TripleHash(data_ + p) : 0;
    if (farFromEnd || p + kLookAhead + 2 < n_) Prefetch(p + kLookAhead);
    Match best;
    if (carried.length > 1) best = CarryMatch(p, room, carried);
    if (best.length < 2 && room >= 2) best = PairMatch(p, best);
    if (best.length < room && room >= 3) best = ChainMatch(p, room, hashHere, best);
    if (farFromEnd || p + 1 < n_) InsertPair(p);
    if (hasTriple) InsertChain(p, hashHere);
    return best;
  }

 private:
  static constexpr uint32_t kMask = kWindow - 1;

  // Room, three bytes and the look-ahead's three: kFarFromEnd is more.
  static constexpr uint32_t kFarFromEnd = kZbmMaxLength + kLookAhead + 3;

  // The table entries that place q (q + 2 < n) will read, fetched ahead of
  // time.
  void Prefetch(uint32_t q) {
    __builtin_prefetch(&pairs_[PairKey(data_ + q)]);
    __builtin_prefetch(&head_[TripleHash(data_ + q)]);
  }

  // The match at p - 1 (length above 1, distance d) shortened by its first
  // byte: data[p + i] == data[p - d + i] for i below its length - 1, and
  // that is no more than room and below d. It is extended as far as it
  // goes (the distance never below the length). Where the earlier copy of
  // a flat area ends, one step further back may keep the match going; it
  // is tried only if the byte that stopped the match agrees with the one
  // at d + 1. Either way the result is a true match: a bound to beat.
  Match CarryMatch(uint32_t p, uint32_t room, Match carried) const {
    const uint32_t d = carried.distance, limit = std::min(room, d), known = carried.length - 1;
    Match best{known + MatchLength(data_ + p + known, data_ + p + known - d, limit - known), d};
    if (best.length < room && d < kZbmMaxDistance && d < p &&
        data_[p + best.length] == data_[p + best.length - d - 1]) {
      uint32_t m = MatchLength(data_ + p, data_ + p - d - 1, std::min(room, d + 1));
      if (m > best.length) best = {m, d + 1};
    }
    return best;
  }

  // A two-byte match (best below 2, room for 2). A match of 2 or more at a
  // distance of 2 or more starts with the same byte pair as p, at a place
  // within the window; only the latest two such places are kept, and the
  // latest that serves is taken (the earlier one matters when the latest
  // is at distance 1, too near for a length of 2). Both are checked by
  // selects (whether either serves is all but random); a place out of
  // range is checked as p itself and then refused. Whether either is near
  // enough is seldom random: mostly neither in a photograph, mostly both
  // in an area of few values.
  Match PairMatch(uint32_t p, Match best) const {
    const uint32_t key = PairKey(data_ + p), places = pairs_[key];
    const uint32_t latest = (p - places) & 0xFFFFu, earlier = (p - (places >> 16)) & 0xFFFFu;
    const bool latestInRange = (latest - 2 <= kZbmMaxDistance - 2) & (latest <= p);
    const bool earlierInRange = (earlier - 2 <= kZbmMaxDistance - 2) & (earlier <= p);
    if (latestInRange | earlierInRange) {
      uint32_t latestAt = latest & (0u - latestInRange), earlierAt = earlier & (0u - earlierInRange);
      uint32_t latestServes = 0u - (latestInRange & (PairKey(data_ + p - latestAt) == key));
      uint32_t earlierServes = (0u - (earlierInRange & (PairKey(data_ + p - earlierAt) == key))) & ~latestServes;
      uint32_t served = latestServes | earlierServes;
      best.length = (2u & served) | (best.length & ~served);
      best.distance = (latest & latestServes) | (earlier & earlierServes) | (best.distance & ~served);
    }
    return best;
  }

  // Which three bytes, p + k to p + k + 2, pick the chain to walk for a
  // match longer than best. Any three within its first best + 1 bytes
  // will do, since such a match agrees on all of them; rare ones make a
  // short chain. A match that broke off at p + best against a longer one
  // agrees on the three bytes that end there, seldom common (the edge of
  // a flat area). Better still, when best is 6 or more, the three that end
  // at the first byte of the match's span that breaks a pattern of 3 (one
  // 24-bit colour, or one byte value): those mark an edge wherever they
  // fall. A match that stopped at its own distance (a run still growing)
  // walks the chain at p.
  uint32_t ChainOffset(uint32_t p, Match best) {
    uint32_t k = (best.length >= 3 && best.length != best.distance) ? best.length - 2 : 0;
    if (best.length >= 6) {
      const uint32_t edge = PatternBreakFrom(p);
      if (edge - p < best.length - 2) k = edge - p + 1;
    }
    return k;
  }

  // Walks the chain of places whose three bytes equal those at p + k; a
  // chain place r stands for the candidate at distance p + k - r, and the
  // chain runs from the nearest place back to the edge of the window.
  // Each candidate above best is checked first on the byte at best, then
  // on the eight bytes that end there (a longer match agrees on both),
  // then compared in full.
  // (Inlined into both loops of FindOver, where room is often known.)
  __attribute__((always_inline)) Match ChainMatch(uint32_t p, uint32_t room, uint32_t hashHere, Match best) {
    const uint32_t k = ChainOffset(p, best);
    const uint32_t base = p + k;
    int32_t r = head_[k == 0 ? hashHere : TripleHash(data_ + base)];
    const uint8_t* probe = data_ + p + best.length;
    while (r >= 0) {
      const uint32_t d = base - static_cast<uint32_t>(r);
      if (d > kZbmMaxDistance || d > p) break;
      const uint32_t slot = static_cast<uint32_t>(r) & kMask;
      if (d <= best.length) {
        r = PastTooNear(r, slot, base, best.length);
        continue;
      }
      if (probe[-static_cast<int32_t>(d)] == *probe && (best.length < 7 || EndsAgree(probe, d))) {
        const uint32_t m = MatchLength(data_ + p, data_ + p - d, std::min(room, d));
        if (m > best.length) {
          best = {m, d};
          if (best.length == room) break;
          best = TryFartherInRun(p, k, room, r, slot, best);
          if (best.length == room) break;
          probe = data_ + p + best.length;
        } else if (m < std::min(room, d) && runStep_[slot] != 0 && Periodic(p, best.length, runStep_[slot])) {
          r = PastPeriodicMismatch(r, slot, base, m, best.length);
          continue;
        }
      }
      r = chain_[slot];
    }
    return best;
  }

  // The next place to try after r, which is too near: a distance of best
  // or less cannot carry a longer match. Only places up to base - best - 1
  // are far enough. In a run of places `step` apart, the nearest of them
  // in the run is the next one; a run that ends before them is left for
  // the chain place before its first, unless that lies out of the window
  // (the chain only goes farther back). -1 ends the walk.
  int32_t PastTooNear(int32_t r, uint32_t slot, uint32_t base, uint32_t best) const {
    const uint32_t step = runStep_[slot];
    const int32_t first = runFirst_[slot];
    const int32_t last = static_cast<int32_t>(base - best) - 1;
    if (step != 0 && first <= last)
      return r - static_cast<int32_t>((static_cast<uint32_t>(r - last) + step - 1) / step * step);
    if (step == 0) return chain_[slot];
    if (base - static_cast<uint32_t>(first) > kZbmMaxDistance) return -1;
    return chain_[static_cast<uint32_t>(first) & kMask];
  }

  // After r gave a longer match, in a run of places: the ones farther back
  // may carry the match on (an earlier flat area that went on further
  // back), so the one that would reach the end of the room is tried at
  // once. Its match is compared in full like any other.
  Match TryFartherInRun(uint32_t p, uint32_t k, uint32_t room, int32_t r, uint32_t slot, Match best) const {
    const uint32_t step = runStep_[slot];
    if (step == 0) return best;
    const int32_t first = runFirst_[slot];
    int32_t farPlace = r - static_cast<int32_t>((room - best.length + step - 1) / step * step);
    if (farPlace < first) farPlace = first;
    const uint32_t farDistance = p + k - static_cast<uint32_t>(farPlace);
    if (farPlace < r && farDistance <= kZbmMaxDistance && farDistance <= p) {
      const uint32_t farMatch = MatchLength(data_ + p, data_ + p - farDistance, std::min(room, farDistance));
      if (farMatch > best.length) best = {farMatch, farDistance};
    }
    return best;
  }

  // The next place to try after r met a mismatch at m (before its room),
  // r being in a run of places `step` apart and the bytes from p periodic
  // with that step up to best: the place j steps farther back meets the
  // same differing byte at m + j * step, so it cannot beat best while
  // m + j * step <= best. Those places are skipped; past the run's first,
  // the walk goes on at the chain place before it, unless that lies out of
  // the window. -1 ends the walk.
  int32_t PastPeriodicMismatch(int32_t r, uint32_t slot, uint32_t base, uint32_t m, uint32_t best) const {
    const uint32_t step = runStep_[slot];
    const int32_t first = runFirst_[slot];
    const int32_t next = r - static_cast<int32_t>(((best - m) / step + 1) * step);
    if (next >= first) return next;
    if (base - static_cast<uint32_t>(first) > kZbmMaxDistance) return -1;
    return chain_[static_cast<uint32_t>(first) & kMask];
  }

  // Whether data[q + step] == data[q] for every q from p to p + last - step:
  // proven from the first break of a run of one byte value, or for a step
  // that is a multiple of 3 from that of a pattern of 3. p + last < n.
  bool Periodic(uint32_t p, uint32_t last, uint32_t step) {
    if (ValueBreakFrom(p) >= p + last) return true;
    if (step % 3 != 0) return false;
    return PatternBreakFrom(p) + 3 > p + last;
  }

  // The first place q >= p where data[q + 3] differs from data[q], or
  // where q + 3 runs past the end. Kept from one call to the next: p never
  // falls, so it only moves forward (O(1) a place overall).
  uint32_t PatternBreakFrom(uint32_t p) { return RunBreakFrom<3>(p, &patternBreak_); }

  // The same for data[q + 1] against data[q]: the end of a run of one byte
  // value.
  uint32_t ValueBreakFrom(uint32_t p) { return RunBreakFrom<1>(p, &valueBreak_); }

  // The first place q >= max(*kept, p) where data[q + kGap] differs from
  // data[q], or where q + kGap runs past the end; kept then holds it.
  // Eight places at a time while the words lie inside the image: the
  // lowest differing byte of the two words is the first break.
  // (The scan runs on locals: a store through the byte pointer could
  // alias the members, so the compiler would reload them every byte.)
  template <uint32_t kGap>
  uint32_t RunBreakFrom(uint32_t p, uint32_t* kept) {
    uint32_t q = std::max(*kept, p);
    const uint8_t* const data = data_;
    const uint32_t n = n_;
    while (q + kGap + 8 <= n) {
      uint64_t x, y;
      memcpy(&x, data + q, 8);
      memcpy(&y, data + q + kGap, 8);
      if (x != y) return *kept = q + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
      q += 8;
    }
    while (q + kGap < n && data[q + kGap] == data[q]) q++;
    return *kept = q;
  }

  // p (p + 1 < n) becomes the latest place of its byte pair, the one
  // before it the earlier.
  void InsertPair(uint32_t p) {
    const uint32_t key = PairKey(data_ + p);
    pairs_[key] = (pairs_[key] << 16) | (p & 0xFFFFu);
  }

  // p (p + 2 < n) goes to the head of the chain of its three bytes. When
  // the place before it on the chain is up to 255 back, p continues a run
  // of places that step apart (or starts one with that place).
  void InsertChain(uint32_t p, uint32_t hash) {
    const int32_t before = head_[hash];
    const uint32_t slot = p & kMask;
    chain_[slot] = before;
    runStep_[slot] = 0;
    runFirst_[slot] = static_cast<int32_t>(p);
    if (before >= 0 && p - static_cast<uint32_t>(before) <= 255) {
      const uint32_t step = p - static_cast<uint32_t>(before), beforeSlot = static_cast<uint32_t>(before) & kMask;
      runStep_[slot] = static_cast<uint8_t>(step);
      runFirst_[slot] = runStep_[beforeSlot] == step ? runFirst_[beforeSlot] : before;
    }
    head_[hash] = static_cast<int32_t>(p);
  }

  const uint8_t* const data_;
  const uint32_t n_;
  // Per byte pair, its latest two places, 16 bits each (a place is
  // recovered from its distance, and checked against the bytes).
  std::vector<uint32_t> pairs_;
  // Per three-byte hash, its latest place (-1: none).
  std::vector<int32_t> head_;
  // Per place r, in a ring over the window: the previous place on its
  // chain; and, when r continues a run of places `step` apart on its
  // chain, the first place of that run (else r itself). The step is kept
  // in 32 bits: a store of a byte may alias any member, and the compiler
  // would read every table's address again after it, at every place.
  std::vector<int32_t> chain_, runFirst_;
  std::vector<uint32_t> runStep_;
  uint32_t patternBreak_ = 0;  // see PatternBreakFrom
  uint32_t valueBreak_ = 0;    // see ValueBreakFrom
};

// The finder's matches for the places from `from` to `to`, starting from
// the match carried into `from`, stored at reach[p - origin] and
// distance[p - origin] (none stored where reach is null); returns the
// match of the last place. The stores through reach and distance never
// touch the finder's tables.
Match FindOver(MatchFinder& finder, uint32_t from, uint32_t to, Match carried, uint32_t origin,
               uint8_t* __restrict reach, uint16_t* __restrict distance);

// The ZBM encoder's optimal parse: the dynamic programme that chooses the
// tokens from the match finder's matches.
#pragma once

#include <cstdint>

#include "image/zbm_format.h"

// The parse is optimal: of all the token sequences that the format allows
// for the bytes (back-references never below their own length), the one
// with the fewest bits. Costs: a literal run of n bytes 8 + 8n bits (n up
// to 127), a back-reference 18 bits (length up to 127, distance up to 1023),
// the end 8 bits. A match finder gives, for every position, the longest
// back-reference that starts there; since every back-reference costs the
// same, every shorter one at that place is as good a choice, and a dynamic
// programme from the end of the image towards its start picks the cheapest
// token at every position.

// Token costs in bits, in 64 bits for the dynamic programme's sums.
constexpr uint64_t kLiteralByteBits = kZbmByteBits, kReferenceBits = kZbmBackReferenceBits, kEndBits = kZbmEndTokenBits;

// The dynamic programme. rest[p] is the cheapest cost, in bits, of the
// stream from position p to its end token, found from the end towards the
// start: a literal run from p ends at one of the next 127 positions, and a
// back-reference from p ends at one of the next reach[p]. The choice at p
// goes to step[p].
//
// rest never rises towards the end: rest[p] >= rest[p + 1], because the
// cheapest tokens from p, cut by their first byte, serve p + 1 for no more
// (a literal run one byte shorter, or none; a back-reference one byte
// shorter at the same distance, since reach[p + 1] >= reach[p] - 1, or a
// one-byte literal run, 16 bits, for one of length 2, 18). So the cheapest
// back-reference from p is always the longest, and costs 18 + rest[p +
// reach[p]].
//
// The programme counts in keys, key[q] = rest[q] + 8q. A literal run from
// p to q costs 8 + 8 (q - p) + rest[q] = 8 + key[q] - 8p, so the cheapest
// run is the one to the smallest key among q = p + 1 .. p + 127 (of equal
// keys the farthest, the longest run), and key[p] is the smaller of 8 plus
// that key and 18 - 8 reach + key[p + reach] (the reference on a tie).
// Those two tie rules decide which of several equally small streams is
// written. Only the next 127 keys are ever looked at, so they are a ring.
//
// The smallest key of the window, without a queue: the places 1 to n fall
// into blocks of 127, [top - 126, top], counted down from n (the lowest
// block may be shorter). The window of p, whose p + 1 lies in the block
// [low, top], is the part of that block from p + 1 up, whose minimum is
// kept as p falls, and the first p + 127 - top places of the block above,
// whose prefix minima were made once when that block was done.
//
// Each candidate is one number, the key times 256 plus a tag that is
// smaller for a farther place: top + 127 - q, from 1 (the farthest place
// of the block above) to 253 (p + 1). So the plain minimum of two
// candidates is the smaller key and, of equal keys, the farther place, and
// the run's end is read back from the tag. Keys stay below 24.1n + 16 bits
// (literal bytes 16 bits each with a head per 127, plus 8q), below 2^36
// for every input allowed, so the tagged keys fit 64 bits. The ring holds
// the keys times 256 with no tag.
//
// The blocks are taken from the end down, one call after another: a call
// may stop above a given place (a helper thread chooses the tokens of the
// upper blocks while the lower matches are still being found) and the
// next goes on from there. A block reads the reach of its own places only.
//
// The places may be a part of an image, cut where the stream goes on: the
// reach of its last places then stops at the cut, and the stream is taken
// to end there.
class TokenChooser {
 public:
  TokenChooser(uint32_t n, const uint8_t* reach, uint8_t* step)
      : n_(n),
        reach_(reach),
        step_(step) {
    Restart();
  }

  // From the end again, nothing chosen.
  void Restart() {
    top_ = n_;
    key_[n_ & 255] = (kEndBits + kLiteralByteBits * n_) << kTagBits;
    for (uint64_t& c : above_) c = kNone;
  }

  // Chooses the tokens of the blocks whose places all lie at or above
  // `from`, from where the last call stopped on down.
  void ChooseFrom(uint32_t from);

 private:
  static constexpr uint64_t kNone = UINT64_MAX;  // above every candidate
  static constexpr uint32_t kTagBits = 8;
  static constexpr uint64_t kTagMask = (1u << kTagBits) - 1;
  uint64_t key_[256] = {};  // key[q & 255] << kTagBits
  // above_[c]: the smallest candidate among the first c places of the
  // block above, none for c = 0, and none at all above the top block
  // (past the end).
  uint64_t above_[kZbmMaxLength];
  uint32_t n_;
  const uint8_t* reach_;
  uint8_t* step_;
  uint32_t top_;  // the top of the next block to do (0: all done)
};

// The ZBM encoder's optimal parse (see zbm_optimal_parse.h).
#include "image/zbm_optimal_parse.h"

#include <algorithm>

void TokenChooser::ChooseFrom(uint8_t* step, uint32_t from) {
  while (top_ >= 1) {
    const uint32_t top = top_;
    const uint32_t low = top > kZbmMaxLength ? top - (kZbmMaxLength - 1) : 1;
    if (low - 1 < from) return;
    const uint32_t tagBase = top + kZbmMaxLength;  // tag of q: tagBase - q
    uint64_t here = kNone;                         // the smallest candidate of p + 1 .. top
    // The key of q, kept from the place before (the ring's copy was
    // stored only just now, and reading it back would wait on the store).
    uint64_t keyOfQ = key_[top & 255];
    for (uint32_t q = top; q >= low; q--) {
      const uint32_t p = q - 1;
      // The farther places first, apart from q, whose key the place
      // before has just given: then q.
      const uint32_t c = p + kZbmMaxLength - top;
      const uint64_t farther = std::min(here, above_[c]);
      const uint64_t atQ = keyOfQ | (tagBase - q);
      here = std::min(here, atQ);
      const uint64_t window = std::min(farther, atQ);
      const uint64_t viaRun = (window & ~kTagMask) + (kZbmTokenHeadBits << kTagBits);
      const uint8_t runChoice = static_cast<uint8_t>(tagBase - static_cast<uint32_t>(window & kTagMask) - p);
      // The reference, when there is one (reach 2 or more; without one
      // the entry read is a stale one of the ring, and the price is set
      // above every cost).
      const uint32_t reach = step[p];
      uint64_t viaReference = key_[(p + reach) & 255] + ((kReferenceBits - kLiteralByteBits * reach) << kTagBits);
      viaReference |= static_cast<uint64_t>(0) - static_cast<uint64_t>(reach < 2);
      uint64_t best = viaRun;
      uint8_t choice = runChoice;
      if (viaReference <= best) {
        best = viaReference;
        choice = static_cast<uint8_t>(kZbmCopyFlag | reach);
      }
      key_[p & 255] = best;
      step[p] = choice;
      keyOfQ = best;
    }
    if (low == 1) {
      top_ = 0;
      return;
    }
    // The prefix minima of this whole block, for the block below, whose
    // tags count from its top, low - 1: low + 126 - place.
    for (uint32_t c = 1; c < kZbmMaxLength; c++) {
      const uint32_t place = low + c - 1;
      above_[c] = std::min(above_[c - 1], key_[place & 255] | (low + kZbmMaxLength - 1 - place));
    }
    top_ = low - 1;
  }
}

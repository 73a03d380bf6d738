// The match finder's walk over a range of places (see zbm_match_finder.h).
#include "image/zbm_match_finder.h"

Match FindOver(MatchFinder& finder, uint32_t from, uint32_t to, Match carried, uint32_t origin,
               uint8_t* __restrict reach, uint16_t* __restrict distance) {
  const uint32_t farFromEnd = std::min(to, finder.FarFromEndUntil());
  // The matches go from reach[from - origin] and distance[from - origin] on.
  if (reach != nullptr) {
    reach += from - origin;
    distance += from - origin;
  }
  uint32_t p = from;
  for (; p < farFromEnd; p++) {
    carried = finder.At<true>(p, carried);
    if (reach == nullptr) continue;
    *reach++ = static_cast<uint8_t>(carried.length);
    *distance++ = static_cast<uint16_t>(carried.distance);
  }
  for (; p < to; p++) {
    carried = finder.At<false>(p, carried);
    if (reach == nullptr) continue;
    *reach++ = static_cast<uint8_t>(carried.length);
    *distance++ = static_cast<uint16_t>(carried.distance);
  }
  return carried;
}

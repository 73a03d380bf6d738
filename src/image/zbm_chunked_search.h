// The ZBM encoder's match search in chunks that the calling thread and
// its helpers share, for the optimal parse: the same matches as one match
// finder over the whole image.
#pragma once

#include <cstdint>

#include "image/zbm_match_finder.h"
#include "image/zbm_optimal_parse.h"

// Places whose matches are searched, [from, to), and where they go:
// reach[p - origin] and distance[p - origin] (origin <= from); carried is
// the match at from - 1 (none at 0).
struct SearchedPlaces {
  uint32_t from, to;
  Match carried;
  uint32_t origin;
  uint8_t* reach;
  uint16_t* distance;
};

// For every place searched, the longest back-reference that starts there
// (0 if none) and a distance that allows it, as one match finder from the
// start of the n bytes of data would find them, found in `chunks` chunks by
// the calling thread and its helpers (how, and why the matches are those of
// one finder: zbm_chunked_search.cpp). `chooser`, counting places from
// origin and reading the reach stored, holds the tokens chosen on the way;
// the caller has it choose the rest.
void FindMatchesInChunks(const uint8_t* data, uint32_t n, const SearchedPlaces& places, uint32_t chunks,
                         TokenChooser* chooser);

// The ZBM encoder's match search in chunks that the calling thread and
// its helpers share, for the optimal parse: the same matches as one match
// finder over the whole image.
#pragma once

#include <cstdint>

#include "image/zbm_optimal_parse.h"

// reach[p] and distance[p] for every position: the longest back-reference
// that starts at p (0 if none) and a distance that allows it, found in
// `chunks` chunks by the calling thread and its helpers (how, and why the
// matches are those of one finder: zbm_chunked_search.cpp). `chooser`
// holds the tokens chosen on the way (on step = reach); the caller has it
// choose the rest.
void FindMatchesInChunks(const uint8_t* data, uint32_t n, uint8_t* reach, uint16_t* distance, uint32_t chunks,
                         TokenChooser* chooser);

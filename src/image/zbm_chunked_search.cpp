// The optimal parse's match search in chunks (see zbm_chunked_search.h).
#include "image/zbm_chunked_search.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "image/zbm_encode_threads.h"
#include "image/zbm_format.h"
#include "image/zbm_match_finder.h"

// The match finder in chunks that several threads share, with the same matches
// as one finder over the whole image (so the same stream is written).
//
// What the finder gives at p depends only on the bytes, p and the match
// carried into p, once its tables hold every place of p's window: each
// table entry it reads is either a place of the window, which the tables
// hold as they would in one finder from the start, or one beyond it, which
// any finder refuses alike (a distance above 1023; a byte pair's 16-bit
// place is checked against the bytes, and one outside the window cannot
// pass, since the pair's latest two places within the window are the ones
// the table holds). The run-of-places records, too, differ only in places
// beyond the window, which end a walk in either finder. The edge caches
// (PatternBreakFrom, ValueBreakFrom) only save work.
//
// So a chunk can be searched by a finder of its own that starts kLead
// places before it (at least a window before). Where its match at some
// place equals the one found there by the finder of the chunk below, the
// match carried into the next place is the same, and so are all its later
// matches: where two chunks meet, the finder below goes on into the chunk
// above until its match agrees with the one stored there (mostly at once;
// a long match kept at another distance can take longer), and from there
// the stored ones stand.
//
// The calling thread takes the chunks from the bottom up with one finder;
// helpers take them from the top down, each chunk with a finder of its own,
// and meet each with the one above it, taken before (waiting for it to be
// stored, should its helper still be searching). The dynamic programme
// runs from the end down and a block of 127 places reads the reach of its
// own places only, so a helper also chooses the tokens above a chunk's
// first place plus kSettled once that chunk and all above it have met,
// one helper at a time, while the others search; a meeting only compares
// the places below that mark. The calling thread meets the lowest helper's
// chunk where it stops. Should a meeting not agree before the mark,
// everything is searched again by one finder and the tokens chosen anew:
// the file is the same either way.
constexpr uint32_t kLead = 2 * kWindow;
constexpr uint32_t kSettled = 4 * kWindow;

namespace {

// The finder below, with the match of place from - 1, goes on from `from`
// while its match differs from the one stored, comparing up to before
// `compareUntil`, at most up to before `end`; it stores its own as it goes.
// Whether they agreed.
bool Meet(MatchFinder& finder, Match carried, uint32_t from, uint32_t end, uint32_t compareUntil, uint32_t origin,
          uint8_t* reach, uint16_t* distance) {
  for (uint32_t p = from; p < end && p < compareUntil; p++) {
    const Match m = p < finder.FarFromEndUntil() ? finder.At<true>(p, carried) : finder.At<false>(p, carried);
    const bool agreed = m.length == reach[p - origin] && m.distance == distance[p - origin];
    reach[p - origin] = static_cast<uint8_t>(m.length);
    distance[p - origin] = static_cast<uint16_t>(m.distance);
    if (agreed) return true;
    carried = m;
  }
  return false;
}

// What the threads share, under `claims`: the chunks not yet taken,
// [nextLow, nextHigh); per helper's chunk, whether its matches are stored
// (found) and whether it has also met the chunk above (ready: then its
// tokens can be chosen); the lowest chunk whose tokens are chosen, and
// whether a thread is choosing now (one at a time, from the top down).
struct SharedSearch {
  explicit SharedSearch(uint32_t chunks)
      : nextHigh(chunks), found(chunks + 1, 0), ready(chunks + 1, 0), chosenFrom(chunks), helpersLowest(chunks) {
    found[chunks] = 1;
  }
  std::mutex claims;
  std::condition_variable stored;
  uint32_t nextLow = 0, nextHigh;
  std::vector<char> found, ready;
  uint32_t chosenFrom;
  bool choosing = false;
  bool helpersMet = true;  // every meeting among the helpers' chunks agreed
  uint32_t helpersLowest;  // the lowest chunk a helper has done
};

// The chunks of the places from `from` up to before `to`, chunks + 1
// bounds (see ChunkBounds).
std::vector<uint32_t> BoundsOver(uint32_t from, uint32_t to, uint32_t chunks) {
  std::vector<uint32_t> bounds = ChunkBounds(to - from, chunks);
  for (uint32_t& b : bounds) b += from;
  return bounds;
}

// One search in chunks: the image, the places searched, where their
// matches go, the chunks, and what the threads share.
class ChunkedSearch {
 public:
  ChunkedSearch(const uint8_t* data, uint32_t n, const SearchedPlaces& places, uint32_t chunks, TokenChooser* chooser)
      : data_(data), n_(n), to_(places.to), origin_(places.origin), reach_(places.reach), distance_(places.distance),
        chunks_(chunks), chooser_(chooser), bounds_(BoundsOver(places.from, places.to, chunks)), shared_(chunks) {}

  // A helper thread's work. Memory that a helper cannot have leaves the
  // chunks to the search again on the calling thread, where the want of
  // memory is reported as for any other encoding.
  void Help() {
    try {
      TakeFromTop();
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> hold(shared_.claims);
      shared_.helpersMet = false;
      shared_.stored.notify_all();
    }
  }

  // The calling thread's chunks from the bottom up with `finder`, while
  // the helpers take theirs, then the meeting with the lowest helper's
  // chunk once they have ended. Whether every meeting agreed.
  bool TakeFromBottom(MatchFinder& finder, Match carried, HelperThreads& helpers) {
    uint32_t doneUntil = bounds_[0];
    for (;;) {
      uint32_t i;
      {
        std::lock_guard<std::mutex> hold(shared_.claims);
        if (shared_.nextLow >= shared_.nextHigh || !shared_.helpersMet) break;
        i = shared_.nextLow++;
      }
      carried = FindOver(finder, bounds_[i], bounds_[i + 1], carried, origin_, reach_, distance_);
      doneUntil = bounds_[i + 1];
    }
    helpers.Join();
    bool met = shared_.helpersMet;
    if (met && doneUntil < to_)
      met = Meet(finder, carried, doneUntil, bounds_[shared_.helpersLowest + 1], doneUntil + kSettled, origin_, reach_,
                 distance_);
    return met;
  }

 private:
  // The chunks from the top down, each with a finder of its own, each met
  // with the one above it.
  void TakeFromTop() {
    std::unique_lock<std::mutex> hold(shared_.claims);
    for (;;) {
      if (shared_.nextHigh <= shared_.nextLow || shared_.nextHigh == 1 || !shared_.helpersMet)
        return;  // chunk 0 is the calling thread's
      const uint32_t j = --shared_.nextHigh;
      hold.unlock();
      const uint32_t first = bounds_[j], end = bounds_[j + 1];
      std::unique_ptr<MatchFinder> own(new MatchFinder(data_, n_));
      Match carried = FindOver(*own, first - kLead, first, Match{}, 0, nullptr, nullptr);
      carried = FindOver(*own, first, end, carried, origin_, reach_, distance_);
      hold.lock();
      shared_.found[j] = 1;
      shared_.stored.notify_all();
      // The chunk above, taken before this one, is met once it is stored.
      shared_.stored.wait(hold, [&] { return shared_.found[j + 1] != 0 || !shared_.helpersMet; });
      if (!shared_.helpersMet) return;
      hold.unlock();
      const bool met =
          j + 1 == chunks_ || Meet(*own, carried, end, bounds_[j + 2], end + kSettled, origin_, reach_, distance_);
      hold.lock();
      if (!met) {
        shared_.helpersMet = false;
        shared_.stored.notify_all();
        return;
      }
      shared_.ready[j] = 1;
      if (j < shared_.helpersLowest) shared_.helpersLowest = j;
      ChooseReady(hold);
    }
  }

  // The tokens of the ready chunks below those chosen, from the top down,
  // by whichever helper finds them ready while no other is choosing.
  void ChooseReady(std::unique_lock<std::mutex>& hold) {
    if (shared_.choosing) return;
    shared_.choosing = true;
    while (shared_.chosenFrom > 1 && shared_.ready[shared_.chosenFrom - 1]) {
      const uint32_t k = shared_.chosenFrom - 1;
      hold.unlock();
      chooser_->ChooseFrom(bounds_[k] + kSettled - origin_);
      hold.lock();
      shared_.chosenFrom = k;
    }
    shared_.choosing = false;
  }

  const uint8_t* const data_;
  const uint32_t n_, to_, origin_;
  uint8_t* const reach_;
  uint16_t* const distance_;
  const uint32_t chunks_;
  TokenChooser* const chooser_;
  const std::vector<uint32_t> bounds_;
  SharedSearch shared_;
};

// A finder whose tables hold the window before `from`, as they would in
// one finder from the start: it has walked up to kLead places before.
void WalkUpTo(MatchFinder& finder, uint32_t from) {
  FindOver(finder, from > kLead ? from - kLead : 0, from, Match{}, 0, nullptr, nullptr);
}

}  // namespace

void FindMatchesInChunks(const uint8_t* data, uint32_t n, const SearchedPlaces& places, uint32_t chunks,
                         TokenChooser* chooser) {
  const uint32_t length = places.to - places.from;
  MatchFinder finder(data, n);
  WalkUpTo(finder, places.from);
  if (chunks < 2 || length / chunks < 2 * kSettled) {
    FindOver(finder, places.from, places.to, places.carried, places.origin, places.reach, places.distance);
    return;
  }
  ChunkedSearch search(data, n, places, chunks, chooser);
  HelperThreads helpers(HelperCount(), [&search] { search.Help(); });  // those started (or this one) take the chunks
  if (!search.TakeFromBottom(finder, places.carried, helpers)) {
    chooser->Restart();
    MatchFinder again(data, n);
    WalkUpTo(again, places.from);
    FindOver(again, places.from, places.to, places.carried, places.origin, places.reach, places.distance);
  }
}

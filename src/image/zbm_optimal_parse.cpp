// The ZBM encoder's optimal parse (see zbm_optimal_parse.h) from end to
// end: the image copied as the stream carries it, the matches found (in
// chunks), the tokens chosen and written.
#include "image/zbm_optimal_parse.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/zbm_chunked_search.h"
#include "image/zbm_encode.h"
#include "image/zbm_encode_threads.h"
#include "image/zbm_large_array.h"
#include "image/zbm_match_finder.h"
#include "image/zbm_stream_writer.h"

void TokenChooser::ChooseFrom(uint32_t from) {
  const uint8_t* const reachOf = reach_;
  uint8_t* const step = step_;
  const uint32_t n = n_;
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
      // (No back-reference runs past the cut of a part.)
      const uint32_t reach = std::min<uint32_t>(reachOf[p], n - p);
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

namespace {

static_assert(kReadSlack <= kZbmEncodeSlack, "the finder reads no further past the image than callers give");

// The image is parsed a segment at a time, so that the parse's arrays
// (four bytes a place) are sized to a segment, not to the image: the
// tokens of a segment are chosen as if the stream ended kLookPast places
// after it, and written up to the first that ends at or past its end; the
// next segment starts there, with the matches already found past it. The
// match finder's window reaches back into the segments before, so the
// matches are those of one finder over the whole image; only the choice
// near the cuts can differ from the optimum over the whole image, and the
// look past makes it agree all but always (a cheapest path from one place
// to another is a part of a cheapest path through both).
constexpr uint32_t kLookPast = 64u << 10;

// The file of the image bmp, or of the bytes as the stream carries them
// (carried: the image, its first bytes inverted, and kReadSlack zeros after
// it) when given; segments of `segment` places or more.
ZbmFileBytes EncodeFileInChunks(const uint8_t* bmp, size_t size, uint32_t chunks, uint32_t segment,
                                const uint8_t* carried) {
  // Places are 32-bit signed in the match finder.
  if (size > static_cast<size_t>(INT32_MAX)) return {};
  const uint32_t n = static_cast<uint32_t>(size);
  const uint32_t span = std::min<uint64_t>(n, uint64_t{segment} + kLookPast);
  // The work areas are large blocks (fewer page faults where the system
  // has huge pages), left uninitialised where they are written in full.
  LargeArray<uint8_t> copy(carried != nullptr ? 0 : static_cast<size_t>(n) + kReadSlack), reach(span), step(span);
  LargeArray<uint16_t> distance(span);
  if (carried == nullptr) {
    // The bytes as the stream carries them.
    if (n != 0) memcpy(copy.get(), bmp, n);
    memset(copy.get() + n, 0, kReadSlack);
    for (size_t i = 0; i < size && i < kZbmInvertedBytes; i++) copy[i] = static_cast<uint8_t>(~copy[i]);
    carried = copy.get();
  }

  // Room for the longest stream a segment's tokens can take: no more than
  // literal runs over the same places (its tokens are a cheapest path
  // between their ends), so the whole is at most the runs of every segment
  // and the end token. Only what is written is ever touched.
  const size_t room = kZbmHeaderSize + size + size / kZbmMaxLength + size / segment + 4;
  ZbmFileBytes file = FileRoom(room, FileWrites::Through);
  PutZbmHeader(file.bytes, n, static_cast<uint32_t>(kZbmHeaderSize));
  StreamOut out{file.bytes + kZbmHeaderSize};
  // The segment starts at from; the matches of the places from it up to
  // before known are held, counted from from.
  uint32_t from = 0, known = 0;
  while (from < n) {
    const uint32_t end = n - from > span ? from + span : n;
    const Match before = known > from ? Match{reach[known - 1 - from], distance[known - 1 - from]} : Match{};
    TokenChooser chooser(end - from, reach.get(), step.get());
    FindMatchesInChunks(carried, n, SearchedPlaces{known, end, before, from, reach.get(), distance.get()}, chunks,
                        &chooser);
    chooser.ChooseFrom(0);
    const uint32_t next = EmitTokens(&out, carried, from, end == n ? n : end - kLookPast, step.get(), distance.get());
    memmove(reach.get(), reach.get() + (next - from), end - next);
    memmove(distance.get(), distance.get() + (next - from), (end - next) * sizeof(uint16_t));
    from = next;
    known = end;
  }
  out.Put(0, kZbmEndTokenBits);  // the end token: a head of zeros
  out.Finish();
  file.size = static_cast<size_t>(out.o - file.bytes);
  return file;
}

// Twice the chunks of the quick parse: a segment's threads all wait for
// its last chunk, and smaller chunks keep them busier till then.
uint32_t ChunksOf(size_t size) { return size <= UINT32_MAX ? 2 * ChunksFor(static_cast<uint32_t>(size)) : 1; }

std::vector<uint8_t> AsVector(const ZbmFileBytes& file) { return std::vector<uint8_t>(file.bytes, file.bytes + file.size); }

}  // namespace

ZbmFileBytes EncodeZbmFile(const uint8_t* bmp, size_t size) {
  return EncodeFileInChunks(bmp, size, ChunksOf(size), kZbmSegment, nullptr);
}

ZbmFileBytes EncodeZbmFileInPlace(uint8_t* bmp, size_t size) {
  CarriedInPlace carried(bmp, size);
  return EncodeFileInChunks(bmp, size, ChunksOf(size), kZbmSegment, bmp);
}

std::vector<uint8_t> EncodeZbm(const uint8_t* bmp, size_t size) { return AsVector(EncodeZbmFile(bmp, size)); }

std::vector<uint8_t> EncodeZbmInChunks(const uint8_t* bmp, size_t size, uint32_t chunks) {
  return AsVector(EncodeFileInChunks(bmp, size, chunks, kZbmSegment, nullptr));
}

std::vector<uint8_t> EncodeZbmInSegments(const uint8_t* bmp, size_t size, uint32_t chunks, uint32_t segment) {
  return AsVector(EncodeFileInChunks(bmp, size, chunks, segment > 0 ? segment : 1, nullptr));
}

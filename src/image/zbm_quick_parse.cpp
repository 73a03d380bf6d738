// The ZBM encoder's quick parse (zbmconv --encode --fast): one pass, each
// token decided on the spot, the image in chunks that the calling thread
// and its helpers share.
#include "image/zbm_encode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/zbm_encode_threads.h"
#include "image/zbm_format.h"
#include "image/zbm_large_array.h"
#include "image/zbm_match_finder.h"
#include "image/zbm_stream_writer.h"

namespace {

// The quick parse: one pass from the start, a back-reference or a literal
// byte at each place, decided on the spot.
//
// Most places cost one look-up: the latest earlier place of the same four
// bytes (a hash of them; the bytes are compared). Where those four bytes
// did not occur within the window, no reference of 4 or more starts here,
// and the byte is a literal one at once. Only where they did is the place
// searched (Find): the distance of the last back-reference (a flat area or
// a repeating pattern goes on at the same distance), that latest place,
// and, for a match of 2 or more that stops short of the room, up to 64
// earlier places of the same four bytes (a chain: in flat areas it is
// full of places one pixel apart, so it has to be walked that far). A
// match that stops at its own distance d is a run of period d going on:
// the run's extent back from p (BackPeriod) and forward (the match without
// the cut at d) show how far a multiple of d can reach back while the
// whole room still repeats, and the largest useful multiple is tried
// (PeriodicMatch).
//
// Choice: with the token costs (literal byte 8 bits, a literal run's head
// 8, a back-reference 18), a reference of 4 bytes or more beats literals
// always; one of 3 beats them when no literal run is open (it saves 6 bits
// then) or when another reference follows it (it saves 6 bits against 3
// more literal bytes, and no run is opened after it); one of 2 only when no
// run is open and a reference follows. Otherwise the byte goes into the
// open literal run. Right after a reference no run is open, so there the
// place is always searched, and the latest place of the same three bytes
// is tried as well. Where nothing has been taken for 128 places (noise),
// the look-up is made at every second place, after 256 every third, after
// 384 every fourth; the bytes passed over are literal bytes.
class QuickParse {
 public:
  // The parse of the places first to end - 1 of data (whose bytes before
  // first are there to be copied). The places of the window before first
  // join the tables first.
  QuickParse(const uint8_t* data, uint32_t first, uint32_t end, StreamOut out)
      : data_(data), n_(end), out_(out), runStart_(first) {
    for (uint32_t& h : head4_) h = kNone;
    for (uint32_t& h : head3_) h = kNone;
    for (uint32_t q = first > kZbmMaxDistance ? first - kZbmMaxDistance : 0; q < first; q++) Insert(q);
  }

  // Writes every token but the end. Reads up to 3 bytes past the end (the
  // slack after the image): a four-byte key that runs past the end only
  // leads to a search, where every length is cut at the end.
  void Run() {
    uint32_t p = runStart_, step = 1, countdown = kSkipAfter;
    while (p < n_) {
      const uint32_t key = Load32(p), h = Hash4(key), latest = head4_[h];
      previous_[p & (kRing - 1)] = latest;
      head4_[h] = p;
      head3_[Hash3(key)] = p;
      const uint32_t d = p - latest;
      if (d > kZbmMaxDistance || Load32(latest) != key) {
        p += step;
        if (--countdown == 0) {
          countdown = kSkipAfter;
          step += step <= kMaxSkip;
        }
        continue;
      }
      Match m = Find(p, d);
      while (Worth(p, m)) {
        CloseRun(p);
        out_.Put((kZbmCopyFlag << kZbmDistanceBits) | (m.length << kZbmDistanceBits) | m.distance,
                 kZbmBackReferenceBits);
        lastDistance_ = m.distance;
        // The places inside a short match join the tables (a later copy
        // of the same bytes finds them); of a long one only its last few.
        const uint32_t end = p + m.length;
        for (uint32_t q = m.length <= 16 ? p + 1 : end - 3; q < end; q++) Insert(q);
        p = end;
        runStart_ = p;
        step = 1;
        countdown = kSkipAfter;
        if (p >= n_) break;
        m = FindAfterReference(p);
      }
      p++;
      if (--countdown == 0) {
        countdown = kSkipAfter;
        step += step <= kMaxSkip;
      }
    }
    CloseRun(n_);
  }

  StreamOut& out() { return out_; }

 private:
  static constexpr uint32_t kHashBits = 14;
  static constexpr uint32_t kRing = kZbmMaxDistance + 1;
  // No place: p - kNone lies beyond the window for every place p (below
  // 2^31).
  static constexpr uint32_t kNone = 0x80000000u;
  static constexpr uint32_t kDepth = 64;     // chain places tried per search
  static constexpr uint32_t kSkipAfter = 128;  // places with nothing taken before the step grows
  static constexpr uint32_t kMaxSkip = 3;      // places passed over at most between two look-ups

  uint32_t Load32(uint32_t q) const {
    uint32_t v;
    memcpy(&v, data_ + q, 4);
    return v;
  }
  // The hashes of the four bytes of key and of its first three (little-
  // endian: the low three bytes).
  static uint32_t Hash4(uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }
  static uint32_t Hash3(uint32_t key) { return ((key << 8) * 2654435761u) >> (32 - kHashBits); }

  void Insert(uint32_t q) {
    const uint32_t key = Load32(q), h = Hash4(key);
    previous_[q & (kRing - 1)] = head4_[h];
    head4_[h] = q;
    head3_[Hash3(key)] = q;
  }

  // The match at distance d from p: its length (up to room and d).
  uint32_t LengthAt(uint32_t p, uint32_t room, uint32_t d) const {
    if (d == 0 || d > p || d > kZbmMaxDistance) return 0;
    return MatchLength(data_ + p, data_ + p - d, std::min(room, d));
  }

  // How many places x just below p have data[x] == data[x + d], up to
  // limit (limit <= p). Eight places at a time: the highest differing
  // byte of two words is the one nearest p.
  uint32_t BackPeriod(uint32_t p, uint32_t d, uint32_t limit) const {
    uint32_t b = 0;
    while (b + 8 <= limit) {
      uint64_t x, y;
      memcpy(&x, data_ + p - 8 - b, 8);
      memcpy(&y, data_ + p - 8 - b + d, 8);
      if (x != y) return b + static_cast<uint32_t>(__builtin_clzll(x ^ y) >> 3);
      b += 8;
    }
    while (b < limit && data_[p - 1 - b] == data_[p - 1 - b + d]) b++;
    return b;
  }

  // best (length == distance d, below room) is a run of period d: the bytes
  // from p - back to p + ahead repeat with period d, so a distance D, a
  // multiple of d up to back, repeats all the ahead bytes, and keeps its
  // distance no shorter than its length when D >= ahead.
  Match PeriodicMatch(uint32_t p, uint32_t room, Match best) const {
    const uint32_t d = best.distance;
    const uint32_t ahead = MatchLength(data_ + p, data_ + p - d, room);
    if (ahead <= d) return best;
    const uint32_t wanted = (ahead + d - 1) / d * d;
    const uint32_t back = BackPeriod(p, d, std::min({wanted, p, kZbmMaxDistance}));
    const uint32_t farther = std::min(wanted, back / d * d);
    if (farther > d) {
      const uint32_t m = LengthAt(p, room, farther);
      if (m > best.length) best = {m, farther};
    }
    return best;
  }

  // The match at distance d, when it is longer than best.
  void Try(uint32_t p, uint32_t room, uint32_t d, Match* best) const {
    if (d <= best->length || d > kZbmMaxDistance || data_[p + best->length] != data_[p - d + best->length]) return;
    const uint32_t m = MatchLength(data_ + p, data_ + p - d, std::min(room, d));
    if (m > best->length) *best = {m, d};
  }

  // The longest of the candidates at p (see the class), d the distance of
  // the latest place of p's four bytes (p has joined the tables).
  Match Find(uint32_t p, uint32_t d) const {
    const uint32_t room = std::min(kZbmMaxLength, n_ - p);
    Match best{LengthAt(p, room, lastDistance_), lastDistance_};
    if (best.length < room) Try(p, room, d, &best);
    if (best.length >= 2 && best.length < room) {
      uint32_t r = previous_[p & (kRing - 1)];
      for (uint32_t tries = 0; tries < kDepth && best.length < room && p - r <= kZbmMaxDistance; tries++) {
        Try(p, room, p - r, &best);
        const uint32_t before = previous_[r & (kRing - 1)];
        if (p - before <= p - r) break;  // a stale entry of the ring
        r = before;
      }
    }
    if (best.length != 0 && best.length == best.distance && best.length < room) best = PeriodicMatch(p, room, best);
    if (best.length < 2) best = {};
    return best;
  }

  // Right after a reference, at p (below n): p joins the tables, and a
  // match of 3 is worth it here, so the latest place of the same three
  // bytes is tried too.
  Match FindAfterReference(uint32_t p) {
    const uint32_t key = Load32(p), h = Hash4(key), latest = head4_[h], h3 = Hash3(key), latest3 = head3_[h3];
    previous_[p & (kRing - 1)] = latest;
    head4_[h] = p;
    head3_[h3] = p;
    Match m = Find(p, p - latest);
    if (m.length < 3) {
      Try(p, std::min(kZbmMaxLength, n_ - p), p - latest3, &m);
      if (m.length < 2) m = {};
    }
    return m;
  }

  // Whether the reference m at p beats literal bytes (see the class).
  bool Worth(uint32_t p, Match m) const {
    if (m.length >= 4) return true;
    if (m.length < 2) return false;
    const bool runOpen = (p - runStart_) % kZbmMaxLength != 0;
    if (m.length == 3 && !runOpen) return true;
    if (m.length == 2 && runOpen) return false;
    const uint32_t after = p + m.length;
    if (after >= n_) return false;
    return Peek(after, m.distance) >= 3;
  }

  // How long a match starts at q at distance d or from the latest place
  // of q's four bytes; q does not join the tables.
  uint32_t Peek(uint32_t q, uint32_t d) const {
    const uint32_t room = std::min(kZbmMaxLength, n_ - q);
    uint32_t m = LengthAt(q, room, d);
    const uint32_t latest = head4_[Hash4(Load32(q))];
    if (latest < q) m = std::max(m, LengthAt(q, room, q - latest));
    return m;
  }

  // The literal bytes from runStart_ to end, in runs of up to 127.
  void CloseRun(uint32_t end) {
    while (runStart_ < end) {
      const uint32_t k = std::min(kZbmMaxLength, end - runStart_);
      out_.PutLiteralRun(data_ + runStart_, k);
      runStart_ += k;
    }
  }

  const uint8_t* const data_;
  const uint32_t n_;
  StreamOut out_;
  uint32_t runStart_;          // the first byte not yet written
  uint32_t lastDistance_ = 0;  // of the last back-reference (0: none yet)
  // Per hash of four and of three bytes, the latest place (kNone: none).
  uint32_t head4_[1u << kHashBits], head3_[1u << kHashBits];
  uint32_t previous_[kRing];  // per place, in a ring: the place before it on its chain of four bytes
};

}  // namespace

namespace {

// The file of the image bmp, or of the bytes as the stream carries them
// (whole: the image, its first bytes inverted, and kReadSlack zeros after
// it) when given.
ZbmFileBytes QuickFile(const uint8_t* bmp, size_t size, const uint8_t* whole) {
  if (size > static_cast<size_t>(INT32_MAX)) return {};
  const uint32_t n = static_cast<uint32_t>(size);

  // From 1 MiB on the image is parsed in eight chunks that the calling
  // thread and its helpers share, each into a stream of its own that then
  // follows the one before bit for bit: a chunk's first literal run starts
  // at its first place (references reach back across it as anywhere), and
  // its tables start with the window before it. The calling thread takes the first chunk,
  // writing straight into the file, then each thread the next one left.
  const uint32_t chunks = ChunksFor(n);
  const std::vector<uint32_t> bounds = ChunkBounds(n, chunks);
  // Each chunk's stream is at most its bytes (up to bounds[1] + 1), a head
  // per 127 of them, the first bit or a partly filled byte: roomPerChunk
  // more. Chunk i's is written into the file's room where the streams
  // before it end at the most, from bounds[i] + i * roomPerChunk on, and
  // moved down to follow the one before once that is in place: no other
  // block holds them, and only the bytes of the streams are ever written.
  // Then the end token and its padding.
  const size_t roomPerChunk = bounds[1] / kZbmMaxLength + 4;
  const size_t most = static_cast<size_t>(n) + chunks * roomPerChunk + 2;
  ZbmFileBytes file = FileRoom(kZbmHeaderSize + most, FileWrites::InParts);
  PutZbmHeader(file.bytes, n, static_cast<uint32_t>(kZbmHeaderSize));
  uint8_t* const stream = file.bytes + kZbmHeaderSize;
  auto streamOf = [&](uint32_t i) { return stream + bounds[i] + i * roomPerChunk; };

  // The bytes as the stream carries them: a chunk reads those of its own
  // places, of the window before it and up to 7 past its end (zeros past
  // the end of the image). Only the first chunk reads the first 100 bytes,
  // which the stream carries inverted, and only the last one reads past the
  // image, so only those two read from a copy of the image, each of its
  // own part (written by the thread that parses the chunk; the rest of the
  // copy is never touched). The others read the image itself.
  LargeArray<uint8_t> carried(whole != nullptr ? 0 : static_cast<size_t>(n) + kReadSlack);
  auto bytesFor = [&](uint32_t i) -> const uint8_t* {
    if (whole != nullptr) return whole;
    if (i != 0 && i + 1 != chunks) return bmp;
    const uint32_t from = i == 0 ? 0 : bounds[i] - kZbmMaxDistance;
    const uint32_t to = i + 1 == chunks ? n : bounds[i + 1] + kReadSlack;
    if (to > from) memcpy(carried.get() + from, bmp + from, to - from);
    if (i + 1 == chunks) memset(carried.get() + n, 0, kReadSlack);
    if (i == 0)
      for (uint32_t q = 0; q < n && q < kZbmInvertedBytes; q++) carried[q] = static_cast<uint8_t>(~carried[q]);
    return carried.get();
  };
  std::vector<StreamOut> tails(chunks, StreamOut{nullptr});
  std::atomic<uint32_t> next(1);
  auto parseChunks = [&] {
    for (uint32_t i; (i = next.fetch_add(1)) < chunks;) {
      StreamOut own{streamOf(i)};
      own.count = 0;  // a stream that follows another starts at a byte of its own
      std::unique_ptr<QuickParse> parse(new QuickParse(bytesFor(i), bounds[i], bounds[i + 1], own));
      parse->Run();
      tails[i] = parse->out();
    }
  };
  // Memory that a helper cannot have is the encoding's want of memory,
  // reported on this thread once the helpers have ended.
  std::atomic<bool> helperOutOfMemory(false);
  auto helperThread = [&] {
    try {
      parseChunks();
    } catch (const std::bad_alloc&) {
      helperOutOfMemory = true;
    }
  };
  HelperThreads helpers(chunks > 1 ? HelperCount() : 0, helperThread);  // those started (or this one) parse the chunks
  std::unique_ptr<QuickParse> lower(new QuickParse(bytesFor(0), 0, bounds[1], StreamOut{stream}));
  lower->Run();
  parseChunks();
  helpers.Join();
  if (helperOutOfMemory) throw std::bad_alloc();
  StreamOut& out = lower->out();
  for (uint32_t i = 1; i < chunks; i++) {
    const StreamOut& tail = tails[i];
    out.PutBytes(streamOf(i), static_cast<size_t>(tail.o - streamOf(i)));
    out.Put(static_cast<uint32_t>(tail.pending & ((1u << tail.count) - 1)), static_cast<int>(tail.count));
  }
  out.Put(0, kZbmEndTokenBits);
  out.Finish();
  file.size = kZbmHeaderSize + static_cast<size_t>(out.o - stream);
  return file;
}

}  // namespace

ZbmFileBytes EncodeZbmFastFile(const uint8_t* bmp, size_t size) { return QuickFile(bmp, size, nullptr); }

ZbmFileBytes EncodeZbmFastFileInPlace(uint8_t* bmp, size_t size) {
  CarriedInPlace carried(bmp, size);
  return QuickFile(bmp, size, bmp);
}

std::vector<uint8_t> EncodeZbmFast(const uint8_t* bmp, size_t size) {
  const ZbmFileBytes file = EncodeZbmFastFile(bmp, size);
  return std::vector<uint8_t>(file.bytes, file.bytes + file.size);
}

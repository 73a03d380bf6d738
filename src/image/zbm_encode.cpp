// The ZBM encoder's optimal parse from end to end: the image copied as the
// stream carries it, the matches found (in chunks), the tokens chosen and
// written.
#include "image/zbm_encode.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/zbm_chunked_search.h"
#include "image/zbm_encode_threads.h"
#include "image/zbm_format.h"
#include "image/zbm_large_array.h"
#include "image/zbm_match_finder.h"
#include "image/zbm_optimal_parse.h"
#include "image/zbm_stream_writer.h"

std::vector<uint8_t> EncodeZbm(const uint8_t* bmp, size_t size) {
  return EncodeZbmInChunks(bmp, size, size <= UINT32_MAX ? ChunksFor(static_cast<uint32_t>(size)) : 1);
}

std::vector<uint8_t> EncodeZbmInChunks(const uint8_t* bmp, size_t size, uint32_t chunks) {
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
  TokenChooser chooser(n);
  FindMatchesInChunks(data.get(), n, step.get(), distance.get(), chunks, &chooser);
  chooser.ChooseFrom(step.get(), 0);
  const uint64_t bits = 1 + chooser.Bits();

  std::vector<uint8_t> file = ZeroedFile(kZbmHeaderSize + static_cast<size_t>((bits + 7) / 8));
  PutZbmHeader(file.data(), n, static_cast<uint32_t>(kZbmHeaderSize));
  EmitTokens(data.get(), n, step.get(), distance.get(), file.data() + kZbmHeaderSize);
  return file;
}

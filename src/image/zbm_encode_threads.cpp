// The ZBM encoder's chunks and helper threads (see zbm_encode_threads.h).
#include "image/zbm_encode_threads.h"

#include <system_error>

namespace {

// Images below this size are parsed in one chunk.
constexpr uint32_t kChunksFrom = 1u << 20;

}  // namespace

uint32_t ChunksFor(uint32_t n) { return n >= kChunksFrom ? 8 : 1; }

std::vector<uint32_t> ChunkBounds(uint32_t n, uint32_t chunks) {
  std::vector<uint32_t> bounds(chunks + 1);
  for (uint32_t i = 0; i <= chunks; i++) bounds[i] = static_cast<uint32_t>(static_cast<uint64_t>(n) * i / chunks);
  return bounds;
}

uint32_t HelperCount() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors >= 4 ? 3 : processors >= 2 ? processors - 1 : 1;
}

HelperThreads::HelperThreads(uint32_t count, const std::function<void()>& work) {
  try {
    threads_.reserve(count);
    for (uint32_t h = 0; h < count; h++) {
      try {
        threads_.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no thread to spare
      }
    }
  } catch (...) {
    Join();  // the destructor does not run for an object never made
    throw;
  }
}

void HelperThreads::Join() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

// Large blocks for POSIX systems: a heap block, and a request for
// transparent huge pages on the part of it that covers whole 2 MB pages.
// The request is advice: where the system refuses or ignores it, the block
// is an ordinary one.
#include "base/large_block.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

void AskForHugePages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  if (block == nullptr) return;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (start + size) & ~(kHugePage - 1);
  // Only pages wholly inside the block, so nothing outside it is touched.
  if (size < kHugePage || first >= end) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

void* AllocateLargeBlock(size_t size) {
  void* block = malloc(size);
  AskForHugePages(block, size);
  return block;
}

// calloc leaves a freshly mapped block untouched (it reads as zeros
// already), so the advice still applies to its pages when they are first
// written.
void* AllocateClearedLargeBlock(size_t size) {
  void* block = calloc(size, 1);
  AskForHugePages(block, size);
  return block;
}

void AskForLargePages(void* block, size_t size) { AskForHugePages(block, size); }

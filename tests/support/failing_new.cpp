// An operator new that throws std::bad_alloc when the test tells it to: after
// so many blocks, or from a size on.
#include "support/failing_new.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Atomic: the code under test may allocate from more than one thread.
std::atomic<long> succeedingLeft{-1};  // -1: no limit on the count
std::atomic<size_t> sizeLimit{SIZE_MAX};
std::atomic<long> refused{0};

bool Refuses(size_t size) {
  if (size >= sizeLimit) return true;
  long left = succeedingLeft.load();
  for (;;) {
    if (left < 0) return false;
    if (left == 0) return true;
    // A failed exchange reloads left, so the loop decides again on the current count and two
    // threads cannot both take the last allowed allocation.
    if (succeedingLeft.compare_exchange_weak(left, left - 1)) return false;
  }
}

}  // namespace

void FailAllocationsAfter(long succeeding) {
  succeedingLeft = succeeding;
  sizeLimit = SIZE_MAX;
  refused = 0;
}

void FailAllocationsFrom(size_t bytes) {
  succeedingLeft = -1;
  sizeLimit = bytes;
  refused = 0;
}

void AllowAllocations() {
  succeedingLeft = -1;
  sizeLimit = SIZE_MAX;
}

long RefusedAllocations() { return refused; }

void* operator new(size_t size) {
  if (Refuses(size)) {
    refused++;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhaustion.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

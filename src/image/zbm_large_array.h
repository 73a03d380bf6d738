// The ZBM encoder's work areas: arrays in large blocks (fewer page faults
// where the system has huge pages).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "base/large_block.h"

// An array of n elements in a large block, given back when it goes.
template <typename T>
struct LargeArray {
  T* items;
  explicit LargeArray(size_t n) : items(static_cast<T*>(AllocateLargeBlock(n ? n * sizeof(T) : 1))) {
    if (items == nullptr) throw std::bad_alloc();
  }
  ~LargeArray() { free(items); }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  T* get() const { return items; }
  T& operator[](size_t i) const { return items[i]; }
};

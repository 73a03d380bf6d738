// The ZBM encoder's threads: how an image is cut into chunks, and the
// helper threads that share the chunks with the calling thread (the
// optimal parse's match search, the quick parse).
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// The number of chunks for an image of n bytes: eight from 1 MiB on, else
// one.
uint32_t ChunksFor(uint32_t n);

// Where the chunks of n places begin, chunks + 1 of them: chunk i is the
// places from bounds[i] up to before bounds[i + 1] (the last bound is n).
std::vector<uint32_t> ChunkBounds(uint32_t n, uint32_t chunks);

// How many helpers the calling thread takes: one fewer than the
// processors, at least one and at most three (the optimal parse chooses
// its tokens on one thread at a time, which more would wait for).
uint32_t HelperCount();

// Helper threads, each running the same work, joined on every way out, an
// exception's included (a thread still running when it is destroyed ends
// the program).
class HelperThreads {
 public:
  // Starts `count` threads running work, or as many as the system has to
  // spare (the work then falls to those started, or to the calling
  // thread).
  HelperThreads(uint32_t count, const std::function<void()>& work);
  ~HelperThreads() { Join(); }
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Waits for every thread to end.
  void Join();

 private:
  std::vector<std::thread> threads_;
};

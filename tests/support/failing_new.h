// Test programs that link failing_new.cpp get their own operator new,
// which throws std::bad_alloc when told to, as the real one does when the
// heap is exhausted. Only operator new is affected; malloc is not.
#pragma once

#include <cstddef>

// The next `succeeding` allocations go through, every one after them
// fails, until AllowAllocations.
void FailAllocationsAfter(long succeeding);
// Every allocation of at least `bytes` fails, until AllowAllocations.
void FailAllocationsFrom(size_t bytes);
// Back to normal.
void AllowAllocations();
// Allocations refused since the last FailAllocations... call.
long RefusedAllocations();

// Large blocks as plain heap blocks (the Win32 build).
#include "base/large_block.h"

#include <cstdlib>

void* AllocateLargeBlock(size_t size) { return malloc(size); }

void* AllocateClearedLargeBlock(size_t size) { return calloc(size, 1); }

void AskForLargePages(void*, size_t) {}

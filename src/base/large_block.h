// Heap blocks for the big buffers of a load: the file, the decoded image
// and the surface's pixels. They are taken with malloc and calloc (the
// same calls, with the same sizes, as without this helper) and given back
// with free. Where the system can map such a block with large pages, the
// helper asks for them, so that filling a block of many megabytes costs a
// few page faults instead of thousands.
#pragma once

#include <cstddef>

// malloc(size), with large pages asked for where that is possible.
void* AllocateLargeBlock(size_t size);
// calloc(size, 1): reads as zeros wherever nothing is written.
void* AllocateClearedLargeBlock(size_t size);
// The same request for a block taken some other way (the storage of a
// vector, reserved and not yet written): large pages for the part of
// [block, block + size) that covers whole ones, where the system can map
// them. Nothing in the block is changed.
void AskForLargePages(void* block, size_t size);

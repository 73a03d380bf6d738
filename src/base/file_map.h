// Reading a whole file without copying it where the system allows: the
// file is mapped into memory; where it cannot be (an empty file, a file
// system that maps nothing), it is read into a block that is kept for the
// next file. The failures are shown as ReadWholeFile shows them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/file_read.h"
#include "base/win_types.h"

// A block kept from one read to the next (a batch reads many files into
// it), for as long as the program runs.
struct SpareBlock {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};
// Room for size bytes in spare, grown when it is too small; null after the
// out-of-memory report.
uint8_t* SpareRoom(HWND window, SpareBlock* spare, size_t size);

// The bytes of a file as use sees them; they are only to be read.
struct FileView {
  const uint8_t* bytes;
  size_t size;
  bool mapped;  // the bytes are the file's pages, not a copy
};
typedef int (*FileViewUse)(void* context, const FileView& view);

// Opens path for reading (a folder is refused as a file that cannot be
// opened), takes its size and hands its bytes to use while the file is
// open; then lets go of them and closes the file. Failures, each shown
// before anything is given back: "open read file [path]" when it cannot be
// opened; ReadFailed when it cannot be measured, is larger than largest
// bytes or reads short; NoMemory when no block can be had for a copy.
// Returns what use returned, or 0.
int ViewWholeFile(HWND window, const char* path, size_t largest, SpareBlock* spare, FileViewUse use, void* context);

// Tells the system that the mapped bytes of view before upTo will not be
// read again, so that their pages need not stay in memory (they are read
// back from the file if they are). Nothing for a copy.
void ForgetFileBytes(const FileView& view, const uint8_t* upTo);

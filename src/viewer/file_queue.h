// The names of the files waiting to be shown: a stack, newest first. The
// head entry is the one shown next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_record.h"

// One heap block per queued name, with room for the name behind the two
// fixed fields.
struct QueueEntry {
  QueueEntry* next;  // null for the last entry
  int32_t counter;   // 1-based number of the next image to show from this file
  char name[1];      // NUL-terminated; the block holds the whole name
};

struct FileQueue {
  QueueEntry* head;  // the entry shown next; null when empty
  int32_t count;     // entries reachable from head
};

extern FileQueue Queue;

// Bytes of the block for a name of nameLength bytes (without its NUL), or 0
// when that size does not fit in size_t.
size_t QueueEntrySize(size_t nameLength);

// Puts a copy of name at the head. 1, or 0 after the out-of-memory box.
int EnqueueFile(HWND window, const char* name);

// Loads the next image from the head entry into record and writes the
// status line into the window title. skipRest 1 gives up the rest of a file
// that has already shown an image. 1 when record now holds a new image.
int ShowNextImage(HWND window, ImageRecord* record, int skipRest);

// Frees every entry; the queue is empty afterwards. Returns 1.
int FreeQueue();

// The clean-up when the window is destroyed: the surface of CurrentImage,
// then the queue.
int ReleaseAll(HWND window);

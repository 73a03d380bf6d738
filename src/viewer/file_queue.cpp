#include "viewer/file_queue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/error_report.h"
#include "image/window_services.h"
#include "image/zbm_reader.h"

FileQueue Queue = {nullptr, 0};

namespace {

// Room for "(%d):[%d/%d]|" with three 32-bit numbers (at most 11
// characters each) and the terminating NUL.
constexpr size_t kStatusPrefixRoom = 48;

// Sets the title to format filled with the numbers and name. The buffer is
// sized to the name, so a name of any length is shown whole; only when no
// memory can be had is the line cut to a local buffer's size.
void SetStatusLine(HWND window, const char* format, int32_t entries, int32_t image, int32_t images,
                   const char* name, bool withNumbers) {
  char local[kPathSize + kStatusPrefixRoom];
  size_t nameLength = strlen(name);
  size_t size = nameLength <= SIZE_MAX - kStatusPrefixRoom ? nameLength + kStatusPrefixRoom : 0;
  char* text = local;
  if (size == 0 || size > sizeof local) {
    text = size != 0 ? static_cast<char*>(malloc(size)) : nullptr;
    if (text == nullptr) {
      text = local;
      size = sizeof local;
    }
  }
  int n = withNumbers ? snprintf(text, size, format, entries, image, images, name)
                      : snprintf(text, size, format, name);
  if (n < 0) text[0] = '\0';
  SetWindowTitle(window, text);
  if (text != local) free(text);
}

// Unlinks and frees the head entry; the following entry, if any, starts its
// file again from the first image.
void RemoveHead() {
  QueueEntry* entry = Queue.head;
  Queue.head = entry->next;
  free(entry);
  Queue.count--;
  if (Queue.head != nullptr) Queue.head->counter = 1;
}

}  // namespace

size_t QueueEntrySize(size_t nameLength) {
  constexpr size_t fixed = offsetof(QueueEntry, name) + 1;  // the fields and the NUL
  if (nameLength > SIZE_MAX - fixed) return 0;
  size_t size = fixed + nameLength;
  return size < sizeof(QueueEntry) ? sizeof(QueueEntry) : size;
}

int EnqueueFile(HWND window, const char* name) {
  size_t length = strlen(name);
  size_t size = QueueEntrySize(length);
  QueueEntry* entry = size != 0 ? static_cast<QueueEntry*>(malloc(size)) : nullptr;
  if (entry == nullptr) {
    ShowError(window, NoMemory, nullptr);
    return 0;
  }
  memcpy(entry->name, name, length + 1);
  entry->counter = 1;
  entry->next = Queue.head;
  Queue.head = entry;
  Queue.count++;
  return 1;
}

int ShowNextImage(HWND window, ImageRecord* record, int skipRest) {
  if (Queue.head == nullptr) {
    SetWindowTitle(window, "No Data");
    return 0;
  }
  if (skipRest == 1 && Queue.head->counter > 1) {
    RemoveHead();
    if (Queue.head == nullptr) return 0;
  }
  QueueEntry* entry = Queue.head;
  int32_t wanted = entry->counter;
  // The counter never passes INT32_MAX; a file cannot hold that many.
  if (wanted < INT32_MAX) entry->counter = wanted + 1;

  int loaded = LoadZbm(window, record, entry->name, wanted);

  if (loaded == 1) {
    SetStatusLine(window, "(%d):[%d/%d]|%s", Queue.count, wanted, record->imageCount, entry->name, true);
  } else {
    SetStatusLine(window, "Error|%s", 0, 0, 0, entry->name, false);
  }
  // wanted < imageCount is "counter <= imageCount" for the incremented
  // counter, without the increment.
  if (loaded != 0 && wanted < record->imageCount) return loaded;
  RemoveHead();
  return loaded;
}

int FreeQueue() {
  QueueEntry* entry = Queue.head;
  while (entry != nullptr) {
    QueueEntry* next = entry->next;
    free(entry);
    entry = next;
  }
  Queue.head = nullptr;
  Queue.count = 0;
  return 1;
}

int ReleaseAll(HWND window) {
  ReleaseSurface(window, &CurrentImage);
  // The handles are gone: mark the record empty so that nothing can draw
  // from it any more.
  CurrentImage.depth = 0;
  FreeQueue();
  return 1;
}

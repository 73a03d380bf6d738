// The queue of files to show: a file pushed, the next one loaded and named in
// the title, the queue freed; a load's boxes may run the window procedure.
#include "viewer/file_queue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/window_services.h"
#include "viewer/viewer_state.h"
#include "image/zbm_load.h"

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

// A request whose load is under way. A load can show a message box, whose
// message loop runs the window procedure again: files can be dropped and
// shown, and the window can be destroyed, which frees the whole queue. Each
// request in progress is on this list, so that whatever frees its entry or
// answers a newer request tells it.
struct PendingLoad {
  QueueEntry* entry;   // null once the entry has been freed
  HWND window;
  bool newerRequest;   // another request was made during the load
  bool windowGone;     // the window was released during the load
  PendingLoad* outer;  // the request that was interrupted, if any
};

PendingLoad* pendingLoads = nullptr;

// Keeps a request on the list for as long as its load runs, and takes it
// off on every way out, an exception's included.
struct PendingScope {
  explicit PendingScope(PendingLoad* load) : load(load) { pendingLoads = load; }
  ~PendingScope() { pendingLoads = load->outer; }
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;
  PendingLoad* load;
};

void FreeEntry(QueueEntry* entry) {
  for (PendingLoad* p = pendingLoads; p != nullptr; p = p->outer) {
    if (p->entry == entry) p->entry = nullptr;
  }
  free(entry);
}

// Unlinks and frees entry when it is still queued. When it was the head,
// the following entry, if any, starts its file again from the first image.
void RemoveEntry(QueueEntry* entry) {
  QueueEntry** link = &Queue.head;
  while (*link != nullptr && *link != entry) link = &(*link)->next;
  if (*link == nullptr) return;
  bool wasHead = link == &Queue.head;
  *link = entry->next;
  FreeEntry(entry);
  Queue.count--;
  if (wasHead && Queue.head != nullptr) Queue.head->counter = 1;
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
  for (PendingLoad* p = pendingLoads; p != nullptr; p = p->outer) p->newerRequest = true;
  if (Queue.head == nullptr) {
    SetWindowTitle(window, "No Data");
    return 0;
  }
  if (skipRest == 1 && Queue.head->counter > 1) {
    RemoveEntry(Queue.head);
    if (Queue.head == nullptr) return 0;
  }
  QueueEntry* entry = Queue.head;
  int32_t wanted = entry->counter;
  // The counter never passes INT32_MAX; a file cannot hold that many.
  if (wanted < INT32_MAX) entry->counter = wanted + 1;

  PendingLoad pending = {entry, window, false, false, pendingLoads};
  int loaded;
  {
    PendingScope scope(&pending);
    loaded = LoadZbm(window, record, entry->name, wanted);
  }

  // Released meanwhile: the queue is gone with the window, and nothing is
  // left to show or to name.
  if (pending.windowGone) return 0;
  // Freed meanwhile by a newer request, which has written its own status.
  if (pending.entry == nullptr) return loaded;
  // A newer request answered during the failure's box has put its own
  // file on the screen and in the title; the failed file only leaves the
  // queue, so it is neither named over that file nor tried again.
  bool superseded = pending.newerRequest && loaded != 1;
  if (loaded == 1) {
    SetStatusLine(window, "(%d):[%d/%d]|%s", Queue.count, wanted, record->imageCount, entry->name, true);
  } else if (!superseded) {
    SetStatusLine(window, "Error|%s", 0, 0, 0, entry->name, false);
  }
  // wanted < imageCount is "counter <= imageCount" for the incremented
  // counter, without the increment.
  if (loaded != 0 && wanted < record->imageCount) return loaded;
  RemoveEntry(entry);
  return loaded;
}

int FreeQueue() {
  QueueEntry* entry = Queue.head;
  while (entry != nullptr) {
    QueueEntry* next = entry->next;
    FreeEntry(entry);
    entry = next;
  }
  Queue.head = nullptr;
  Queue.count = 0;
  return 1;
}

int ReleaseAll(HWND window) {
  for (PendingLoad* p = pendingLoads; p != nullptr; p = p->outer) {
    if (p->window == window) p->windowGone = true;
  }
  ReleaseSurface(window, &CurrentImage);
  // The handles are gone: mark the record empty so that nothing can draw
  // from it any more.
  CurrentImage.depth = 0;
  FreeQueue();
  return 1;
}

// Whole files mapped with mmap on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "base/error_report.h"
#include "base/file_map.h"
#include "base/file_open.h"

namespace {

// The whole file into the spare block, grown when it is too small.
int ReadIntoSpare(HWND window, int fd, size_t size, SpareBlock* spare, FileViewUse use, void* context) {
  if (SpareRoom(window, spare, size) == nullptr) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, spare->bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ShowError(window, ReadFailed, nullptr);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return use(context, FileView{spare->bytes, size, false});
}

}  // namespace

int ViewWholeFile(HWND window, const char* path, size_t largest, SpareBlock* spare, FileViewUse use, void* context) {
  const char* notRegular = nullptr;
  int fd = OpenRegularFile(path, &notRegular);
  if (fd < 0) return ReportUnopenedInput(window, path, notRegular);
  struct stat info;
  int result = 0;
  // Measured as ReadWholeFile measures: by seeking to the end and back,
  // which a pipe refuses.
  const off_t measured = lseek(fd, 0, SEEK_END);
  if (measured < 0 || lseek(fd, 0, SEEK_SET) != 0 || fstat(fd, &info) != 0 ||
      static_cast<uint64_t>(measured) > largest) {
    ShowError(window, ReadFailed, nullptr);
  } else {
    const size_t size = static_cast<size_t>(measured);
    void* map = MAP_FAILED;
    // Only a regular file has its size for sure; anything else is read.
    if (size > 0 && S_ISREG(info.st_mode)) map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // Read front to back, once: read ahead, and drop what is behind.
      madvise(map, size, MADV_SEQUENTIAL);
      result = use(context, FileView{static_cast<const uint8_t*>(map), size, true});
      munmap(map, size);
    } else {
      result = ReadIntoSpare(window, fd, size, spare, use, context);
    }
  }
  close(fd);
  return result;
}

void ForgetFileBytes(const FileView& view, const uint8_t* upTo) {
  if (!view.mapped || upTo <= view.bytes) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(view.bytes);  // page-aligned: mmap's own address
  const uintptr_t end = reinterpret_cast<uintptr_t>(upTo) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

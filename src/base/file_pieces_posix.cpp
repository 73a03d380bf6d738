// Files read a piece at a time with pread on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/error_report.h"
#include "base/file_open.h"
#include "base/file_pieces.h"
#include "base/file_read.h"

namespace {

// When the file was last changed, as fstat tells it.
bool TakeChangeTime(int fd, uint64_t* size, uint64_t changed[2]) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  // Seconds and nanoseconds are kept apart, and CheckFileUnchanged compares both, so two changes
  // within one second can still be told apart.
  changed[0] = static_cast<uint64_t>(info.st_mtim.tv_sec);
  changed[1] = static_cast<uint64_t>(info.st_mtim.tv_nsec);
  return true;
}

}  // namespace

int ReadFileInPieces(Reporter to, const char* path, uint64_t largest, FilePiecesUse use, void* context) {
  const char* notRegular = nullptr;
  const int fd = OpenRegularFile(path, &notRegular);
  if (fd < 0) return ReportUnopenedInput(to, path, notRegular);
  int result = 0;
  FilePieces file = {to, path, 0, fd, {0, 0}};
  // Measured as ReadWholeFile measures: by seeking to the end and back,
  // which a pipe refuses.
  uint64_t statSize = 0;
  const off_t measured = lseek(fd, 0, SEEK_END);
  // The change time is taken before use reads anything, so that a later change shows against it.
  // The negative case is ruled out first, because the cast would turn -1 into a huge size.
  if (measured < 0 || lseek(fd, 0, SEEK_SET) != 0 || !TakeChangeTime(fd, &statSize, file.changed) ||
      static_cast<uint64_t>(measured) > largest) {
    ReportStatus(to, ReadFailed);
  } else {
    file.size = static_cast<uint64_t>(measured);
    // file lives on this stack frame and its descriptor is closed below, so use must not keep the
    // pointer.
    result = use(context, &file);
  }
  close(fd);
  return result;
}

int ReadFilePiece(FilePieces* file, uint64_t offset, uint8_t* to, size_t size) {
  const int fd = static_cast<int>(file->handle);
  size_t done = 0;
  while (done < size) {
    // pread may give fewer bytes than asked, so each turn asks for the rest at offset + done. It
    // takes its own offset and leaves the descriptor's position alone.
    const ssize_t n = pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
    // A signal came before any byte was read; the same request is made again.
    if (n < 0 && errno == EINTR) continue;
    // The caller asks only for bytes inside the size taken at the open, so an end here means the
    // file has become shorter.
    if (n == 0) {
      ReportFileChanged(file);
      return 0;
    }
    if (n < 0) {
      ReportError(file->to, ReadFailed, "read file [%s] (%s)", file->path, strerror(errno));
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return 1;
}

int CheckFileUnchanged(FilePieces* file) {
  uint64_t size = 0, changed[2];
  // An fstat that fails is reported as a change too.
  if (TakeChangeTime(static_cast<int>(file->handle), &size, changed) && size == file->size &&
      changed[0] == file->changed[0] && changed[1] == file->changed[1])
    return 1;
  ReportFileChanged(file);
  return 0;
}

// Gathered writes of an output file: writev on the file's descriptor; the
// room for it set aside with fallocate where the system has it, or in the
// pipe that standard output may be; what is written sent on to the disk
// with sync_file_range when the file is to replace one.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

#include "export/file_replace.h"
#include "export/output_file.h"

namespace {
#ifdef IOV_MAX
constexpr size_t kMostPieces = IOV_MAX < 64 ? IOV_MAX : 64;
#else
constexpr size_t kMostPieces = 16;
#endif
// writev takes no more than SSIZE_MAX bytes in one call; a block larger
// than this goes in parts.
constexpr size_t kMostBytes = size_t{1} << 30;
#ifdef F_SETPIPE_SZ
// The room asked for in a pipe: a write of a converter's part (a megabyte
// at most) then goes in whole while the reader takes the one before, where
// the system's 64 KiB would stop the writer at each 64 KiB until the
// reader has caught up. What an unprivileged process may ask for by
// default (/proc/sys/fs/pipe-max-size).
constexpr int kPipeRoom = 1 << 20;
constexpr int kLeastPipeRoom = 1 << 18;
#endif

bool WriteAll(int fd, const OutputPiece* pieces, size_t count) {
  size_t index = 0, done = 0;  // the piece being written and its bytes written
  while (index < count) {
    struct iovec v[kMostPieces];
    int n = 0;
    size_t total = 0;
    for (size_t i = index; i < count && n < static_cast<int>(kMostPieces) && total < kMostBytes; i++) {
      size_t from = i == index ? done : 0;
      size_t size = pieces[i].size - from;
      if (size == 0) continue;
      if (size > kMostBytes - total) size = kMostBytes - total;
      v[n].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + from);
      v[n].iov_len = size;
      total += size;
      n++;
    }
    if (n == 0) return true;
    ssize_t written = writev(fd, v, n);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;  // nothing taken, no error told: the room is gone
    if (written <= 0) return false;
    // Move on by what was written, which may end inside a piece.
    size_t left = static_cast<size_t>(written);
    while (index < count && left >= pieces[index].size - done) {
      left -= pieces[index].size - done;
      index++;
      done = 0;
    }
    done += left;
  }
  return true;
}

// A pipe at fd that cannot hold size bytes (or kPipeRoom, when fewer) is
// given the largest room the system allows from kPipeRoom down to
// kLeastPipeRoom. Any other pipe, or a descriptor that is no pipe, is left
// as it is.
void WidenPipe(int fd, uint64_t size) {
#ifdef F_SETPIPE_SZ
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int now = fcntl(fd, F_GETPIPE_SZ);
  const int wanted = size < static_cast<uint64_t>(kPipeRoom) ? static_cast<int>(size) : kPipeRoom;
  if (now < 0 || now >= wanted) return;
  for (int room = kPipeRoom; room >= kLeastPipeRoom && room > now; room /= 2)
    if (fcntl(fd, F_SETPIPE_SZ, room) >= 0) return;
#else
  (void)fd;
  (void)size;
#endif
}
}  // namespace

bool WritePiecesTo(FILE* file, const OutputPiece* pieces, size_t count) {
  // Whatever the stream holds goes first, so that the bytes stay in order.
  return fflush(file) == 0 && WriteAll(fileno(file), pieces, count);
}

void ReserveOutputBytes(OutputFile* output, uint64_t size) {
  if (output->standard) {
    WidenPipe(fileno(output->file), size);
    return;
  }
#if defined(__linux__)
  // Blocks past the end are taken now; the size grows as bytes are written.
  if (size > 0 && size <= static_cast<uint64_t>(INT64_MAX))
    (void)fallocate(fileno(output->file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
  (void)size;
#endif
}

// The file that replaces one is flushed with fdatasync before it takes its
// place (file_replace_posix.cpp); its writes started one by one, as they
// are made, leave only the last of them to wait for there. A new file is
// left to the system's own writing back: started here, its writes would
// cost the converter's time, and nothing waits for them.
bool WritesBackAsWritten(const char* path) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  return SomethingAt(path);
#else
  (void)path;
  return false;
#endif
}

void WriteBackOutput(OutputFile* output) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // Every page of the file written and not yet on its way to the disk.
  (void)sync_file_range(fileno(output->file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)output;
#endif
}

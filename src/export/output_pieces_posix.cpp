// Gathered writes of an output file: writev on the file's descriptor; the
// room for it set aside with fallocate where the system has it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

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
}  // namespace

bool WritePiecesTo(FILE* file, const OutputPiece* pieces, size_t count) {
  // Whatever the stream holds goes first, so that the bytes stay in order.
  return fflush(file) == 0 && WriteAll(fileno(file), pieces, count);
}

void ReserveOutputBytes(OutputFile* output, uint64_t size) {
#if defined(__linux__)
  // Blocks past the end are taken now; the size grows as bytes are written.
  if (!output->standard && size > 0 && size <= static_cast<uint64_t>(INT64_MAX))
    (void)fallocate(fileno(output->file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
  (void)output;
  (void)size;
#endif
}

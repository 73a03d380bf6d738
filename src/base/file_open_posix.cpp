// Inputs opened without waiting on what is not a regular file, on POSIX
// systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_open.h"

const char* NotRegularFileType(unsigned type) {
  if (S_ISREG(type) || S_ISDIR(type)) return nullptr;
  if (S_ISFIFO(type)) return "a FIFO";
  if (S_ISSOCK(type)) return "a socket";
  if (S_ISCHR(type) || S_ISBLK(type)) return "a device";
  return "a special file";
}

int OpenRegularFile(const char* path, const char** notRegular) {
  *notRegular = nullptr;
  struct stat info;
  // Without waiting: a FIFO opens at once even with no writer, a device
  // that waits for a line does not wait, and no terminal becomes this
  // process's own. From here on the file is known by its descriptor,
  // whatever takes its name.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all: what it is is said all the same.
    if (stat(path, &info) == 0) *notRegular = NotRegularFileType(info.st_mode & S_IFMT);
    return -1;
  }
  if (fstat(fd, &info) == 0) {
    *notRegular = NotRegularFileType(info.st_mode & S_IFMT);
    // Reads of a regular file never wait; the flag goes all the same, so
    // that what reads it has a plain descriptor.
    const int flags = S_ISREG(info.st_mode) ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
  }
  close(fd);
  return -1;
}

FILE* OpenRegularStream(const char* path, const char** notRegular) {
  int fd = OpenRegularFile(path, notRegular);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

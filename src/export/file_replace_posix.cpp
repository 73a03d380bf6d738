#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/file_replace.h"

namespace {
const char kTemporaryName[] = ".q4vsave-XXXXXX";
}

FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize) {
  if (tempSize == 0) return nullptr;
  tempPath[0] = '\0';
  // The folder is everything up to the last slash; a UTF-8 path holds no
  // slash byte inside a character.
  const char* slash = strrchr(target, '/');
  size_t folderLength = slash ? static_cast<size_t>(slash - target) + 1 : 0;
  if (folderLength + sizeof kTemporaryName > tempSize) return nullptr;
  memcpy(tempPath, target, folderLength);
  memcpy(tempPath + folderLength, kTemporaryName, sizeof kTemporaryName);

  int fd = mkstemp(tempPath);
  if (fd < 0) {
    tempPath[0] = '\0';
    return nullptr;
  }
  // mkstemp makes the file private; give it the mode that fopen("wb") would
  // have given a new file, or the mode of the file it is going to replace.
  struct stat existing;
  if (stat(target, &existing) == 0 && S_ISREG(existing.st_mode)) {
    fchmod(fd, existing.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(tempPath);
    tempPath[0] = '\0';
  }
  return file;
}

int PutFileInPlace(const char* tempPath, const char* target) {
  return rename(tempPath, target) == 0 ? 1 : 0;
}

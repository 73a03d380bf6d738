#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/file_replace.h"

namespace {
// Hidden, and ending in no image extension: a file that a killed save
// leaves behind is never taken for an image by a folder scan.
const char kTemporaryName[] = ".q4vsave-XXXXXX.tmp";
const int kTemporarySuffixLength = 4;  // ".tmp", behind the X's
}  // namespace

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

  int fd = mkstemps(tempPath, kTemporarySuffixLength);
  if (fd >= 0) {
    // mkstemps makes the file private; give it the mode that fopen("wb")
    // would have given a new file, or the permissions of the file it is
    // going to replace. Not its setuid, setgid and sticky bits: a picture
    // is no program, and a set-id bit copied onto new bytes would be a hole.
    struct stat existing;
    if (stat(target, &existing) == 0 && S_ISREG(existing.st_mode)) {
      fchmod(fd, existing.st_mode & 0777);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    FILE* file = fdopen(fd, "wb");
    if (file != nullptr) return file;
    close(fd);
    unlink(tempPath);
  }
  tempPath[0] = '\0';
  return nullptr;
}

int PutFileInPlace(const char* tempPath, const char* target) {
  return rename(tempPath, target) == 0 ? 1 : 0;
}

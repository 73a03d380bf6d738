#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "export/file_replace.h"

namespace {
// Hidden, and ending in no image extension: a file that a killed save
// leaves behind is never taken for an image by a folder scan.
const char kTemporaryName[] = ".q4vsave-XXXXXX.tmp";
const int kTemporarySuffixLength = 4;  // ".tmp", behind the X's
// Bytes of target's folder, up to and with its last slash (a UTF-8 path
// holds no slash byte inside a character); 0 for a name alone.
size_t FolderLength(const char* target) {
  const char* slash = strrchr(target, '/');
  return slash ? static_cast<size_t>(slash - target) + 1 : 0;
}
}  // namespace

FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize) {
  if (tempSize == 0) return nullptr;
  tempPath[0] = '\0';
  const size_t folderLength = FolderLength(target);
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

#if defined(O_TMPFILE)
namespace {

// An open file is linked in through its /proc/self/fd entry (linkat with
// AT_EMPTY_PATH would need a capability that users lack).
bool CanLinkOpenFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

void FdPath(int fd, char* out, size_t size) { snprintf(out, size, "/proc/self/fd/%d", fd); }

}  // namespace

FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* unnamed) {
  *unnamed = false;
  if (CanLinkOpenFiles() && tempSize > 0) {
    const size_t folderLength = FolderLength(target);
    const std::string folder = folderLength > 0 ? std::string(target, folderLength) : std::string(".");
    // The mode that fopen("wb") gives a new file (the kernel applies the
    // umask), or the permissions of the file it replaces, without the
    // set-id and sticky bits.
    struct stat existing;
    const bool replacing = stat(target, &existing) == 0 && S_ISREG(existing.st_mode);
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (replacing) fchmod(fd, existing.st_mode & 0777);
      FILE* file = fdopen(fd, "wb");
      if (file != nullptr) {
        *unnamed = true;
        tempPath[0] = '\0';
        return file;
      }
      close(fd);
    }
    // A file system without unnamed files: a named temporary instead.
  }
  return OpenTemporaryBeside(target, tempPath, tempSize);
}

int LinkFileInPlace(FILE* file, const char* target) {
  char fdPath[64];
  FdPath(fileno(file), fdPath, sizeof fdPath);
  if (linkat(AT_FDCWD, fdPath, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return 1;
  if (errno != EEXIST) return 0;
  // A file stands there: linked in under a temporary name beside it, which
  // then takes its place as a named temporary does.
  const size_t folderLength = FolderLength(target);
  std::string tempPath;
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    char name[64];
    snprintf(name, sizeof name, ".q4vsave-%ld-%u.tmp", static_cast<long>(getpid()), attempt);
    tempPath = std::string(target, folderLength) + name;
    if (linkat(AT_FDCWD, fdPath, AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (rename(tempPath.c_str(), target) == 0) return 1;
      unlink(tempPath.c_str());
      return 0;
    }
    if (errno != EEXIST) return 0;
  }
  return 0;
}
#else
FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* unnamed) {
  *unnamed = false;
  return OpenTemporaryBeside(target, tempPath, tempSize);
}

int LinkFileInPlace(FILE*, const char*) { return 0; }
#endif

// Output files put in place on POSIX systems: an unnamed file (O_TMPFILE)
// linked in, or a named temporary (mkstemps) renamed or linked there.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/system_error.h"
#include "export/file_replace.h"
#include "export/output_file.h"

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
    KeepLastSystemError keep;
    close(fd);
    unlink(tempPath);
  }
  tempPath[0] = '\0';
  return nullptr;
}

bool SomethingAt(const char* path) {
  struct stat s;
  return lstat(path, &s) == 0;
}

namespace {

// Moves the closed file from in place of to, never replacing what stands
// there: a rename that refuses to replace (Linux), or a second name made
// with link and the first removed. 0, or -1 with errno (EEXIST: something
// stands at to).
int MoveWithoutReplacing(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // A file system that cannot rename so (EINVAL) is tried with a link.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

// The named temporary, still open: on the disk first when it replaces a
// file, then closed, then moved in. The temporary is gone on every end but
// Placed.
Placement PutNamedFileInPlace(FILE* file, const char* tempPath, const char* target, bool replace) {
  Placement placement = Placement::Placed;
  if (replace && SomethingAt(target) && fdatasync(fileno(file)) != 0) placement = Placement::WriteFailed;
  if (placement == Placement::WriteFailed) {
    KeepLastSystemError keep;
    fclose(file);
  } else if (CloseWrittenFile(file, target) != 0) {
    placement = Placement::WriteFailed;
  } else if (replace ? rename(tempPath, target) != 0 : MoveWithoutReplacing(tempPath, target) != 0) {
    placement = !replace && errno == EEXIST ? Placement::FileInPlace : Placement::NotPlaced;
  }
  if (placement != Placement::Placed) {
    KeepLastSystemError keep;
    unlink(tempPath);
  }
  return placement;
}

}  // namespace

#if defined(O_TMPFILE)
namespace {

// An open file is linked in through its /proc/self/fd entry (linkat with
// AT_EMPTY_PATH would need a capability that users lack).
bool CanLinkOpenFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

void FdPath(int fd, char* out, size_t size) { snprintf(out, size, "/proc/self/fd/%d", fd); }

// The unnamed file behind fd, closed and checked, linked in at target; when
// replacing and a file stands there, linked in under a temporary name
// beside it once on the disk, which then takes its place as a named
// temporary does. fd is the caller's to close.
Placement LinkInPlace(int fd, const char* target, bool replace) {
  char fdPath[64];
  FdPath(fd, fdPath, sizeof fdPath);
  if (linkat(AT_FDCWD, fdPath, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return Placement::Placed;
  if (errno != EEXIST) return Placement::NotPlaced;
  if (!replace) return Placement::FileInPlace;
  if (fdatasync(fd) != 0) return Placement::WriteFailed;
  const size_t folderLength = FolderLength(target);
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    char name[64];
    snprintf(name, sizeof name, ".q4vsave-%ld-%u.tmp", static_cast<long>(getpid()), attempt);
    const std::string tempPath = std::string(target, folderLength) + name;
    if (linkat(AT_FDCWD, fdPath, AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (rename(tempPath.c_str(), target) == 0) return Placement::Placed;
      KeepLastSystemError keep;
      unlink(tempPath.c_str());
      return Placement::NotPlaced;
    }
    if (errno != EEXIST) return Placement::NotPlaced;
  }
  return Placement::NotPlaced;
}

}  // namespace

FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* vanishes) {
  *vanishes = false;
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
        *vanishes = true;
        tempPath[0] = '\0';
        return file;
      }
      close(fd);
    }
    // A file system without unnamed files: a named temporary instead.
  }
  return OpenTemporaryBeside(target, tempPath, tempSize);
}

// The file is closed before it is linked in, so that a close that fails
// (the last bytes not on a server's disk) fails the save with the target
// untouched; a second descriptor keeps the unnamed file until its link.
Placement PutFileInPlace(FILE* file, const char* tempPath, bool vanishes, const char* target, bool replace) {
  if (!vanishes) return PutNamedFileInPlace(file, tempPath, target, replace);
  const int kept = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    KeepLastSystemError keep;
    fclose(file);
    return Placement::NotPlaced;
  }
  const Placement placement =
      CloseWrittenFile(file, target) == 0 ? LinkInPlace(kept, target, replace) : Placement::WriteFailed;
  KeepLastSystemError keep;
  close(kept);
  return placement;
}
#else
FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* vanishes) {
  *vanishes = false;
  return OpenTemporaryBeside(target, tempPath, tempSize);
}

Placement PutFileInPlace(FILE* file, const char* tempPath, bool, const char* target, bool replace) {
  return PutNamedFileInPlace(file, tempPath, target, replace);
}
#endif

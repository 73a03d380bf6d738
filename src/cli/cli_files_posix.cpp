// The converter's file system and console on POSIX systems: folders listed and
// made, the standard streams, SIGPIPE, the temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/file_open.h"
#include "cli/cli_files.h"

const char kPathSeparator = '/';
const bool kNamesAreUtf8 = true;

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool MakeFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return true;
  std::string::size_type slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  return (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) && IsFolder(path);
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The entry's type as the folder gives it, which most file systems do:
    // no stat per file of a large folder before the first can start. A
    // link, or a type not given, is looked up (a link to a folder is a
    // folder; one that leads nowhere is taken for a file, which then
    // cannot be opened).
    unsigned type = DTTOIF(e->d_type);
    bool isLink = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN || isLink) {
      std::string full = folder;
      if (!full.empty() && full.back() != '/') full += '/';
      full += name;
      struct stat info;
      if (!isLink) isLink = lstat(full.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
      type = stat(full.c_str(), &info) == 0 ? info.st_mode & S_IFMT : S_IFREG;
    }
    entries->push_back({name, S_ISDIR(type), isLink, NotRegularFileType(type)});
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool IdentifyFolder(const std::string& folder, FolderIdentity* identity) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return false;
  *identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

bool OpenMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor, this one: those below it are open.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void SetStandardOutputBinary() {}

void SetStandardInputBinary() {}

bool StandardOutputWasClosed(int error) { return error == EPIPE; }

namespace {
// Whether SIGPIPE would have ended this process before IgnoreBrokenPipes:
// neither ignored nor blocked from the start.
bool closedPipeEndsProcess = false;
}  // namespace

void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t blocked;
    const bool wasBlocked = pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGPIPE) == 1;
    if (sigaction(SIGPIPE, &ignore, &before) == 0) closedPipeEndsProcess = before.sa_handler == SIG_DFL && !wasBlocked;
  });
}

void EndForClosedStandardOutput() {
  // Before IgnoreBrokenPipes the write itself has ended this process,
  // unless SIGPIPE was ignored or blocked from the start.
  if (!closedPipeEndsProcess) return;
  fflush(stderr);
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

std::string TemporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

void KeepFreedMemoryForReuse() {
#ifdef __GLIBC__
  // Blocks up to 64 MiB (an image of that size, its file and its surface)
  // from the heap, and up to 128 MiB of freed heap kept: a file's three
  // blocks are then pages already mapped by the file before, not fresh
  // pages that the system has to fault in and clear, which cost a batch of
  // small files more than decoding them.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

// The converter's file system and console on Windows: folders listed and made,
// the standard streams, the temporary folder.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "cli/cli_files.h"
#include "export/output_naming.h"

const char kPathSeparator = '\\';
const bool kNamesAreUtf8 = false;

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool MakeFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return true;
  // The parent: up to the last separator before the end, found with the
  // code page's own character steps.
  std::string::size_type cut = std::string::npos;
  const char* begin = path.c_str();
  const char* last = begin + path.size();
  if (EndsWithSeparator(begin)) last--;
  for (const char* p = begin; p < last; p = CharNextA(p))
    if (*p == '\\' || *p == '/') cut = static_cast<std::string::size_type>(p - begin);
  // For "C:\a\b" cut is 4 and the call recurses on "C:\a"; there cut is 2, just after the colon,
  // so the bare drive is never passed on. The parent's result is dropped because the check below
  // fails anyway without it.
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':') MakeFolders(path.substr(0, cut));
  // ERROR_ALREADY_EXISTS covers a folder that another process made meanwhile, but also a plain
  // file of that name, which IsFolder then rejects.
  return (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) && IsFolder(path);
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::string pattern = folder;
  // A last byte 0x5C may be the second byte of a character: ask the code page.
  if (!pattern.empty() && !EndsWithSeparator(pattern.c_str())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // A symbolic link or a junction, not a folder that is only kept
    // elsewhere (a placeholder of a synchronised folder is a reparse point
    // too).
    const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    entries->push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, isLink, nullptr});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool IdentifyFolder(const std::string& folder, FolderIdentity* identity) {
  // A folder is opened so only with FILE_FLAG_BACKUP_SEMANTICS; no access
  // is asked for but its attributes.
  HANDLE handle = CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool answered = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!answered) return false;
  *identity = {info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  // Some network file systems give every file the index 0: their folders
  // cannot be told apart, and are not taken for one another.
  return identity->index != 0;
  return true;
}

bool OpenMissingStandardStreams() {
  struct Stream {
    FILE* file;
    int fd, flags;
    const char* mode;
  };
  const Stream streams[] = {{stdin, 0, _O_RDONLY, "r"}, {stdout, 1, _O_WRONLY, "w"}, {stderr, 2, _O_WRONLY, "w"}};
  for (const Stream& s : streams) {
    const int fd = _fileno(s.file);
    // -2: a stream that the runtime has no handle for.
    const intptr_t handle = fd >= 0 ? _get_osfhandle(fd) : -1;
    if (handle != -1 && handle != -2) continue;
    if (freopen("NUL", s.mode, s.file) != nullptr) continue;
#ifdef _UCRT
    return false;
#else
    // Wine's runtime reopens no stream that has no descriptor: the stream
    // is given its descriptor, opened on NUL.
    const int opened = _open("NUL", s.flags);
    if (opened < 0) return false;
    const bool placed = opened == s.fd || _dup2(opened, s.fd) == 0;
    if (opened != s.fd) _close(opened);
    if (!placed) return false;
    s.file->_file = s.fd;
#endif
  }
  return true;
}

bool StandardErrorIsTerminal() {
  DWORD mode;
  // Fails for a handle that is no console, such as a file or pipe.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Text mode would write each 0x0A byte as CR LF and so corrupt image data.
void SetStandardOutputBinary() { _setmode(_fileno(stdout), _O_BINARY); }

void SetStandardInputBinary() { _setmode(_fileno(stdin), _O_BINARY); }

bool StandardOutputWasClosed(int error) {
  const DWORD cause = GetLastError();
  return error == EPIPE || cause == ERROR_NO_DATA || cause == ERROR_BROKEN_PIPE;
}

// No signal: the run stops with the status of a failure, quietly.
void EndForClosedStandardOutput() {
  fflush(stderr);
  _exit(1);
}

// A write to a pipe without its reader fails on Windows: nothing to change.
void IgnoreBrokenPipes() {}

std::string TemporaryFolder() {
  char folder[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof folder, folder);
  // When the buffer is too small the call returns the size needed, not a length written, hence the
  // upper check.
  return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string(".\\");
}

// The process heap keeps freed blocks for reuse already.
void KeepFreedMemoryForReuse() {}

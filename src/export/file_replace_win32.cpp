#include <windows.h>

#include <cstdio>
#include <cstring>

#include "export/file_replace.h"
#include "export/output_naming.h"

namespace {

// Makes a new, empty file of this process's own in the folder of target
// and writes its path into out (size bytes): 1, or 0 with out empty. The
// name begins with a dot and ends in ".tmp", so that a file left by a
// killed save is never taken for an image by a folder scan. CREATE_NEW
// never opens a file that stands there already. (GetTempFileNameA would
// do the same but is bound to MAX_PATH bytes, fewer than a path of
// double-byte characters may hold.)
int MakeFileBeside(const char* target, char* out, size_t size) {
  out[0] = '\0';
  // The folder whole, however long: the path up to its name.
  const size_t folderLength = FolderPartLength(target);
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    char name[48];
    snprintf(name, sizeof name, ".q4v%lx-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()), serial++);
    if (folderLength + strlen(name) + 1 > size) break;
    memcpy(out, target, folderLength);
    strcpy(out + folderLength, name);
    HANDLE made = CreateFileA(out, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      CloseHandle(made);
      return 1;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  out[0] = '\0';
  return 0;
}

// ReplaceFileA puts the new bytes under the old file's name and keeps what
// belongs to the file: its attributes, security, streams. It is given a
// backup name: without one, a replace that fails once the old file is out
// of the way has deleted it (ERROR_UNABLE_TO_MOVE_REPLACEMENT); with one,
// the old file is then under the backup's name
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) and is put back. Returns 1 when the
// target was replaced; 0 when it was not, with the target where it was
// (or, should it not go back, under the backup's name, never lost), and
// tempPath still there.
int ReplaceKeepingTheFilesOwnData(const char* tempPath, const char* target) {
  char backup[kPathSize + 64];
  if (!MakeFileBeside(target, backup, sizeof backup)) return 0;
  if (ReplaceFileA(target, tempPath, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    DeleteFileA(backup);
    return 1;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES) {
    MoveFileExA(backup, target, 0);
  } else {
    DeleteFileA(backup);  // still the empty file made above
  }
  return 0;
}

}  // namespace

FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize) {
  if (tempSize == 0) return nullptr;
  if (!MakeFileBeside(target, tempPath, tempSize)) return nullptr;
  FILE* file = fopen(tempPath, "wb");
  if (file == nullptr) {
    DeleteFileA(tempPath);
    tempPath[0] = '\0';
  }
  return file;
}

int PutFileInPlace(const char* tempPath, const char* target) {
  const DWORD attributes = GetFileAttributesA(target);
  // A folder of that name is never replaced: Wine's ReplaceFileA would
  // move it, with all it holds, out of the way.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  if (attributes != INVALID_FILE_ATTRIBUTES && ReplaceKeepingTheFilesOwnData(tempPath, target)) return 1;
  // A new target, or a replace that was refused (a read-only target, a
  // file system that cannot, a target that went meanwhile): moved into
  // place, replacing what stands there.
  return MoveFileExA(tempPath, target, MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

// Windows makes no file without a name: always the temporary beside.
FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* unnamed) {
  *unnamed = false;
  return OpenTemporaryBeside(target, tempPath, tempSize);
}

int LinkFileInPlace(FILE*, const char*) { return 0; }

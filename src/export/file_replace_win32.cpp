#include <windows.h>

#include <cstdio>
#include <cstring>

#include "export/file_replace.h"
#include "export/output_naming.h"

FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize) {
  if (tempSize == 0) return nullptr;
  tempPath[0] = '\0';
  // The folder whole, however long: the path up to its name.
  const size_t folderLength = FolderPartLength(target);

  // A name of this process's own, made with CREATE_NEW so that no file
  // that stands there already is ever opened. (GetTempFileNameA would do
  // the same but is bound to MAX_PATH bytes, fewer than a path of
  // double-byte characters may hold.)
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[48];
    snprintf(suffix, sizeof suffix, "q4v%lx-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()), serial++);
    if (folderLength + strlen(suffix) + 1 > tempSize) return nullptr;
    memcpy(tempPath, target, folderLength);
    strcpy(tempPath + folderLength, suffix);
    HANDLE made = CreateFileA(tempPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      tempPath[0] = '\0';
      return nullptr;
    }
    CloseHandle(made);
    FILE* file = fopen(tempPath, "wb");
    if (file == nullptr) {
      DeleteFileA(tempPath);
      tempPath[0] = '\0';
    }
    return file;
  }
  tempPath[0] = '\0';
  return nullptr;
}

int PutFileInPlace(const char* tempPath, const char* target) {
  return MoveFileExA(tempPath, target, MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
}

// Inputs opened only when they are files on a disk, on Windows: a device
// name (CON, a serial port) opens at once, and is refused before it is
// read.
#include <windows.h>

#include <io.h>

#include "base/file_open.h"

const char* NotRegularFile(HANDLE file) {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
      return nullptr;
    case FILE_TYPE_PIPE:
      return "a pipe";
    default:
      return "a device";
  }
}

FILE* OpenRegularStream(const char* path, const char** notRegular) {
  *notRegular = nullptr;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return nullptr;
  *notRegular = NotRegularFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
  if (*notRegular == nullptr) return file;
  fclose(file);
  return nullptr;
}

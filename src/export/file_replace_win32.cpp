// Output files put in place on Windows: a temporary beside the target, marked
// for deletion until it is renamed under its handle or moved in by name.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system_error.h"
#include "export/file_replace.h"
#include "export/output_file.h"
#include "export/output_naming.h"

bool SomethingAt(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

namespace {

// Makes a new, empty file of this process's own in the folder of target
// and writes its path into out (size bytes): its handle, open for writing
// and deleting, or INVALID_HANDLE_VALUE with out empty. The name begins
// with a dot and ends in ".tmp", so that a file left by a killed save is
// never taken for an image by a folder scan. CREATE_NEW never opens a file
// that stands there already. (GetTempFileNameA would do the same but is
// bound to MAX_PATH bytes, fewer than a path of double-byte characters may
// hold.)
HANDLE OpenFileBeside(const char* target, char* out, size_t size) {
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
    HANDLE made =
        CreateFileA(out, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) return made;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  out[0] = '\0';
  return INVALID_HANDLE_VALUE;
}

int MakeFileBeside(const char* target, char* out, size_t size) {
  HANDLE made = OpenFileBeside(target, out, size);
  if (made == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(made);
  return 1;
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

// A stream on handle (which it then owns), or null with the handle closed.
FILE* StreamOf(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

// SetFileInformationByHandle, where the system has it (Windows Vista on;
// the program also runs on XP, which has not).
using SetFileInformationCall = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
SetFileInformationCall SetFileInformation() {
  static const SetFileInformationCall call = reinterpret_cast<SetFileInformationCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle")));
  return call;
}

// The classes and records of SetFileInformationByHandle that are used
// here, as the system defines them (the headers give them only to programs
// built for Vista on).
const int kFileRenameInfo = 3;
const int kFileDispositionInfo = 4;
struct DispositionInfo {
  BOOLEAN deleteFile;
};
struct RenameInfo {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  DWORD fileNameLength;  // bytes
  WCHAR fileName[1];
};

// Marks the open file to be deleted when its last handle is closed, or
// takes the mark back.
bool SetDeletedOnClose(HANDLE handle, bool deleted) {
  DispositionInfo info = {static_cast<BOOLEAN>(deleted ? TRUE : FALSE)};
  return SetFileInformation() != nullptr && SetFileInformation()(handle, kFileDispositionInfo, &info, sizeof info);
}

// Gives the open file the name target, replacing a file of that name only
// when replace says so (ERROR_ALREADY_EXISTS otherwise).
bool RenameOpenFile(HANDLE handle, const char* target, bool replace) {
  const int characters = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, target, -1, nullptr, 0);
  if (characters <= 0 || SetFileInformation() == nullptr) return false;
  const size_t bytes = sizeof(RenameInfo) + sizeof(WCHAR) * static_cast<size_t>(characters);
  RenameInfo* info = static_cast<RenameInfo*>(calloc(1, bytes));
  if (info == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, target, -1, info->fileName, characters);
  info->replaceIfExists = replace ? TRUE : FALSE;
  info->fileNameLength = static_cast<DWORD>(sizeof(WCHAR) * static_cast<size_t>(characters - 1));
  const bool renamed = SetFileInformation()(handle, kFileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
  KeepLastSystemError keep;
  free(info);
  return renamed;
}

bool IsExistsError(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The closed temporary at tempPath moved in: replacing a file that stands
// at target (its own data kept, see above) when replace says so, never
// otherwise. tempPath is gone on every end but Placed.
Placement MoveInPlace(const char* tempPath, const char* target, bool replace) {
  if (replace ? (SomethingAt(target) &&
                 ReplaceKeepingTheFilesOwnData(tempPath, target)) ||
                    MoveFileExA(tempPath, target, MOVEFILE_REPLACE_EXISTING)
              : MoveFileExA(tempPath, target, 0))
    return Placement::Placed;
  const Placement placement = !replace && IsExistsError(GetLastError()) ? Placement::FileInPlace : Placement::NotPlaced;
  KeepLastSystemError keep;
  DeleteFileA(tempPath);
  return placement;
}

// The named temporary, complete and open: first on the disk when flush
// says so, then closed, then moved in. tempPath is gone on every end but
// Placed.
Placement CloseAndMoveInPlace(FILE* file, const char* tempPath, const char* target, bool replace, bool flush) {
  Placement placement = Placement::Placed;
  if (flush && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
    KeepLastSystemError keep;
    fclose(file);
    placement = Placement::WriteFailed;
  } else if (CloseWrittenFile(file, target) != 0) {
    placement = Placement::WriteFailed;
  }
  if (placement == Placement::WriteFailed) {
    KeepLastSystemError keep;
    DeleteFileA(tempPath);
    return placement;
  }
  return MoveInPlace(tempPath, target, replace);
}

// The temporary marked for deletion, complete and open: put in place under
// its handle, or closed and moved in when it replaces a file (ReplaceFileA
// wants it closed) or the system cannot name an open file.
Placement PutOpenFileInPlace(FILE* file, const char* tempPath, const char* target, bool replace) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  const bool replacing = replace && SomethingAt(target);
  // On the disk before it replaces a file; then no longer deleted on close.
  if ((replacing && !FlushFileBuffers(handle)) || !SetDeletedOnClose(handle, false)) {
    KeepLastSystemError keep;
    fclose(file);  // and so deleted
    return Placement::WriteFailed;
  }
  if (!replacing) {
    if (RenameOpenFile(handle, target, replace)) {
      // Every byte went to the handle through WriteFile and was checked
      // there; closing a handle tells nothing more about them.
      fclose(file);
      return Placement::Placed;
    }
    if (!replace && IsExistsError(GetLastError())) {
      KeepLastSystemError keep;
      const bool marked = SetDeletedOnClose(handle, true);
      fclose(file);
      if (!marked) DeleteFileA(tempPath);
      return Placement::FileInPlace;
    }
    // The system cannot name the open file: moved in by name.
  }
  return CloseAndMoveInPlace(file, tempPath, target, replace, false);
}

// The file made at tempPath, opened for writing; null with it removed and
// tempPath empty.
FILE* OpenMadeFile(char* tempPath) {
  FILE* file = fopen(tempPath, "wb");
  if (file == nullptr) {
    KeepLastSystemError keep;
    DeleteFileA(tempPath);
    tempPath[0] = '\0';
  }
  return file;
}

}  // namespace

FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize) {
  if (tempSize == 0) return nullptr;
  if (!MakeFileBeside(target, tempPath, tempSize)) return nullptr;
  return OpenMadeFile(tempPath);
}

// Marked for deletion as soon as it is made: a failure that closes it, or
// the end of a process that is killed while writing it, removes it. Where
// the mark cannot be set, the temporary of OpenTemporaryBeside.
FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* vanishes) {
  *vanishes = false;
  if (tempSize == 0) return nullptr;
  HANDLE handle = OpenFileBeside(target, tempPath, tempSize);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!SetDeletedOnClose(handle, true)) {
    CloseHandle(handle);
    return OpenMadeFile(tempPath);
  }
  FILE* file = StreamOf(handle);  // closing it deletes the file
  if (file == nullptr) {
    tempPath[0] = '\0';
    return nullptr;
  }
  *vanishes = true;
  return file;
}

Placement PutFileInPlace(FILE* file, const char* tempPath, bool vanishes, const char* target, bool replace) {
  const DWORD attributes = GetFileAttributesA(target);
  // A folder of that name is never replaced: Wine's ReplaceFileA would
  // move it, with all it holds, out of the way.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fclose(file);
    if (!vanishes) DeleteFileA(tempPath);
    SetLastError(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
    return replace ? Placement::NotPlaced : Placement::FileInPlace;
  }
  if (vanishes) return PutOpenFileInPlace(file, tempPath, target, replace);
  return CloseAndMoveInPlace(file, tempPath, target, replace, replace && attributes != INVALID_FILE_ATTRIBUTES);
}


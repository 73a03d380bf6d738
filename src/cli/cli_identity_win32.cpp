// File identities on Windows: volume serial number and file index; names
// folded as the system upper-cases them.
#include <windows.h>

#include <string>
#include <vector>

#include "cli/cli_identity.h"

bool FileIdentity(const std::string& path, std::string* identity) {
  // No access asked for: only the attributes are read. Folders need the
  // backup-semantics flag to be opened at all.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return false;
  *identity = std::to_string(static_cast<unsigned long>(info.dwVolumeSerialNumber)) + ":" +
              std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  return true;
}

// Windows compares names without case.
bool FolderFoldsCase(const std::string&) { return true; }

// The name in UTF-16, upper-cased as the system upper-cases it (the
// file systems compare names so), as UTF-8.
std::string FoldedName(const std::string& name) {
  if (name.empty()) return name;
  const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return name;
  std::vector<wchar_t> wide(static_cast<size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  CharUpperBuffW(wide.data(), static_cast<DWORD>(length));
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return name;
  std::string folded(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &folded[0], bytes, nullptr, nullptr);
  return folded;
}

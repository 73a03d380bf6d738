// What the converter needs of the file system and the console, with paths
// as narrow strings in the system code page.
// Platform code: cli_files_posix.cpp or cli_files_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The separator put between a folder and a name.
extern const char kPathSeparator;
// Whether names are taken to be UTF-8 (POSIX), rather than in a code page
// whose double-byte characters may hold any byte (Windows).
extern const bool kNamesAreUtf8;

bool IsFolder(const std::string& path);
bool PathExists(const std::string& path);
// Makes the folder and any missing folders above it; true when it exists
// afterwards.
bool MakeFolders(const std::string& path);

struct FolderEntry {
  std::string name;
  bool isFolder;           // what a link leads to: a link to a folder is a folder
  bool isLink;             // a symbolic link (a junction on Windows)
  const char* notRegular;  // neither a folder nor a regular file: what it is ("a FIFO"); else null
};
// The entries of folder (without "." and ".."), sorted by name; false when
// it cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// A folder as its file system knows it, whatever the path that leads to
// it: device and inode on POSIX, volume serial and file index on Windows.
struct FolderIdentity {
  uint64_t volume;
  uint64_t index;
  bool operator<(const FolderIdentity& other) const {
    return volume != other.volume ? volume < other.volume : index < other.index;
  }
};
// false when folder cannot be looked up, or its file system gives no
// identity (the walk then enters it as it comes).
bool IdentifyFolder(const std::string& folder, FolderIdentity* identity);

// Standard input, output and error that this process was started without
// are opened on the null device, so that no file this process opens later
// (a pipe to a worker) takes their place and receives what is printed.
// False when one is missing and cannot be opened.
bool OpenMissingStandardStreams();

// Whether standard error goes to a terminal (a console window).
bool StandardErrorIsTerminal();

// Standard output for -c: whether it is a terminal (a console window),
// and switching it to binary (no translation of line ends on Windows).
bool StandardOutputIsTerminal();
void SetStandardOutputBinary();
// Standard input read as bytes (--files-from -).
void SetStandardInputBinary();
// Whether a write to standard output that has just failed (errno, or the
// system's last error on Windows, as the write left them) failed because
// its reader has closed it: a broken pipe.
bool StandardOutputWasClosed(int error);
// A write into a pipe whose reader has gone ends this process as it ends
// any program that does not choose otherwise: by SIGPIPE on POSIX, unless
// the process was started with the signal ignored or blocked (then this
// returns, and the failure is one like any other); with status 1 on
// Windows.
void EndForClosedStandardOutput();
// Writes into pipes that have lost their reader fail instead of ending
// this process (a worker that has ended), from here on.
void IgnoreBrokenPipes();
// The folder for a scratch file (TMPDIR, or the system's temporary folder).
std::string TemporaryFolder();

// For a run of many files: blocks given back are kept for the next file
// instead of going back to the system and being mapped and cleared anew.
void KeepFreedMemoryForReuse();

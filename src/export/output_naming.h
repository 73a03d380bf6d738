// Output names: a path taken apart in the system code page, the program's
// own folder, and the name a saved image gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error_report.h"
#include "base/text.h"

// Each piece of a split path: at most 259 bytes and the terminator.
constexpr int kPathPieceSize = 260;

// How a code page groups bytes into characters: length[b] is the number of
// bytes of a character whose first byte is b (1 for single bytes). With
// continuationTrail the bytes after the first must be 0x80..0xBF (UTF-8);
// otherwise any byte but NUL follows a lead byte (the double-byte code
// pages). A character never runs over the terminating NUL.
struct CodePageRule {
  uint8_t length[256];
  bool continuationTrail;
};

// Code page 932 (Shift-JIS): lead bytes 0x81..0x9F and 0xE0..0xFC.
const CodePageRule& Cp932Rule();
// UTF-8: the paths of the portable build.
const CodePageRule& Utf8Rule();
// The system's code page: the ANSI code page's lead bytes on Win32, UTF-8
// elsewhere. Platform code: system_code_page_win32.cpp or
// system_code_page_posix.cpp.
const CodePageRule& SystemCodePageRule();

// Bytes of the character that starts at text (1 at the terminator).
size_t CharacterLength(const CodePageRule& rule, const char* text);

// How a system writes paths: the code page of their bytes, and whether
// they follow Windows syntax (a backslash separates as a slash does, and a
// first character followed by a colon is a drive) or POSIX syntax (only a
// slash separates; a backslash or a colon is a byte of a name).
struct PathRule {
  const CodePageRule& codePage;
  bool windowsSyntax;
};

// The system's rule: Windows syntax in the ANSI code page on Win32, POSIX
// syntax in UTF-8 elsewhere (same platform files as SystemCodePageRule).
const PathRule& SystemPathRule();

// Splits path into drive ("C:"), folder (up to and including the last
// separator), name, and extension (from the last dot behind the folder),
// each written into a kPathPieceSize buffer and cut to 259 bytes at a
// character boundary. A second byte of a double-byte character is never
// taken for a separator or a dot. Under POSIX syntax the drive is always
// empty.
void SplitPathIn(const PathRule& rule, const char* path, char* drive, char* folder, char* name,
                 char* extension);
// SplitPathIn with the system's code page.
void SplitPath(const char* path, char* drive, char* folder, char* name, char* extension);

// Bytes of the drive and folder at the start of path, uncut: where its
// name begins.
size_t FolderPartLength(const char* path);

// Whether path ends with a separator that is a character of its own (not
// the second byte of a double-byte character).
bool EndsWithSeparatorIn(const PathRule& rule, const char* path);
bool EndsWithSeparator(const char* path);

// The full path of the running program into out (size bytes); 1, or 0 with
// out empty when the platform cannot give it. Platform code:
// program_path_win32.cpp (GetModuleFileNameA) or program_path_posix.cpp.
int GetProgramFilePath(char* out, size_t size);

// Drive and folder of the running program's file, ending with the
// separator, into out (kPathSize bytes). Empty when the platform cannot
// give the program's path.
void GetProgramFolder(char* out);

// The output path for an image: the drive and folder of out, the base name
// of sourcePath, an ending numbered by imageCount, and extension. The
// pieces are taken whole, however long.
std::string ComposeOutputPathIn(const PathRule& rule, const char* out, const char* sourcePath, const char* extension,
                                int32_t imageCount, int32_t imageIndex);
// ComposeOutputPathIn with the system's rule.
std::string ComposeOutputPath(const char* out, const char* sourcePath, const char* extension, int32_t imageCount,
                              int32_t imageIndex);

// An output path fits the program's path buffers (kPathSize bytes): a
// longer one, cut to fit, would name another file. 1, or 0 after the
// report "output path too long [path]".
int CheckOutputPath(Reporter to, const std::string& path);

// out (kPathSize bytes) is read, then overwritten with ComposeOutputPath.
// Returns 1, or 0 when the path is longer than the buffer and out holds
// it cut short: a path that names another file, not to be written to.
int MakeOutputPath(char* out, const char* sourcePath, const char* extension, int32_t imageCount,
                   int32_t imageIndex);

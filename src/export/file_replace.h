// A file is written under a temporary name beside its target and put in
// the target's place only once it is complete, so that a failed save never
// costs the file that stood there before.
// The temporary's name begins with a dot and ends in ".tmp", never in an
// image's extension, so that a file left by a killed save is not taken for
// an image. A replaced file keeps what belongs to it: its permissions
// (without the set-id and sticky bits) on POSIX; on Windows what
// ReplaceFileA keeps: attributes, security and streams (Wine 8 keeps none
// of them).
// Where the system can make a file with no name at all in the target's
// folder (Linux's O_TMPFILE), the output is written to such a file and
// linked in under the target's name once complete: a write cut short then
// leaves nothing behind, and the folder is changed once per file.
// Platform code: file_replace_posix.cpp (O_TMPFILE and linkat, mkstemps,
// rename) or file_replace_win32.cpp (CreateFileA, ReplaceFileA,
// MoveFileExA).
#pragma once

#include <cstddef>
#include <cstdio>

// Creates a new, empty file with a name of its own in the folder of target
// and opens it for binary writing. tempPath (tempSize bytes) receives its
// path. Returns null, with tempPath empty and no file made, when the file
// cannot be made (the folder is missing or not writable, the path too long).
FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize);

// Puts the closed file tempPath in the place of target, replacing a file of
// that name. Returns 1, or 0 when it cannot; tempPath is then still there.
int PutFileInPlace(const char* tempPath, const char* target);

// The file an output is written to: unnamed where the system can make one
// in the folder of target (*unnamed is then true and tempPath empty),
// otherwise the temporary of OpenTemporaryBeside. Null as there.
FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* unnamed);

// Puts an unnamed file, complete and still open, in the place of target:
// linked in under its name, or, when a file stands there, under a
// temporary name that then replaces it. Returns 1, or 0 with target as it
// was and no name left behind.
int LinkFileInPlace(FILE* file, const char* target);

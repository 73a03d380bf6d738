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
// leaves nothing behind, and the folder is changed once per file. On
// Windows the temporary is marked for deletion from the moment it is made
// until it is put in place, so that the system removes it when a failure
// closes it or the process is killed.
// Platform code: file_replace_posix.cpp (O_TMPFILE and linkat, mkstemps,
// rename and link) or file_replace_win32.cpp (CreateFileA, the handle's
// disposition and name, ReplaceFileA, MoveFileExA).
#pragma once

#include <cstddef>
#include <cstdio>

// Creates a new, empty file with a name of its own in the folder of target
// and opens it for binary writing. tempPath (tempSize bytes) receives its
// path. Returns null, with tempPath empty and no file made, when the file
// cannot be made (the folder is missing or not writable, the path too long).
FILE* OpenTemporaryBeside(const char* target, char* tempPath, size_t tempSize);

// The file an output is written to, beside target: a file with no name
// where the system makes one (tempPath empty), a temporary that goes with
// its handle (Windows), or the temporary of OpenTemporaryBeside. *vanishes
// tells whether the system removes the file when it is closed before it is
// put in place; otherwise the caller removes tempPath after a failure.
// Null as OpenTemporaryBeside, the system's reason in LastSystemError.
FILE* OpenFileFor(const char* target, char* tempPath, size_t tempSize, bool* vanishes);

enum class Placement {
  Placed,       // the file stands at target
  WriteFailed,  // its last bytes did not reach it (the close failed)
  FileInPlace,  // replacing was not allowed and a file stands at target
  NotPlaced,    // target cannot be made or replaced
};

// Closes the complete file of OpenFileFor and puts it in the place of
// target. Everything is checked before it takes that place: on every end
// but Placed the target is as it was and nothing of the file is left, with
// the system's reason in LastSystemError. Without replace a file that
// stands at target is never replaced, however late it came: the last step
// itself refuses (a link, or a rename that does not replace). A file that
// replaces one reaches the disk (fdatasync, FlushFileBuffers) before it
// takes its place, so that after a crash the target holds the old bytes or
// the new ones, whole; a new file is not waited for.
Placement PutFileInPlace(FILE* file, const char* tempPath, bool vanishes, const char* target, bool replace);

// Whether anything stands at path (a link that leads nowhere too: a link
// or a rename stops at it as at a file): where it does, a file put there
// with replace reaches the disk before it takes its place.
bool SomethingAt(const char* path);

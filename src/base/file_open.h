// Opening an input for reading only when it is a regular file. Anything
// else under its name (a FIFO, a device, a socket) is refused at once and
// never waited on: a FIFO with no writer, or a terminal, would hold the
// open or the first read for ever.
// Platform code: file_open_posix.cpp or file_open_win32.cpp.
#pragma once

#include <cstdio>

#include "base/win_types.h"

// The stream of path opened for binary reading, or null. *notRegular is
// then what path names when it is neither a regular file nor a folder
// ("a FIFO", "a device", ...), or null: the name cannot be opened, or is a
// folder, which is refused as the viewer on Windows refuses it, as a file
// that cannot be opened.
FILE* OpenRegularStream(const char* path, const char** notRegular);

#ifdef _WIN32
// What the open handle file is when it is not a file on a disk ("a
// device", "a pipe"), or null.
const char* NotRegularFile(HANDLE file);
#else
// As OpenRegularStream, the descriptor (closed on exec), or -1.
int OpenRegularFile(const char* path, const char** notRegular);
// What a file of this type (the S_IFMT bits of its mode) is when it is
// neither a regular file nor a folder ("a FIFO", "a socket", "a device"),
// or null.
const char* NotRegularFileType(unsigned type);
#endif

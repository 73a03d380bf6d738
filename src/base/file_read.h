// Reading a whole file, with the failures reported as the viewer reports
// them, to the reporter the caller hands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error_report.h"

// What is done with the bytes of a file read whole: bytes holds size bytes
// of the file and slack more; the block stays the caller's of
// ReadWholeFile. Returns 1, or 0 after the failure has been reported.
typedef int (*WholeFileUse)(void* context, uint8_t* bytes, size_t size);

// How a file is read: the room after its bytes, the largest size taken,
// and where the block comes from (given back with release).
struct WholeFileRead {
  size_t slack;
  size_t largest;
  void* (*allocate)(size_t size);
  void (*release)(void* block);
};

// Large blocks (base/large_block.h), freed with free: slack bytes, no limit
// but the size's own.
WholeFileRead LargeBlockRead(size_t slack);

// Opens path for binary reading, measures it, takes a block of its size
// plus how.slack bytes, reads the file into it and hands the bytes to use
// while the file is still open; then gives back the block and closes the
// file, in that order. Failures, each reported before anything is given back:
// the file cannot be opened (or is a folder): "open read file [path]", with
// what the name is when it is no regular file (then never waited on); it
// cannot be measured, is larger than how.largest bytes or reads short:
// ReadFailed; the block cannot be had: NoMemory. Returns what use
// returned, or 0.
int ReadWholeFile(Reporter to, const char* path, const WholeFileRead& how, WholeFileUse use, void* context);

// The report of an input that cannot be opened for reading: "open read
// file [path]", with "a FIFO, not a regular file" or the like as its
// reason (the converter prints it after the text) when notRegular says
// what the name is. Returns 0.
int ReportUnopenedInput(Reporter to, const char* path, const char* notRegular);

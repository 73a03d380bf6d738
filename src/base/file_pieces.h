// Reading a file front to back a piece at a time into a block that the
// caller keeps from one file to the next, so that no more than the block is
// ever held, whatever the file's size. A file that another program cuts
// short, extends or rewrites while it is read is refused, never read in
// part: the failures are reported as ReadWholeFile reports them, with the cause
// after them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error_report.h"

// A block kept from one read to the next (a batch reads many files into
// it), for as long as the program runs.
struct SpareBlock {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};
// Room for size bytes in spare, grown when it is too small; null after the
// out-of-memory report.
uint8_t* SpareRoom(Reporter to, SpareBlock* spare, size_t size);

// A file open for reading: its size and the time of its last change as
// they were when it was opened.
struct FilePieces {
  Reporter to;       // where the reports go
  const char* path;  // as the reports name it
  uint64_t size;
  intptr_t handle;      // the descriptor, or the HANDLE
  uint64_t changed[2];  // when it was last changed, the system's way
};
typedef int (*FilePiecesUse)(void* context, FilePieces* file);

// Opens path for reading (a folder is refused as a file that cannot be
// opened), takes its size and hands it to use; then closes it. Failures,
// each reported before anything is given back: "open read file [path]" when
// it cannot be opened; ReadFailed when it cannot be measured or is larger
// than largest bytes. Returns what use returned, or 0.
int ReadFileInPieces(Reporter to, const char* path, uint64_t largest, FilePiecesUse use, void* context);

// The size bytes of the file at offset, into to; offset + size is at most
// the size taken at the open. 1, or 0 after the report "read file [path]
// (cause)": the system's reason, or "the file changed while it was read"
// when the file ends before them.
int ReadFilePiece(FilePieces* file, uint64_t offset, uint8_t* to, size_t size);

// Once all that is needed has been read: 1 when the file still has the
// size and the time of last change it had at the open, else 0 after the
// report "read file [path] (the file changed while it was read)".
int CheckFileUnchanged(FilePieces* file);

// The report of a file that changed, for both systems.
void ReportFileChanged(const FilePieces* file);

// The bytes of a file read so far that a reader may still need, in a block
// of room bytes: [block, end) holds the file's bytes up to offset next.
struct PieceInput {
  FilePieces* file;
  // Called, when set, before each read with the offset read from.
  void (*beforeRead)(void* context, uint64_t offset);
  void* beforeReadContext;
  uint8_t* block;
  size_t room;
  const uint8_t* end;
  uint64_t next;
};
// Whether the block holds the file's last byte.
bool PieceInputEnds(const PieceInput& in);
// The bytes from *keep on move to the block's front (*keep with them), and
// the file's next bytes follow them, as many as fit. false after the
// report.
bool ReadMorePieces(PieceInput* in, const uint8_t** keep);
// *position on the file's byte at offset at, read from there when the block
// does not hold it. false after the report.
bool SeekPieceInput(PieceInput* in, uint64_t at, const uint8_t** position);
// The file's offset of the held byte at.
uint64_t PieceInputOffset(const PieceInput& in, const uint8_t* at);

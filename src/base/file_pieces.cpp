// What the piece readers of both systems share: the block that the pieces
// are read into, and the report of a file that changed.
#include "base/file_pieces.h"

#include <cstdlib>
#include <cstring>

#include "base/error_report.h"

// A block that is big enough comes back as it is, old bytes included. Growing frees it first and
// copies nothing, so earlier pointers into it are dead.
uint8_t* SpareRoom(Reporter to, SpareBlock* spare, size_t size) {
  if (spare->size < size || spare->bytes == nullptr) {
    free(spare->bytes);
    // Zeroed before malloc, so that after a failure the block counts as empty and a later call
    // tries again.
    spare->size = 0;
    spare->bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (spare->bytes == nullptr) {
      ReportStatus(to, NoMemory);
      return nullptr;
    }
    spare->size = size;
  }
  return spare->bytes;
}

void ReportFileChanged(const FilePieces* file) {
  ReportError(file->to, ReadFailed, "read file [%s] (the file changed while it was read)", file->path);
}

bool PieceInputEnds(const PieceInput& in) { return in.next == in.file->size; }

bool ReadMorePieces(PieceInput* in, const uint8_t** keep) {
  const size_t kept = static_cast<size_t>(in->end - *keep);
  memmove(in->block, *keep, kept);
  *keep = in->block;
  in->end = in->block + kept;
  const uint64_t left = in->file->size - in->next;
  // With room 100 and 30 bytes kept, 500 bytes left give a read of 70, and 50 left give 50. When
  // the kept bytes fill the block, nothing is read and the call still succeeds.
  const size_t size = left < in->room - kept ? static_cast<size_t>(left) : in->room - kept;
  if (in->beforeRead != nullptr) in->beforeRead(in->beforeReadContext, in->next);
  if (!ReadFilePiece(in->file, in->next, in->block + kept, size)) return false;
  in->next += size;
  in->end += size;
  return true;
}

bool SeekPieceInput(PieceInput* in, uint64_t at, const uint8_t** position) {
  // With next at 1000 and 300 bytes held, heldAt is 700, so offset 750 is found at block + 50.
  const uint64_t heldAt = in->next - static_cast<uint64_t>(in->end - in->block);
  if (at >= heldAt && at < in->next) {
    *position = in->block + (at - heldAt);
    return true;
  }
  // The held bytes are dropped. at must not lie past the file's size, or the subtraction in
  // ReadMorePieces wraps.
  in->next = at;
  *position = in->end = in->block;
  return ReadMorePieces(in, position);
}

uint64_t PieceInputOffset(const PieceInput& in, const uint8_t* at) {
  return in.next - static_cast<uint64_t>(in.end - at);
}

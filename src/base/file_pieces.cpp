// What the piece readers of both systems share: the block that the pieces
// are read into, and the report of a file that changed.
#include "base/file_pieces.h"

#include <cstdlib>

#include "base/error_report.h"

uint8_t* SpareRoom(Reporter to, SpareBlock* spare, size_t size) {
  if (spare->size < size || spare->bytes == nullptr) {
    free(spare->bytes);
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

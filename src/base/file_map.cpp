// What the mapping routines of both systems share: the block kept for files
// that are read rather than mapped.
#include "base/file_map.h"

#include <cstdlib>

#include "base/error_report.h"

uint8_t* SpareRoom(HWND window, SpareBlock* spare, size_t size) {
  if (spare->size < size || spare->bytes == nullptr) {
    free(spare->bytes);
    spare->size = 0;
    spare->bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (spare->bytes == nullptr) {
      ShowError(window, NoMemory, nullptr);
      return nullptr;
    }
    spare->size = size;
  }
  return spare->bytes;
}

// The drawing surface as plain memory, for the native build and the
// converter: pixels holds the rows exactly as header describes them.
#include <cstdlib>
#include <cstring>

#include "base/large_block.h"
#include "image/image_record.h"

namespace {
// Stand-ins for the memory context and the object it held before.
char memoryContextToken;
char previousObjectToken;
}  // namespace

const char* MakeSurface(HWND, ImageRecord* record, const uint8_t* rows) {
  record->memoryDc = reinterpret_cast<HDC>(&memoryContextToken);
  size_t size = record->header.biSizeImage;
  // A size of 0 still asks for one byte, so a null result can only mean failure.
  uint8_t* storage = static_cast<uint8_t*>(AllocateLargeBlock(size ? size : 1));
  if (storage == nullptr) {
    record->memoryDc = nullptr;
    return kSurfaceStorageFailed;
  }
  // bitmap and pixels name the same block, so ReleaseSurface frees it through bitmap and merely
  // clears pixels.
  record->bitmap = reinterpret_cast<HBITMAP>(storage);
  record->pixels = storage;
  if (rows != nullptr) memcpy(storage, rows, size);
  // Never dereferenced here; being non-null tells ReleaseSurface that a surface is held.
  record->previousBitmap = &previousObjectToken;
  return nullptr;
}

HPALETTE BuildPalette(ImageRecord* record) {
  // Goes by record->depth, so ZBmake2 sets the depth before this call.
  const int n = MarkPaletteEntries(record);
  if (n == 0) return nullptr;
  // LOGPALETTE already contains one entry, so 16 colours need room for only 15 more.
  LOGPALETTE* palette = static_cast<LOGPALETTE*>(
      malloc(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<size_t>(n - 1)));
  if (palette != nullptr) {
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(n);
    for (int i = 0; i < n; i++) {
      palette->palPalEntry[i].peRed = record->colors[i].rgbRed;
      palette->palPalEntry[i].peGreen = record->colors[i].rgbGreen;
      palette->palPalEntry[i].peBlue = record->colors[i].rgbBlue;
      palette->palPalEntry[i].peFlags = PC_RESERVED;
    }
  }
  // The old palette goes even when the allocation failed, leaving record->palette null rather than
  // stale.
  if (record->palette != nullptr) free(record->palette);
  record->palette = reinterpret_cast<HPALETTE>(palette);
  return record->palette;
}

int ReleaseSurface(HWND, ImageRecord* record) {
  // Depth 0 means nothing to release, so callers must clear depth only after this call, as ZBmake2
  // does.
  if (record->depth == 0) return 1;
  if (record->palette != nullptr) {
    free(record->palette);
    record->palette = nullptr;
  }
  if (record->previousBitmap != nullptr) {
    free(record->bitmap);
    record->bitmap = nullptr;
    record->previousBitmap = nullptr;
    record->pixels = nullptr;
  }
  record->memoryDc = nullptr;
  return 1;
}

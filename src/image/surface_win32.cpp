// The drawing surface with GDI: a DIB section selected into a memory
// context, and the logical palette of 4- and 8-bit images.
#include <windows.h>

#include <cstring>

#include "image/image_record.h"

const char* MakeSurface(HWND window, ImageRecord* record, const uint8_t* rows) {
  HDC screen = GetDC(window);
  // Stored at once: the record owns the context from here on.
  record->memoryDc = CreateCompatibleDC(screen);
  ReleaseDC(window, screen);
  if (record->memoryDc == nullptr) return kSurfaceContextFailed;

  // header and colors together are the info block: the 40-byte header
  // followed by the colour table, or by the three masks for BI_BITFIELDS.
  void* storage = nullptr;
  record->bitmap = CreateDIBSection(record->memoryDc, reinterpret_cast<const BITMAPINFO*>(&record->header),
                                    DIB_RGB_COLORS, &storage, nullptr, 0);
  if (record->bitmap == nullptr) {
    DeleteDC(record->memoryDc);
    record->memoryDc = nullptr;
    record->pixels = nullptr;
    return kSurfaceStorageFailed;
  }
  record->pixels = static_cast<uint8_t*>(storage);
  if (rows != nullptr) memcpy(record->pixels, rows, record->header.biSizeImage);
  record->previousBitmap = SelectObject(record->memoryDc, record->bitmap);
  return nullptr;
}

HPALETTE BuildPalette(ImageRecord* record) {
  const int n = MarkPaletteEntries(record);
  if (n == 0) return nullptr;

  // A LOGPALETTE with room for 256 entries.
  union {
    LOGPALETTE logical;
    BYTE room[sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY)];
  } block;
  block.logical.palVersion = 0x300;
  block.logical.palNumEntries = static_cast<WORD>(n);
  for (int i = 0; i < n; i++) {
    PALETTEENTRY& entry = block.logical.palPalEntry[i];
    entry.peRed = record->colors[i].rgbRed;
    entry.peGreen = record->colors[i].rgbGreen;
    entry.peBlue = record->colors[i].rgbBlue;
    entry.peFlags = PC_RESERVED;
  }

  // The surface takes as many entries as its own table holds.
  if (record->memoryDc != nullptr) SetDIBColorTable(record->memoryDc, 0, 256, record->colors);

  if (record->palette != nullptr) {
    DeleteObject(record->palette);
    record->palette = nullptr;
  }
  record->palette = CreatePalette(&block.logical);
  return record->palette;
}

int ReleaseSurface(HWND, ImageRecord* record) {
  if (record->depth == 0) return 1;
  if (record->palette != nullptr) {
    DeleteObject(record->palette);
    record->palette = nullptr;
  }
  if (record->previousBitmap != nullptr) {
    // Putting the old object back hands out the surface, which is deleted.
    HGDIOBJ surface = SelectObject(record->memoryDc, record->previousBitmap);
    DeleteObject(surface != nullptr ? surface : record->bitmap);
    record->bitmap = nullptr;
    record->previousBitmap = nullptr;
  } else if (record->bitmap != nullptr) {
    // A surface that never got selected is still ours to free.
    DeleteObject(record->bitmap);
    record->bitmap = nullptr;
  }
  record->pixels = nullptr;  // the storage went with the surface
  if (record->memoryDc != nullptr) {
    DeleteDC(record->memoryDc);
    record->memoryDc = nullptr;
  }
  return 1;
}

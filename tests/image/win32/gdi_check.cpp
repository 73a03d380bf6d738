/*
 * Gives the Win32 tests two colour lists made by separate roads, one drawn by GDI and one worked
 * out from the raw rows without it, in the same order and layout so that the vectors compare
 * directly.
 */
#include "gdi_check.h"

HWND MakeOwnerWindow() {
  return CreateWindowA("STATIC", "owner", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, GetModuleHandleA(nullptr),
                       nullptr);
}

std::vector<uint32_t> ReadSurfaceColors(HDC dc, int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<uint32_t> colors;
  if (target == nullptr) return colors;
  HDC targetDc = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(targetDc, target);
  BitBlt(targetDc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  // GDI may batch drawing calls, so the copy is flushed before the bits are read through the
  // pointer.
  GdiFlush();
  const uint32_t* p = static_cast<const uint32_t*>(bits);
  colors.assign(p, p + static_cast<size_t>(width) * height);
  // The fourth byte of a BI_RGB pixel carries no colour, so it is cleared before comparing.
  for (uint32_t& c : colors) c &= 0x00FFFFFF;
  SelectObject(targetDc, previous);
  DeleteDC(targetDc);
  DeleteObject(target);
  return colors;
}

std::vector<uint32_t> ExpectedColors(const uint8_t* rows, int width, int height, int bitCount, bool bottomUp,
                                     const RGBQUAD* table) {
  const size_t rowSize = BmpRowSize(width, static_cast<uint16_t>(bitCount));
  std::vector<uint32_t> colors;
  for (int y = 0; y < height; y++) {
    // With height 3 and bottomUp, y = 0 takes stored row 2.
    const uint8_t* row = rows + rowSize * static_cast<size_t>(bottomUp ? height - 1 - y : y);
    for (int x = 0; x < width; x++) {
      uint8_t b = 0, g = 0, r = 0;
      if (bitCount == 4 || bitCount == 8) {
        // At 4 bits the left pixel is the high half: a first byte 0x5A gives index 5 for x = 0 and
        // 10 for x = 1.
        int index = bitCount == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
        b = table[index].rgbBlue;
        g = table[index].rgbGreen;
        r = table[index].rgbRed;
      } else {
        const uint8_t* p = row + static_cast<size_t>(x) * (bitCount / 8);
        b = p[0];
        g = p[1];
        r = p[2];
      }
      colors.push_back(static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b);
    }
  }
  return colors;
}

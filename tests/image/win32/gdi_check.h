// Helpers for the Win32 image tests: an owner window, and what a surface
// really shows, read back through GDI.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "image/image_record.h"
#include "support/bmp_builder.h"

// A hidden top-level window to own the boxes and lend its screen context.
HWND MakeOwnerWindow();

// The colours of every pixel of the surface selected into dc (width x
// height), top row first, as 0x00RRGGBB: the surface is copied with BitBlt
// into a 32-bit surface of our own.
std::vector<uint32_t> ReadSurfaceColors(HDC dc, int width, int height);

// The colours that the pixel rows of a 4-, 8-, 24- or 32-bit image should
// show, top row first, as 0x00RRGGBB. rows are in storage order: the
// bottom row first when bottomUp, else the top row first.
std::vector<uint32_t> ExpectedColors(const uint8_t* rows, int width, int height, int bitCount, bool bottomUp,
                                     const RGBQUAD* table);

// True when GDI still knows the object.
inline bool Alive(HGDIOBJ object) { return object != nullptr && GetObjectType(object) != 0; }

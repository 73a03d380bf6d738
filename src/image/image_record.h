// The one record describing the image on show, and the routines that own
// its drawing surface.
#pragma once

#include <cstddef>

#include "base/error_report.h"
#include "base/text.h"
#include "base/win_types.h"

struct ImageRecord {
  int32_t depth;      // bits per pixel; 0: no image loaded
  int32_t direction;  // +1: bottom row first in storage, -1: top row first
  int32_t width;
  int32_t height;     // as the image states it, never negated
  HDC memoryDc;
  HBITMAP bitmap;
  HGDIOBJ previousBitmap;
  HPALETTE palette;   // depths 4 and 8 only
  char sourcePath[kPathSize];
  int32_t imageCount;
  int32_t imageIndex;
  BITMAPINFOHEADER header;  // header + colors form one BMP info block
  RGBQUAD colors[256];      // colour table, or the three bit-field masks
  uint8_t* pixels;          // storage of the surface; belongs to bitmap
};

static_assert(offsetof(ImageRecord, colors) == offsetof(ImageRecord, header) + sizeof(BITMAPINFOHEADER),
              "colors must follow header directly");

// Reads the decoded BMP image (imageLength bytes at image) into record and
// makes its surface, on the screen of to.window. Returns 1, or 0 after its
// own report (the viewer's "Error!" box).
int ZBmake2(Reporter to, ImageRecord* record, const uint8_t* image, size_t imageLength, int topDown);

// What ZBmake2 does before it makes the surface, for programs that need
// the image's header and rows but no surface (the converter): checks the
// image (imageLength bytes at image) as ZBmake2 does and fills record's
// width, height, header and colors as ZBmake2 does, for its direction
// (set by the caller); depth, the surface and the palette are not touched.
// Returns null, or the text that ZBmake2 would report (nothing is shown).
// pixels tells where the pixel block lies in image: rows as they stand
// (header.biSizeImage bytes at data), or run-length data up to dataEnd.
struct ImagePixels {
  size_t offset;  // of data in image
  const uint8_t* data;
  const uint8_t* dataEnd;
  bool runLength;
};
const char* ReadImageIntoRecord(ImageRecord* record, const uint8_t* image, size_t imageLength, ImagePixels* pixels);
// Its refusal texts, for callers and tests, in the order of its checks.
extern const char kNotSupportFile[];          // not "BM", or shorter than that
extern const char kHeaderOutsideImage[];      // the image ends inside the header's fields
extern const char kHeaderError[];             // a 12-byte core header
extern const char kNotSupportType[];          // a bit count other than 2, 4, 8, 16, 24, 32
extern const char kNotSupportCompression[];   // a run-length mark on a depth it is not made for
extern const char kImageSizeError[];          // width or height below 1
extern const char kImageTooLarge[];           // rows of 4 GiB or more
extern const char kColorTableOutsideImage[];  // the image ends inside the colour table
extern const char kBitMasksOutsideImage[];    // the image ends inside the bit-field masks
// The last of its checks, the only ones a longer image could still pass
// once all before them have passed: the rows of an uncompressed or
// bit-field image end past imageLength; the run-length data starts past it,
// or is too short for the image's size. What it reads of the image it has
// read by then: the same call for a longer imageLength reads no more of it.
extern const char kPixelRowsOutsideImage[];

// The most bytes of rows that dataBytes of run-length data may describe:
// an image claiming more is refused ("Run-length data too short").
uint64_t RunLengthRowsBound(uint64_t dataBytes);
extern const char kPixelOffsetOutsideImage[];
extern const char kRunLengthDataTooShort[];

// The same for a reader that keeps only the first bytes of the image and
// its colour table, the image being imageLength bytes (or, before its end,
// the bytes decoded so far): head holds its first kImageHeadBytes bytes, or
// as many as imageLength, and table the bytes where PlaceImageHead puts
// the colour table, as many of them as imageLength reaches; with table
// null, only the checks are made (the record and pixels untouched). pixels
// gets the offset and the kind of the rows, not where they lie (data and
// dataEnd are null). Each of the checks passes for a longer imageLength
// once it has passed.
constexpr size_t kImageFieldsEnd = 34;   // the header's fields
constexpr size_t kImageHeadBytes = 66;   // and the bit-field masks
const char* ReadImageHeadIntoRecord(ImageRecord* record, const uint8_t* head, const uint8_t* table,
                                    uint64_t imageLength, ImagePixels* pixels);
// Where the checks read the image, found from its first kImageFieldsEnd
// bytes: the colour table (4 bytes an entry) and the end of all they read.
struct ImageHeadPlace {
  uint64_t tableAt;
  uint64_t tableBytes;
  uint64_t end;  // at least kImageHeadBytes
};
ImageHeadPlace PlaceImageHead(const uint8_t* fields);

// The run-length data of pixels decoded into rows: header.biSizeImage
// bytes, the rows the surface would hold.
void DecodeRunLengthRows(const ImageRecord* record, const ImagePixels& pixels, uint8_t* rows);

// MakeSurface, the part of ZBmake2 that needs the drawing services, up to
// the selection of the surface: the memory context and the surface for the
// info block now in record, with the header.biSizeImage bytes at rows
// copied into it; with rows null the storage is left for the caller to
// fill (run-length data is decoded into it). window lends its screen.
// Returns null, or the text ZBmake2 reports, with memoryDc and bitmap null.
// ZBmake2 then sets depth and builds the palette.
// Platform code: surface_win32.cpp (GDI) or surface_memory.cpp (plain
// memory laid out as header describes; pixels is the storage).
const char* MakeSurface(HWND window, ImageRecord* record, const uint8_t* rows);
// Its reports, for both platforms: no memory context; no storage for the
// surface.
extern const char kSurfaceContextFailed[];
extern const char kSurfaceStorageFailed[];
// BuildPalette makes the logical palette of a 4- or 8-bit record (null for
// other depths) of the entries MarkPaletteEntries marks.
HPALETTE BuildPalette(ImageRecord* record);
// The entries of record's colour table that the palette of its depth
// holds, 16 for 4 bits and 256 for 8, marked as the palette's (rgbReserved
// 1). Returns how many: 0 for a depth that has no palette, nothing marked.
int MarkPaletteEntries(ImageRecord* record);
int ReleaseSurface(HWND window, ImageRecord* record);


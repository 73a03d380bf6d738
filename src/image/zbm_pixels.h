/* One ZBM file in memory to one image, for programs outside the viewer:
 * the desktop loaders (gdk-pixbuf, Qt) and anything else that wants pixels.
 * The file goes through the same checks, the same bounded decoder and the
 * same ZBmake2 as in the viewer, with a record of its own per call and the
 * plain-memory surface. Plain C, so that a C loader can call it.
 *
 * Nothing here keeps state between calls or shares any: calls may run on
 * several threads at once. Each refusal's text is written into the caller's
 * buffer, worded as the viewer's message box would word it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of ZbmReadImage. */
enum {
  ZBM_READ_OK = 1,
  ZBM_READ_REFUSED = 0,     /* the file is not a ZBM image this program takes */
  ZBM_READ_NO_MEMORY = -1,  /* a buffer of the size the file needs was not had */
};

typedef struct ZbmImage {
  int32_t width;             /* pixels, at least 1 */
  int32_t height;            /* rows, at least 1 */
  int32_t depth;             /* bits per pixel: 2, 4, 8, 16, 24 or 32 */
  int32_t topDown;           /* 1: the first row at pixels is the top row of the picture */
  uint32_t compression;      /* 0 (BI_RGB) or 3 (BI_BITFIELDS) */
  uint32_t colorCount;       /* entries of colors that describe the image (0, 16 or 256) */
  size_t rowBytes;           /* bytes from one row to the next, a multiple of 4 */
  const uint8_t* pixels;     /* height rows of rowBytes bytes */
  /* Blue, green, red, fourth byte of each colour entry; with bit fields the
   * red, green and blue masks (32-bit little-endian) in the first 12 bytes. */
  uint8_t colors[256][4];
  void* record;              /* the image record that owns pixels */
} ZbmImage;

/* Reads the ZBM file bytes [bytes, bytes + size). ZBM_READ_OK: out holds
 * the image until ZbmFreeImage. Otherwise out holds nothing (ZbmFreeImage
 * on it is harmless) and message (messageSize bytes, may be 0) holds the
 * refusal, cut to fit and always terminated. bytes is only read. */
int ZbmReadImage(const uint8_t* bytes, size_t size, ZbmImage* out, char* message, size_t messageSize);

/* Gives back what ZbmReadImage took for image and empties it. */
void ZbmFreeImage(ZbmImage* image);

/* Row `row` of the picture, counted from the top, as width pixels of red,
 * green and blue bytes (3 x width bytes at rgb), with the colours that the
 * BMP writer gives the same image: the colour table for 2, 4 and 8 bits,
 * 16-bit pixels as the writer turns them into 24-bit ones (5-5-5, 5-6-5 or
 * by their masks), 32-bit pixels by their masks when they are not the
 * plain order, the fourth byte ignored. Returns 1, or 0 for a row outside
 * the image. */
int ZbmImageRgbRow(const ZbmImage* image, int32_t row, uint8_t* rgb);

/* 1 when the bytes start with the ZBM signature (size 6 or more). */
int ZbmHasSignature(const uint8_t* bytes, size_t size);

#ifdef __cplusplus
}
#endif

/* A ZBM file read as its bytes come, its picture given a row at a time,
 * for hosts that push a file in pieces (the desktop loaders) and must not
 * hold it whole: the compressed bytes are never gathered, the decoded
 * image is never kept, only the last bytes of it that the stream can reach
 * back to, one stored row and one row of colours. The file goes through
 * the same checks as ZbmReadImage, and is refused with the same texts;
 * its rows have the colours ZbmImageRgbRow gives them. One exception: a
 * file whose rows start inside its header and colour table, more than
 * 16 MB before their end, is refused for want of memory (ZbmReadImage
 * would hold it whole).
 *
 * Plain C, using the ZBM_READ_* results of zbm_pixels.h. A reader
 * shares nothing with another: readers may run on several threads at
 * once, each on its own. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "image/zbm_pixels.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZbmImageInfo {
  int32_t width, height, depth; /* as ZbmImage */
  int32_t topDown;              /* 1: rows come top row first */
  uint32_t compression, colorCount;
  uint8_t colors[256][4];
} ZbmImageInfo;

typedef struct ZbmRowSink {
  void* context;
  /* The image's header is known and has passed every check that can be
     made before its rows. 1: go on, rows wanted; 0: stop quietly (only
     the size was wanted); -1: refuse (the host's limit): the sink has
     written its message with ZbmRowReaderSetMessage. */
  int (*info)(void* context, const ZbmImageInfo* info);
  /* Row y of the picture (0: the top row), width x 3 bytes of red, green
     and blue with the colours the BMP writer gives, in the file's order.
     1: go on; 0: stop quietly. */
  int (*row)(void* context, int32_t y, const uint8_t* rgb);
} ZbmRowSink;

typedef struct ZbmRowReader ZbmRowReader; /* a few KB; rows allocated only
                                             after info returned 1 */
/* null when its few KB could not be had. */
ZbmRowReader* ZbmRowReaderNew(const ZbmRowSink* sink);
/* The next size bytes of the file. ZBM_READ_OK while all holds (also once
   stopped: later bytes are ignored, as are the bytes after the stream's
   end); ZBM_READ_REFUSED or ZBM_READ_NO_MEMORY with the message, worded
   as the viewer words it. Once refused, every later call gives the same
   result and message. */
int ZbmRowReaderFeed(ZbmRowReader* r, const uint8_t* bytes, size_t size, char* message, size_t messageSize);
/* The file has ended: the last checks (the stream's end, the rows).
   ZBM_READ_OK once every row has been given (or the sink stopped). */
int ZbmRowReaderFinish(ZbmRowReader* r, char* message, size_t messageSize);
void ZbmRowReaderFree(ZbmRowReader* r);

/* For the sink's info, when it refuses: the text the reader gives back as
   its refusal (cut to fit the caller's buffer). */
void ZbmRowReaderSetMessage(ZbmRowReader* r, const char* text);
/* 1 once the sink's info has been called (the size is known). */
int ZbmRowReaderHasInfo(const ZbmRowReader* r);

/* One stored row of the image (as an uncompressed BMP file holds it, of
   the depth and layout info describes) to width x 3 bytes of red, green
   and blue, as ZbmImageRgbRow gives them. */
void ZbmStoredRowToRgb(const ZbmImageInfo* info, const uint8_t* stored, uint8_t* rgb);

/* Box-filter scaling of rows as they come, for a loader asked for a
   smaller picture: each pixel of the smaller one is the mean of the
   source pixels whose box it is (source column x goes to x * dstWidth /
   srcWidth, rows alike). Needs dstWidth <= srcWidth and dstHeight <=
   srcHeight. Keeps accumulators of dstWidth x 3 only. The rows come
   top row first, or bottom row first with bottomUp; every source row
   once. */
typedef struct ZbmRowScaler ZbmRowScaler;
typedef int (*ZbmScaledRow)(void* context, int32_t y, const uint8_t* rgb);
/* null for sizes it cannot take or when its memory could not be had. */
ZbmRowScaler* ZbmRowScalerNew(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                              int bottomUp);
/* Source row y (0: the top row), srcWidth x 3 bytes. When it completes a
   row of the smaller picture, done is called with that row's y (0: the
   top row) and its dstWidth x 3 bytes. Returns what done returned, or 1;
   0 for a row out of order. */
int ZbmRowScalerPut(ZbmRowScaler* s, int32_t y, const uint8_t* rgb, ZbmScaledRow done, void* context);
void ZbmRowScalerFree(ZbmRowScaler* s);

#ifdef __cplusplus
}
#endif

/* The page's entry into the core, as its worker calls it (web_picture.cpp
 * says what each call does). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hands a picture read from bytes, or a refusal, to a C caller behind an opaque handle. Ask
   WebPictureResult first, since pixels and BMP bytes come only from a successful read. Of the
   calls that take a handle, only WebPictureFree accepts null, and it ends the life of each pointer
   the handle gave. */
typedef struct WebPicture WebPicture;

WebPicture* WebPictureRead(const uint8_t* bytes, size_t size);
WebPicture* WebPictureUnopened(const char* name);
int WebPictureResult(const WebPicture* picture);
const char* WebPictureMessage(const WebPicture* picture);
int32_t WebPictureWidth(const WebPicture* picture);
int32_t WebPictureHeight(const WebPicture* picture);
int32_t WebPictureDepth(const WebPicture* picture);
const uint8_t* WebPictureRgba(WebPicture* picture);
/* Each call replaces the earlier file, so a pointer from WebPictureBmp is good only until the next
   WebPictureMakeBmp or WebPictureDropBmp. */
int WebPictureMakeBmp(WebPicture* picture, const char* path);
const uint8_t* WebPictureBmp(const WebPicture* picture);
size_t WebPictureBmpSize(const WebPicture* picture);
void WebPictureDropBmp(WebPicture* picture);
const char* WebNoMemoryText(void);
void WebPictureFree(WebPicture* picture);

#ifdef __cplusplus
}
#endif

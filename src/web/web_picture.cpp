// The page's entry into the core (zbm_core.js, run by the page's worker):
// one ZBM file in memory through ZbmReadImage, its picture as RGBA rows for
// a canvas, and the file the viewer's save writes of it, by the BMP writer.
// The page keeps a picture while it is on show, so that a save later writes
// what is seen. Every refusal's text is the core's, in UTF-8. Built
// natively too, for the benchmark that sets the page's read beside the
// native one (bench/web_bench.py).
#include "web/web_picture.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_report.h"
#include "base/file_read.h"
#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_pixels.h"

namespace {

constexpr size_t kMessageBytes = 1024;

}  // namespace

struct WebPicture {
  int result;               // ZBM_READ_OK, ZBM_READ_REFUSED or ZBM_READ_NO_MEMORY
  ZbmImage image;           // the picture, while result is ZBM_READ_OK
  uint8_t* rgba;            // width x height x 4 bytes, top row first, once asked for
  std::vector<uint8_t> bmp; // the saved file, once WebPictureMakeBmp made it
  char message[kMessageBytes];
};

namespace {

void PutMessage(WebPicture* picture, const char* text) {
  strncpy(picture->message, text, kMessageBytes - 1);
  picture->message[kMessageBytes - 1] = '\0';
}

// The picture's rows as red, green, blue and an opaque fourth byte. false
// when the block cannot be had (or not counted in this memory's sizes),
// and nothing is kept.
bool FillRgba(WebPicture* picture) {
  const ZbmImage& image = picture->image;
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  if (pixels > SIZE_MAX / 4) return false;
  picture->rgba = static_cast<uint8_t*>(malloc(static_cast<size_t>(pixels * 4)));
  if (picture->rgba == nullptr) return false;
  const size_t width = static_cast<size_t>(image.width);
  uint8_t* rgb = static_cast<uint8_t*>(malloc(width * 3));
  if (rgb == nullptr) {
    free(picture->rgba);
    picture->rgba = nullptr;
    return false;
  }
  uint8_t* out = picture->rgba;
  for (int32_t y = 0; y < image.height; y++) {
    ZbmImageRgbRow(&image, y, rgb);
    // A word per pixel, red in its lowest byte: the bytes red, green,
    // blue and 0xFF in memory (WebAssembly is little-endian).
    for (size_t x = 0; x < width; x++, out += 4) {
      const uint32_t pixel = static_cast<uint32_t>(rgb[3 * x]) | static_cast<uint32_t>(rgb[3 * x + 1]) << 8 |
                             static_cast<uint32_t>(rgb[3 * x + 2]) << 16 | 0xFF000000u;
      memcpy(out, &pixel, 4);
    }
  }
  free(rgb);
  return true;
}

}  // namespace

extern "C" {

// The file bytes [bytes, bytes + size) read into a picture of its own;
// null only when not even the picture's few bytes could be had. Its result
// says whether it holds an image; a refusal's text is its message.
EMSCRIPTEN_KEEPALIVE WebPicture* WebPictureRead(const uint8_t* bytes, size_t size) {
  WebPicture* picture = new (std::nothrow) WebPicture();
  if (picture == nullptr) return nullptr;
  picture->result = ZbmReadImage(bytes, size, &picture->image, picture->message, kMessageBytes);
  return picture;
}

// The picture of a file the page could not read (gone, or a folder): the
// refusal the viewer makes of a file it cannot open.
EMSCRIPTEN_KEEPALIVE WebPicture* WebPictureUnopened(const char* name) {
  WebPicture* picture = new (std::nothrow) WebPicture();
  if (picture == nullptr) return nullptr;
  picture->result = ZBM_READ_REFUSED;
  MessageReport report = {picture->message, kMessageBytes, 0, 0};
  ReportUnopenedInput(MessageReporter(&report), name, nullptr);
  return picture;
}

EMSCRIPTEN_KEEPALIVE int WebPictureResult(const WebPicture* picture) { return picture->result; }
EMSCRIPTEN_KEEPALIVE const char* WebPictureMessage(const WebPicture* picture) { return picture->message; }
EMSCRIPTEN_KEEPALIVE int32_t WebPictureWidth(const WebPicture* picture) { return picture->image.width; }
EMSCRIPTEN_KEEPALIVE int32_t WebPictureHeight(const WebPicture* picture) { return picture->image.height; }
EMSCRIPTEN_KEEPALIVE int32_t WebPictureDepth(const WebPicture* picture) { return picture->image.depth; }
// The rows for a canvas, made on the first call (a conversion to BMP needs
// none); null, with the core's text for want of memory as the message,
// when their block could not be had.
EMSCRIPTEN_KEEPALIVE const uint8_t* WebPictureRgba(WebPicture* picture) {
  if (picture->result != ZBM_READ_OK) return nullptr;
  if (picture->rgba == nullptr && !FillRgba(picture)) PutMessage(picture, kNoMemoryText);
  return picture->rgba;
}

// The BMP file of the picture, as the viewer's save writes it (16-bit
// images as 24-bit ones), into the picture: 1, or 0 with the writer's
// report (naming the file as path) as the message.
EMSCRIPTEN_KEEPALIVE int WebPictureMakeBmp(WebPicture* picture, const char* path) {
  if (picture->result != ZBM_READ_OK) return 0;
  MessageReport report = {picture->message, kMessageBytes, 0, 0};
  picture->message[0] = '\0';
  picture->bmp.clear();
  int made;
  try {
    made = MakeBmpBytes(MessageReporter(&report), path, static_cast<ImageRecord*>(picture->image.record),
                        &picture->bmp);
  } catch (const std::bad_alloc&) {
    made = 0;
  }
  if (made != 1) {
    std::vector<uint8_t>().swap(picture->bmp);
    if (picture->message[0] == '\0') PutMessage(picture, kNoMemoryText);
    return 0;
  }
  return 1;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* WebPictureBmp(const WebPicture* picture) { return picture->bmp.data(); }
EMSCRIPTEN_KEEPALIVE size_t WebPictureBmpSize(const WebPicture* picture) { return picture->bmp.size(); }
// Once the page has copied the file out.
EMSCRIPTEN_KEEPALIVE void WebPictureDropBmp(WebPicture* picture) { std::vector<uint8_t>().swap(picture->bmp); }

// The text of a refusal for want of memory, for the page to show when the
// core could not even answer.
EMSCRIPTEN_KEEPALIVE const char* WebNoMemoryText() { return kNoMemoryText; }

EMSCRIPTEN_KEEPALIVE void WebPictureFree(WebPicture* picture) {
  if (picture == nullptr) return;
  ZbmFreeImage(&picture->image);
  free(picture->rgba);
  delete picture;
}

}  // extern "C"

// The gdk-pixbuf loader module for ZBM images (libpixbufloader-zbm.so): a
// thin shell over the core's row reader. The bytes are read as they come,
// never gathered: once the image's header is known the size callback is
// asked and the pixbuf (RGB without alpha, cleared) is prepared at the
// size it answers, or not at all when it answers 0 x 0 (only the size was
// wanted); then the rows go into it as they are decoded, scaled down into
// a smaller pixbuf when a smaller size was asked for, with an update for
// each row filled. The colours are the BMP writer's. Each call works on
// its own context only, so the module is marked thread-safe.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdio>
#include <cstring>

#include "image/zbm_row_reader.h"

namespace {

struct ZbmLoad {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  ZbmRowReader* reader;
  GdkPixbuf* pixbuf;
  ZbmRowScaler* scaler;  // when the pixbuf is smaller than the image
  bool noMemory;         // the pixbuf could not be had
};

// The pixbuf's row y, filled.
int PutRow(void* context, int32_t y, const uint8_t* rgb) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  const int width = gdk_pixbuf_get_width(load->pixbuf);
  guchar* row = gdk_pixbuf_get_pixels(load->pixbuf) + static_cast<gsize>(y) * gdk_pixbuf_get_rowstride(load->pixbuf);
  memcpy(row, rgb, 3 * static_cast<size_t>(width));
  if (load->updatedFunc != nullptr) load->updatedFunc(load->pixbuf, 0, y, width, 1, load->userData);
  return 1;
}

int OnRow(void* context, int32_t y, const uint8_t* rgb) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  if (load->scaler != nullptr) return ZbmRowScalerPut(load->scaler, y, rgb, PutRow, load);
  return PutRow(load, y, rgb);
}

// A refusal for want of memory, with the loader's own text.
int RefuseSize(ZbmLoad* load, int width, int height) {
  char text[120];
  snprintf(text, sizeof text, "Not enough memory for a ZBM image of %d x %d pixels", width, height);
  ZbmRowReaderSetMessage(load->reader, text);
  load->noMemory = true;
  return -1;
}

// The header is known: the size asked for, the pixbuf made and prepared.
int OnInfo(void* context, const ZbmImageInfo* info) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  gint width = info->width, height = info->height;
  if (load->sizeFunc != nullptr) {
    load->sizeFunc(&width, &height, load->userData);
    // The caller asked for no pixels, only the size.
    if (width == 0 || height == 0) return 0;
  }
  // A larger size is left to the host, which scales what it gets.
  if (width < 1 || width > info->width) width = info->width;
  if (height < 1 || height > info->height) height = info->height;

  // The pixbuf's bytes, as gdk_pixbuf_new counts them, must be countable.
  const guint64 rowstride = (static_cast<guint64>(width) * 3 + 3) / 4 * 4;
  if (rowstride > G_MAXINT || rowstride * static_cast<guint64>(height) > G_MAXSIZE)
    return RefuseSize(load, info->width, info->height);
  load->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (load->pixbuf == nullptr) return RefuseSize(load, info->width, info->height);
  if (width != info->width || height != info->height) {
    load->scaler = ZbmRowScalerNew(info->width, info->height, width, height, !info->topDown);
    if (load->scaler == nullptr) return RefuseSize(load, info->width, info->height);
  }
  gdk_pixbuf_fill(load->pixbuf, 0);
  if (load->preparedFunc != nullptr) load->preparedFunc(load->pixbuf, nullptr, load->userData);
  return 1;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  ZbmLoad* load = g_new0(ZbmLoad, 1);
  load->sizeFunc = sizeFunc;
  load->preparedFunc = preparedFunc;
  load->updatedFunc = updatedFunc;
  load->userData = userData;
  const ZbmRowSink sink = {load, OnInfo, OnRow};
  load->reader = ZbmRowReaderNew(&sink);
  if (load->reader == nullptr) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Not enough memory to read a ZBM image");
    g_free(load);
    return nullptr;
  }
  return load;
}

// A result of the reader other than ZBM_READ_OK as the error.
gboolean Refused(ZbmLoad* load, int result, const char* message, GError** error) {
  const bool memory = result == ZBM_READ_NO_MEMORY || load->noMemory;
  g_set_error_literal(error, GDK_PIXBUF_ERROR,
                      memory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message);
  return FALSE;
}

gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError** error) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  char message[1200];
  const int result = ZbmRowReaderFeed(load->reader, buffer, size, message, sizeof message);
  return result == ZBM_READ_OK ? TRUE : Refused(load, result, message, error);
}

gboolean StopLoad(gpointer context, GError** error) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  char message[1200];
  const int result = ZbmRowReaderFinish(load->reader, message, sizeof message);
  const gboolean ok = result == ZBM_READ_OK ? TRUE : Refused(load, result, message, error);
  ZbmRowReaderFree(load->reader);
  ZbmRowScalerFree(load->scaler);
  if (load->pixbuf != nullptr) g_object_unref(load->pixbuf);
  g_free(load);
  return ok;
}

// The signature 61 6D 70 5F 01 00: the mask's 'z' asks for a zero byte,
// which a C string cannot carry in its prefix.
GdkPixbufModulePattern signature[] = {
    {const_cast<char*>("amp_\x01 "), const_cast<char*>("     z"), 100},
    {nullptr, nullptr, 0},
};
const gchar* mimeTypes[] = {"image/x-zbm", nullptr};
const gchar* extensions[] = {"zbm", nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->load_increment = LoadIncrement;
  module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  info->name = const_cast<gchar*>("zbm");
  info->signature = signature;
  info->description = const_cast<gchar*>("ZBM image");
  info->mime_types = const_cast<gchar**>(mimeTypes);
  info->extensions = const_cast<gchar**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("Other");
}

}  // extern "C"

// The gdk-pixbuf loader module for ZBM images (libpixbufloader-zbm.so): a
// thin shell over the core's reading entry. The bytes are gathered as they
// come and read whole when the last of them is in; the pixbuf is RGB
// without alpha, with the colours of the BMP writer. Each call works on its
// own context only, so the module is marked thread-safe.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "image/zbm_image_read.h"

namespace {

struct ZbmLoad {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  GByteArray* bytes;
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
  ZbmLoad* load = g_new0(ZbmLoad, 1);
  load->sizeFunc = sizeFunc;
  load->preparedFunc = preparedFunc;
  load->updatedFunc = updatedFunc;
  load->userData = userData;
  load->bytes = g_byte_array_new();
  return load;
}

gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError**) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  g_byte_array_append(load->bytes, buffer, size);
  return TRUE;
}

// The image into a new pixbuf handed to the loader's callbacks.
gboolean Deliver(ZbmLoad* load, const ZbmImage* image, GError** error) {
  if (load->sizeFunc != nullptr) {
    gint width = image->width, height = image->height;
    load->sizeFunc(&width, &height, load->userData);
    // The caller asked for no pixels, only the size.
    if (width == 0 || height == 0) return TRUE;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image->width, image->height);
  if (pixbuf == nullptr) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Not enough memory for a ZBM image of %d x %d pixels", image->width, image->height);
    return FALSE;
  }
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const gsize stride = static_cast<gsize>(gdk_pixbuf_get_rowstride(pixbuf));
  for (int32_t y = 0; y < image->height; y++) ZbmImageRgbRow(image, y, pixels + static_cast<gsize>(y) * stride);
  if (load->preparedFunc != nullptr) load->preparedFunc(pixbuf, nullptr, load->userData);
  if (load->updatedFunc != nullptr) load->updatedFunc(pixbuf, 0, 0, image->width, image->height, load->userData);
  g_object_unref(pixbuf);
  return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  ZbmImage image;
  char message[1200];
  int result = ZbmReadImage(load->bytes->data, load->bytes->len, &image, message, sizeof message);
  gboolean ok;
  if (result == ZBM_READ_OK) {
    ok = Deliver(load, &image, error);
  } else {
    g_set_error_literal(error, GDK_PIXBUF_ERROR,
                        result == ZBM_READ_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                     : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        message);
    ok = FALSE;
  }
  ZbmFreeImage(&image);
  g_byte_array_unref(load->bytes);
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

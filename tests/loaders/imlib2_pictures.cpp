#include "imlib2_pictures.h"

#include <Imlib2.h>

namespace {

struct Watch {
  Imlib2Load* load;
  int calls;
  int stopAfter;
} watch;

int OnProgress(Imlib_Image, char, int, int y, int, int height) {
  watch.load->progress.push_back({y, height});
  return ++watch.calls == watch.stopAfter ? 0 : 1;
}

}  // namespace

Imlib2Load LoadWithImlib2(const std::string& path, bool progress, int stopAfter) {
  Imlib2Load load;
  watch = {&load, 0, stopAfter};
  imlib_set_cache_size(0);
  imlib_context_set_progress_function(progress ? OnProgress : nullptr);
  imlib_context_set_progress_granularity(0);
  Imlib_Image image = imlib_load_image_with_errno_return(path.c_str(), &load.error);
  imlib_context_set_progress_function(nullptr);
  if (image == nullptr) {
    if (load.error == 0) load.error = IMLIB_ERR_INTERNAL;
    return load;
  }
  imlib_context_set_image(image);
  const int width = load.width = imlib_image_get_width(), height = load.height = imlib_image_get_height();
  // Without a progress function only the header has been read: the pixels
  // come now, and a file refused in its rows has none.
  const uint32_t* data = imlib_image_get_data_for_reading_only();
  if (data == nullptr) {
    load.error = IMLIB_ERR_BAD_IMAGE;
  } else {
    load.picture.width = width;
    load.picture.height = height;
    for (int i = 0; i < width * height; i++) {
      const uint32_t argb = data[i];
      load.picture.rgb.push_back(static_cast<uint8_t>(argb >> 16));
      load.picture.rgb.push_back(static_cast<uint8_t>(argb >> 8));
      load.picture.rgb.push_back(static_cast<uint8_t>(argb));
      if (argb >> 24 != 0xFF) load.opaque = false;
    }
  }
  imlib_free_image_and_decache();
  return load;
}

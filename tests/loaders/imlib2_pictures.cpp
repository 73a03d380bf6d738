/*
 * Loads one file through imlib2's global context and gathers size, pixels, opacity and progress
 * reports into an Imlib2Load. The progress callback finds the current result through the static
 * watch, so loads must not overlap.
 */
#include "imlib2_pictures.h"

// Without Xlib's header, whose macros (None, Bool) clash with other headers.
#define X_DISPLAY_MISSING
#include <Imlib2.h>

namespace {

struct Watch {
  Imlib2Load* load;
  int calls;
  int stopAfter;
} watch;

int OnProgress(Imlib_Image, char, int, int y, int, int height) {
  watch.load->progress.push_back({y, height});
  // Counted before comparing: with stopAfter 3 the third area is still recorded, then 0 stops the
  // load; stopAfter 0 never matches.
  return ++watch.calls == watch.stopAfter ? 0 : 1;
}

}  // namespace

Imlib2Load LoadWithImlib2(const std::string& path, Imlib2Way way, int stopAfter) {
  Imlib2Load load;
  watch = {&load, 0, stopAfter};
  // With no cache, loading the same path again decodes the file again.
  imlib_set_cache_size(0);
  imlib_context_set_progress_function(way == Imlib2Way::WithProgress ? OnProgress : nullptr);
  imlib_context_set_progress_granularity(0);
  Imlib_Image image = way == Imlib2Way::HeaderFirst ? imlib_load_image(path.c_str())
                                                    : imlib_load_image_with_errno_return(path.c_str(), &load.error);
  imlib_context_set_progress_function(nullptr);
  if (image == nullptr) {
    // imlib_load_image returns no code, so its refusal would otherwise look like success.
    if (load.error == 0) load.error = IMLIB_ERR_BAD_IMAGE;
    return load;
  }
  imlib_context_set_image(image);
  load.width = imlib_image_get_width();
  load.height = imlib_image_get_height();
  // After HeaderFirst this call is what decodes the pixels, and it gives null if that fails.
  const uint32_t* data = imlib_image_get_data_for_reading_only();
  load.pixels = data != nullptr;
  if (data != nullptr) {
    // Read after the pixels came: a size that differs is a fault to see.
    RgbPicture& p = load.picture;
    p.width = imlib_image_get_width();
    p.height = imlib_image_get_height();
    for (int i = 0; i < p.width * p.height; i++) {
      const uint32_t argb = data[i];
      p.rgb.push_back(static_cast<uint8_t>(argb >> 16));
      p.rgb.push_back(static_cast<uint8_t>(argb >> 8));
      p.rgb.push_back(static_cast<uint8_t>(argb));
      if (argb >> 24 != 0xFF) load.opaque = false;
    }
  }
  imlib_free_image_and_decache();
  return load;
}

// A file through imlib2's own loading call, as imlib2 programs load it,
// with the loader that IMLIB2_LOADER_PATH names.
#pragma once

#include <string>
#include <vector>

#include "loader_fixtures.h"

struct Imlib2Rows {
  int y, height;
};

struct Imlib2Load {
  int error = 0;        // imlib_load_image_with_errno_return's, or the pixels' load's
  int width = 0, height = 0;  // the image's, once imlib_load_image_with_errno_return has it
  RgbPicture picture;   // when error is 0
  bool opaque = true;   // every pixel's alpha 255
  std::vector<Imlib2Rows> progress;  // the areas the progress function was told of
};

// The pixels at once, with a progress function as programs that show an
// image while it loads have it (stopAfter: the function asks to stop after
// that many calls; 0: never), or, with progress false, the header first
// and the pixels when asked for, as programs without one load them.
Imlib2Load LoadWithImlib2(const std::string& path, bool progress, int stopAfter = 0);

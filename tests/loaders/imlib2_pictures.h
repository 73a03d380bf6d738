// A file through imlib2's own loading calls, as imlib2 programs load it,
// with the loader that IMLIB2_LOADER_PATH names.
#pragma once

#include <string>
#include <vector>

#include "loader_fixtures.h"

enum class Imlib2Way {
  Immediate,     // imlib_load_image_with_errno_return: the pixels at once (feh)
  HeaderFirst,   // imlib_load_image: the header, the pixels once asked for
  WithProgress,  // the pixels at once, rows told to a progress function
};

struct Imlib2Rows {
  int y, height;
};

struct Imlib2Load {
  int error = 0;              // of imlib_load_image_with_errno_return; -4 (bad image) when
                              // imlib_load_image gave no image
  int width = 0, height = 0;  // the image's once loaded, before its pixels are asked for
  bool pixels = false;        // the pixels were had
  RgbPicture picture;         // and what they show
  bool opaque = true;         // every pixel's alpha 255
  std::vector<Imlib2Rows> progress;  // the areas the progress function was told of
};

// stopAfter: the progress function asks to stop after that many calls (0: never).
Imlib2Load LoadWithImlib2(const std::string& path, Imlib2Way way, int stopAfter = 0);

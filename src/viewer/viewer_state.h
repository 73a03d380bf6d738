// The viewer's own process-wide state: the image on show and the two
// display options. The window procedure (src/app) and the viewer's routines
// work on them; the layers below take the record they work on as an
// argument and know nothing of these.
#pragma once

#include <cstdint>

#include "image/image_record.h"

enum ScaleMode : int32_t {
  ShrinkToFit = 0,
  AlwaysFit = 1,
  NoScaling = 2,
};

// Kept in memory only: every start begins from the defaults.
struct ViewSettings {
  int32_t followImage;  // 1: the client area follows each image's size
  int32_t scaleMode;    // a ScaleMode
};

extern ViewSettings Settings;

// The one record of the image on show. Zeroed when the window is created,
// its surface released when the window is destroyed.
extern ImageRecord CurrentImage;

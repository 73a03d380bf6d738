// Loading one ZBM file into the image record.
#pragma once

#include "image/image_record.h"

// Reads the file at path whole, checks it, decodes its stream and hands the
// image to ZBmake2. Returns 1 when record now holds the image (sourcePath =
// path, imageCount = imageIndex = 1), 0 after the failure has been shown.
// imageNumber is not used: a ZBM file holds one image.
int LoadZbm(HWND window, ImageRecord* record, const char* path, int imageNumber);

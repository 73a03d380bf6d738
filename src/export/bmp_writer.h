// Writes the image of an ImageRecord to a BMP file: uncompressed and
// bottom-up, at the image's own depth; 16-bit images become 24-bit.
#pragma once

#include "image/image_record.h"

// 1 when the whole file was written and stands at path; 0 otherwise. With
// no image (depth 0) it returns 0 at once, shows nothing and makes no file;
// every other 0 has been shown through ShowError. The file is written
// beside path under a name of its own and takes the place of path only once
// it is complete and closed: a failure leaves what stood at path as it was.
// A bit-field image with the standard masks (0x00FF0000, 0x0000FF00,
// 0x000000FF), or with three masks of 0 (no fields: the default layout), is
// marked BI_RGB in the record from then on; 32-bit images with other masks
// are converted pixel by pixel and the record keeps them. A 16-bit image
// with three masks of 0 is converted as 5-5-5.
int WriteBmp(HWND window, const char* path, ImageRecord* record);

// The 16-bit image of record as a 24-bit file; same contract. Returns 0 at
// once, showing nothing, when depth is not 16. The record is not changed.
int WriteBmp16As24(HWND window, const char* path, ImageRecord* record);

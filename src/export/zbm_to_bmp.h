// A ZBM file straight to a BMP file, for the converter: the viewer's checks
// (the header, the bounded decoder, the image checks) with the viewer's
// reports, and the file that WriteBmp writes for the image the viewer would
// show, without a surface in between. The input is mapped, not read into a
// buffer, and the rows of the file are written from the decoded image where
// they need no conversion.
#pragma once

#include "base/file_map.h"
#include "base/win_types.h"

// 1 when the BMP file of the ZBM file at inputPath stands at outputPath;
// 0 after the same report as LoadZbm followed by WriteBmp would have shown
// (and then nothing at outputPath has changed). spare is the block used
// when a file cannot be mapped, kept for the next call.
int ConvertZbmToBmp(HWND window, const char* inputPath, const char* outputPath, SpareBlock* spare);

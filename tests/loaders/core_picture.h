// What a loader must give of a ZBM file: the core's whole read of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader_fixtures.h"

// The picture of ZbmReadImage and ZbmImageRgbRow, top row first; empty
// (0 x 0) when the core refuses the file, with the core's message in
// *refusal when it is given (left empty when the file is read).
RgbPicture CorePicture(const std::vector<uint8_t>& zbm, std::string* refusal = nullptr);

// ZBM files of BMP images made in code, encoded with the project's own
// encoder, for tests on both presets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bmp_builder.h"

// The ZBM file that EncodeZbm makes of the BMP image bmp.
std::vector<uint8_t> ZbmOf(const std::vector<uint8_t>& bmp);
// The ZBM file of MakeBmp(bmpSpec).
std::vector<uint8_t> ZbmOf(const BmpSpec& bmpSpec);

// Writes ZbmOf(bmp) to path and returns path. A failure is a test failure.
std::string WriteZbmFile(const std::string& path, const std::vector<uint8_t>& bmp);

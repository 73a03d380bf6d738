// The PNG encoder and decoder under the converter: libspng (with zlib) in
// the native build, png_codec_spng.cpp; the Windows Imaging Component in
// the Win32 build, png_codec_win32.cpp. They only carry pixels: which
// colour type, rows and palette go in, and what the delivered pixels mean,
// are decided by png_rows.h and png_to_bmp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png/png_rows.h"
#include "png/png_to_bmp.h"

// The zlib level of the native encoder, and its filter choice: see
// png_codec_spng.cpp (the Windows Imaging Component has no such setting).
extern const int kPngCompressionLevel;

// The whole PNG file of record in the given layout (from ChoosePngLayout)
// into *png. Empty text on success, else why the encoder failed.
std::string EncodePngImage(const ImageRecord& record, const PngLayout& layout, std::vector<uint8_t>* png);

// Decodes the PNG file of size bytes at data, whose header has passed
// ReadPngHeader and CheckPngClaim, into *pixels as *decoded describes
// them, and its palette (indexed images) into palette, *paletteSize
// entries. An interlaced image comes out whole; of an animated one, the
// default image. Empty text on success, else why the file was refused.
std::string DecodePngImage(const uint8_t* data, size_t size, DecodedPng* decoded, std::vector<uint8_t>* pixels,
                           PngColor* palette, uint16_t* paletteSize);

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

// A PNG file encoded a row at a time, top row first, its bytes handed to a
// sink as the encoder makes them: nothing of the image is held but the
// rows the filters compare. The sink reports its own failures; once it has
// said false the encoder stops, and what it returns then says nothing new.
struct PngSink {
  bool (*put)(void* context, const uint8_t* bytes, size_t size);
  void* context;
};
struct PngEncoder;
// The order of the colour bytes in the RGB rows this codec takes.
extern const PngChannelOrder kPngEncoderOrder;
// Begins the file of layout (from ChoosePngLayout) with its palette
// (layout.paletteSize entries; null for RGB). Empty text and *encoder on
// success (FreePngEncoder releases it, on every end), else why not.
std::string StartPngEncoder(const PngLayout& layout, const PngColor* palette, PngSink sink, PngEncoder** encoder);
// The next row, layout.rowBytes bytes.
std::string EncodePngRow(PngEncoder* encoder, const uint8_t* row);
// After the last row: the rest of the file.
std::string FinishPngEncoder(PngEncoder* encoder);
void FreePngEncoder(PngEncoder* encoder);

// Decodes the PNG file of size bytes at data, whose header has passed
// ReadPngHeader and CheckPngClaim, into *pixels as *decoded describes
// them, and its palette (indexed images) into palette, *paletteSize
// entries. An interlaced image comes out whole; of an animated one, the
// default image. Empty text on success, else why the file was refused.
std::string DecodePngImage(const uint8_t* data, size_t size, DecodedPng* decoded, std::vector<uint8_t>* pixels,
                           PngColor* palette, uint16_t* paletteSize);

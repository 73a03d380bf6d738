// How a PNG image becomes a BMP image that the viewer and the ZBM encoder
// take: the size a PNG file may claim before anything is allocated for it,
// and the BMP made from the pixels that a decoder delivers. Pure functions,
// shared by the libspng and the Windows Imaging Component readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png/png_rows.h"

// The largest pixel buffer a PNG may make a reader allocate: the rows as
// the decoder delivers them, and the BMP made from them, each.
constexpr uint64_t kPngLargestImageBytes = 512ull << 20;

// The header fields of a PNG file, from its first chunk.
struct PngHeader {
  uint32_t width;
  uint32_t height;
  uint8_t bitDepth;
  uint8_t colorType;  // a PngColorType
  uint8_t interlace;
};

// Reads the signature and the IHDR chunk at the start of the file (the
// place PNG fixes for them). Returns an empty text, or why the file is not
// a PNG file this reader takes: a wrong signature, no IHDR first, a zero
// size, a bit depth that does not go with the colour type. The chunk's
// CRC is left to the decoder.
std::string ReadPngHeader(const uint8_t* data, size_t size, PngHeader* header);

// Whether a file of fileSize bytes can hold the image its header claims:
// the rows inflate to at least height x (1 + row bytes), and deflate never
// gives more than 1032 bytes for one, so a claim beyond that is a broken
// or hostile file and refused before any buffer is made for it; so is an
// image whose pixels or BMP would exceed kPngLargestImageBytes. Empty text
// when it can, or the reason.
std::string CheckPngClaim(const PngHeader& header, uint64_t fileSize);

// The pixels as a decoder delivers them: top row first, stride bytes
// apart, each sample of bitsPerSample bits (1, 2, 4, 8 or 16; packed from
// the top bit for fewer than 8, as PNG packs them).
enum class PngPixelKind { Indexed, Grey, GreyAlpha, Rgb, Rgba };

struct DecodedPng {
  uint32_t width;
  uint32_t height;
  PngPixelKind kind;
  uint8_t bitsPerSample;
  bool littleEndian16;  // 16-bit samples low byte first
  bool blueFirst;       // colour samples blue, green, red (and alpha)
  size_t stride;
};

// Bytes of one delivered row.
size_t DecodedPngRowBytes(const DecodedPng& png);

// The BMP image of the decoded pixels, bottom-up and uncompressed:
// indexed pixels of 1, 2 and 4 bits as a 4-bit image and of 8 bits as an
// 8-bit one, with the palette (paletteSize entries, the rest of the table
// black); grey as an 8-bit image with a grey ramp; grey with alpha and RGBA
// as 32-bit BI_RGB with the alpha in the fourth byte; RGB as 24-bit.
// Samples of fewer than 8 bits are scaled to 8 (grey 1 becomes 255 at 1
// bit, 85 at 2 bits), 16-bit samples keep their high byte.
std::vector<uint8_t> MakeBmpFromPng(const DecodedPng& png, const uint8_t* pixels, const PngColor* palette,
                                    uint16_t paletteSize);

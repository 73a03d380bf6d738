// A PNG file's header read and its claim checked against its size, and the
// pixels a decoder delivers made into a BMP image.
#include "png/png_to_bmp.h"

#include <cstring>

#include "base/win_types.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Each byte is widened to unsigned before its shift: a byte of 0x80 or more, promoted to int and
// shifted by 24, would reach the sign bit. PNG stores its numbers high byte first.
uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// The argument's type picks the overload: this one takes the raw header byte, the other a
// PngPixelKind. An unknown colour type gives 0, but DepthFits has refused it by the time
// ReadPngHeader succeeds.
unsigned ChannelsOf(uint8_t colorType) {
  switch (colorType) {
    case PngGrey: return 1;
    case PngRgb: return 3;
    case PngIndexed: return 1;
    case PngGreyAlpha: return 2;
    case PngRgba: return 4;
  }
  return 0;
}

// Colour types that PNG does not define, such as 1 and 5, match no case and are refused here
// together with the wrong depths.
bool DepthFits(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case PngGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngIndexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PngRgb:
    case PngGreyAlpha:
    case PngRgba: return depth == 8 || depth == 16;
  }
  return false;
}

unsigned ChannelsOf(PngPixelKind kind) {
  switch (kind) {
    case PngPixelKind::Indexed:
    case PngPixelKind::Grey: return 1;
    case PngPixelKind::GreyAlpha: return 2;
    case PngPixelKind::Rgb: return 3;
    case PngPixelKind::Rgba: return 4;
  }
  return 1;
}

// Indexed samples of 1 and 2 bits widen to 4, as their indices fit a table of 16. Grey takes 8
// bits at every sample depth because To8 brings it there, and grey with alpha takes 32 because the
// alpha needs a byte of its own.
int BmpDepthOf(const DecodedPng& png) {
  switch (png.kind) {
    case PngPixelKind::Indexed: return png.bitsPerSample <= 4 ? 4 : 8;
    case PngPixelKind::Grey: return 8;
    case PngPixelKind::Rgb: return 24;
    case PngPixelKind::GreyAlpha:
    case PngPixelKind::Rgba: return 32;
  }
  return 0;
}

// BMP rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, 16 bytes.
uint64_t BmpRowBytes(uint64_t width, int depth) { return (width * static_cast<uint64_t>(depth) + 31) / 32 * 4; }

// Sample i of a row, as stored.
inline unsigned SampleAt(const uint8_t* row, size_t i, unsigned bits, bool little16) {
  switch (bits) {
    case 8: return row[i];
    case 16: return little16 ? row[2 * i] | row[2 * i + 1] << 8 : row[2 * i] << 8 | row[2 * i + 1];
    default: {
      // Sample widths of 1, 2 and 4 divide 8, so no sample crosses a byte. Sample 5 at 2 bits
      // starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, masked with 3.
      const size_t bit = i * bits;
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
  }
}

// A sample scaled to 8 bits as PNG defines it: low depths by repeating
// the bits (the exact value x 255 / (2^bits - 1)), 16 bits by the high byte.
inline uint8_t To8(unsigned value, unsigned bits) {
  switch (bits) {
    case 1: return static_cast<uint8_t>(value * 0xFF);
    case 2: return static_cast<uint8_t>(value * 0x55);
    case 4: return static_cast<uint8_t>(value * 0x11);
    case 16: return static_cast<uint8_t>(value >> 8);
    default: return static_cast<uint8_t>(value);
  }
}

}  // namespace

// The fields are filled before they are checked, so header may hold refused values and counts only
// when the returned text is empty.
std::string ReadPngHeader(const uint8_t* data, size_t size, PngHeader* header) {
  if (size < sizeof kPngSignature || memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
    return "no PNG signature";
  // Signature, then length, type, 13 bytes of IHDR, CRC.
  if (size < 8 + 8 + 13 + 4) return "file ends inside the header";
  // The chunk's length stands at byte 8, its type at 12 and its data at 16; with the CRC the
  // header ends at byte 33, the least size accepted above.
  if (ReadBe32(data + 8) != 13 || memcmp(data + 12, "IHDR", 4) != 0) return "no header chunk first";
  const uint8_t* h = data + 16;
  header->width = ReadBe32(h);
  header->height = ReadBe32(h + 4);
  header->bitDepth = h[8];
  header->colorType = h[9];
  header->interlace = h[12];
  if (header->width == 0 || header->height == 0) return "image of zero size";
  if (header->width > 0x7FFFFFFFu || header->height > 0x7FFFFFFFu) return "image size out of range";
  if (!DepthFits(header->colorType, header->bitDepth)) return "bad colour type and bit depth";
  if (h[10] != 0 || h[11] != 0 || header->interlace > 1) return "unknown compression, filter or interlace method";
  return "";
}

// Expects a header that ReadPngHeader accepted. The interlace field plays no part: rows are
// counted as those of a plain image.
std::string CheckPngClaim(const PngHeader& header, uint64_t fileSize) {
  const uint64_t bits = static_cast<uint64_t>(ChannelsOf(header.colorType)) * header.bitDepth;
  const uint64_t rowBytes = (header.width * bits + 7) / 8;
  const uint64_t inflated = header.height * (1 + rowBytes);  // below 2^31 x 2^33: no overflow
  char text[160];
  // The added 1032 leaves one byte's worth of slack: a file of 100 bytes may claim up to 104232
  // inflated bytes.
  if (inflated > 1032 * fileSize + 1032) {
    snprintf(text, sizeof text, "%u x %u pixels claimed by a file of %llu bytes", static_cast<unsigned>(header.width),
             static_cast<unsigned>(header.height), static_cast<unsigned long long>(fileSize));
    return text;
  }
  // The widest delivery is 8 bytes a pixel, the widest BMP 4.
  const uint64_t pixels = static_cast<uint64_t>(header.width) * header.height;
  // An image exactly at the limit passes: at 4 bytes a pixel, 16384 x 8192 makes 512 MiB. With
  // 16-bit RGBA the delivered rows reach the limit first, at half as many pixels.
  if (header.height * rowBytes > kPngLargestImageBytes || pixels * 4 > kPngLargestImageBytes ||
      header.height * BmpRowBytes(header.width, 32) > kPngLargestImageBytes) {
    snprintf(text, sizeof text, "image of %u x %u pixels is larger than %llu MiB",
             static_cast<unsigned>(header.width), static_cast<unsigned>(header.height),
             static_cast<unsigned long long>(kPngLargestImageBytes >> 20));
    return text;
  }
  return "";
}

// This is the row's content rounded up to whole bytes; the stride between rows is a separate field
// and may be larger.
size_t DecodedPngRowBytes(const DecodedPng& png) {
  return (static_cast<size_t>(png.width) * ChannelsOf(png.kind) * png.bitsPerSample + 7) / 8;
}

// The pixels must hold height rows, stride bytes apart. The palette is read for indexed images
// only. The file's size fields are 32 bits wide, so the image has to stay within a limit such as
// CheckPngClaim sets.
std::vector<uint8_t> MakeBmpFromPng(const DecodedPng& png, const uint8_t* pixels, const PngColor* palette,
                                    uint16_t paletteSize) {
  const int depth = BmpDepthOf(png);
  const uint32_t colorCount = depth == 4 ? 16 : depth == 8 ? 256 : 0;
  const uint64_t rowBytes = BmpRowBytes(png.width, depth);
  const uint64_t imageBytes = rowBytes * png.height;
  // Gives 118 for a 4-bit image, 1078 for an 8-bit one and 54 where there is no colour table.
  const uint32_t pixelOffset = 14 + 40 + 4 * colorCount;
  // The zero fill is relied on below: for row padding, header fields not written, table entries
  // past the palette, and the 4-bit pixels, which are OR-ed in.
  std::vector<uint8_t> bmp(pixelOffset + static_cast<size_t>(imageBytes), 0);

  uint8_t* b = bmp.data();
  b[0] = 'B';
  b[1] = 'M';
  WriteLe32(b + 2, static_cast<uint32_t>(bmp.size()));
  WriteLe32(b + 10, pixelOffset);
  WriteLe32(b + 14, 40);
  WriteLe32(b + 18, png.width);
  // A positive height marks the rows as stored bottom-up, which the row loop must match.
  WriteLe32(b + 22, png.height);
  WriteLe16(b + 26, 1);
  WriteLe16(b + 28, static_cast<uint16_t>(depth));
  WriteLe32(b + 30, BI_RGB);
  WriteLe32(b + 34, static_cast<uint32_t>(imageBytes));
  WriteLe32(b + 46, colorCount);
  WriteLe32(b + 50, colorCount);

  uint8_t* table = b + 54;
  if (png.kind == PngPixelKind::Indexed) {
    // Both bounds matter: a palette longer than the table is cut, and a shorter one leaves the
    // rest black. The fourth byte of an entry stays zero.
    for (uint32_t i = 0; i < paletteSize && i < colorCount; i++) {
      table[4 * i] = palette[i].blue;
      table[4 * i + 1] = palette[i].green;
      table[4 * i + 2] = palette[i].red;
    }
  } else if (png.kind == PngPixelKind::Grey) {
    // Entry i is grey level i, so the scaled samples can serve directly as indices.
    for (uint32_t i = 0; i < 256; i++) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
  }

  const unsigned bits = png.bitsPerSample;
  const bool little = png.littleEndian16;
  // Where red and blue stand among a pixel's colour samples.
  const size_t red = png.blueFirst ? 2 : 0, blue = png.blueFirst ? 0 : 2;
  for (uint32_t y = 0; y < png.height; y++) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * png.stride;
    // With 3 rows, delivered row 0 goes to stored row 2 and row 2 to stored row 0.
    uint8_t* out = b + pixelOffset + static_cast<size_t>(png.height - 1 - y) * rowBytes;  // bottom row first
    switch (png.kind) {
      case PngPixelKind::Indexed:
        if (depth == 8) {
          // Indices are never passed through To8: scaling one would point it at another palette
          // entry.
          for (uint32_t x = 0; x < png.width; x++) out[x] = static_cast<uint8_t>(SampleAt(in, x, bits, little));
        } else {
          // Even pixels take the high half of a byte and odd ones the low half: indices 3 and 1
          // make 0x31.
          for (uint32_t x = 0; x < png.width; x++)
            out[x / 2] |= static_cast<uint8_t>(SampleAt(in, x, bits, little) << (x % 2 ? 0 : 4));
        }
        break;
      case PngPixelKind::Grey:
        for (uint32_t x = 0; x < png.width; x++) out[x] = To8(SampleAt(in, x, bits, little), bits);
        break;
      case PngPixelKind::GreyAlpha:
        for (uint32_t x = 0; x < png.width; x++) {
          uint8_t grey = To8(SampleAt(in, 2 * static_cast<size_t>(x), bits, little), bits);
          out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = grey;
          out[4 * x + 3] = To8(SampleAt(in, 2 * static_cast<size_t>(x) + 1, bits, little), bits);
        }
        break;
      case PngPixelKind::Rgb:
      case PngPixelKind::Rgba: {
        // The samples in and the bytes out stand in the same places.
        const size_t channels = png.kind == PngPixelKind::Rgba ? 4 : 3;
        for (uint32_t x = 0; x < png.width; x++) {
          const size_t s = channels * x;
          // BMP wants blue first. For input with red first, blue is 2 and red 0, so the outer
          // samples swap; for blue-first input each sample keeps its place.
          out[s] = To8(SampleAt(in, s + blue, bits, little), bits);
          out[s + 1] = To8(SampleAt(in, s + 1, bits, little), bits);
          out[s + 2] = To8(SampleAt(in, s + red, bits, little), bits);
          // Alpha is carried over as it is, without being multiplied into the colours.
          if (channels == 4) out[s + 3] = To8(SampleAt(in, s + 3, bits, little), bits);
        }
        break;
      }
    }
  }
  return bmp;
}

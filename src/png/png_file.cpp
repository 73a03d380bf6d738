// PNG files in and out of the converter: an image record encoded and written
// whole; a PNG file's bytes checked and decoded into a BMP image.
#include "png/png_file.h"

#include <new>
#include <string>

#include "export/output_file.h"
#include "base/error_report.h"
#include "png/png_codec.h"
#include "png/png_rows.h"
#include "png/png_to_bmp.h"

namespace {

int ReportPngFailure(Reporter to, int code, const char* what, const char* path, const std::string& why) {
  if (why.empty())
    ReportError(to, code, "%s [%s]", what, path);
  else
    ReportError(to, code, "%s [%s] (%s)", what, path, why.c_str());
  return 0;
}

}  // namespace

int MakePngBytes(Reporter to, const char* path, const ImageRecord* record, std::vector<uint8_t>* png) {
  PngLayout layout;
  if (!ChoosePngLayout(*record, &layout))
    return ReportPngFailure(to, WriteFailed, "encode PNG file", path, "no image this writer can describe");
  try {
    std::string why = EncodePngImage(*record, layout, png);
    if (!why.empty()) return ReportPngFailure(to, WriteFailed, "encode PNG file", path, why);
  } catch (const std::bad_alloc&) {
    ReportStatus(to, NoMemory);
    return 0;
  }
  return 1;
}

int WritePng(Reporter to, const char* path, const ImageRecord* record) {
  if (record->depth == 0) return 0;
  std::vector<uint8_t> png;
  if (!MakePngBytes(to, path, record, &png)) return 0;
  return WriteWholeFile(to, path, png.data(), png.size());
}

int MakeBmpFromPng(Reporter to, const char* path, const uint8_t* data, size_t size, std::vector<uint8_t>* bmp) {
  PngHeader header;
  std::string why = ReadPngHeader(data, size, &header);
  if (why.empty()) why = CheckPngClaim(header, size);
  if (!why.empty()) return ReportPngFailure(to, ReadFailed, "decode PNG file", path, why);
  try {
    DecodedPng decoded;
    std::vector<uint8_t> pixels;
    PngColor palette[256];
    uint16_t paletteSize = 0;
    why = DecodePngImage(data, size, &decoded, &pixels, palette, &paletteSize);
    // What a decoder hands back must be what it says, whatever the file.
    if (why.empty() && (decoded.width != header.width || decoded.height != header.height ||
                        decoded.stride < DecodedPngRowBytes(decoded) ||
                        pixels.size() / decoded.stride < decoded.height))
      why = "the decoder delivered fewer pixels than the header claims";
    if (!why.empty()) return ReportPngFailure(to, ReadFailed, "decode PNG file", path, why);
    *bmp = MakeBmpFromPng(decoded, pixels.data(), palette, paletteSize);
  } catch (const std::bad_alloc&) {
    ReportStatus(to, NoMemory);
    return 0;
  }
  return 1;
}

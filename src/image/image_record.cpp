// ZBmake2 and its checks: a decoded BMP image checked, each refusal with its
// text, and taken into the image record and its surface.
#include "image/image_record.h"

#include <cstring>

#include "image/bmp_rle.h"

const char kNotSupportFile[] = "Not support file (in ZBmake2)";
const char kHeaderOutsideImage[] = "Header outside image (in ZBmake2)";
const char kHeaderError[] = "Headder Error (in ZBmake2)";
const char kNotSupportType[] = "Not Support Type (in ZBmake2)";
const char kNotSupportCompression[] = "Not Support Compression (in ZBmake2)";
const char kImageSizeError[] = "Image size Error (in ZBmake2)";
const char kImageTooLarge[] = "Image too large (in ZBmake2)";
const char kColorTableOutsideImage[] = "Color table outside image (in ZBmake2)";
const char kBitMasksOutsideImage[] = "Bit masks outside image (in ZBmake2)";
const char kPixelRowsOutsideImage[] = "Pixel rows outside image (in ZBmake2)";
const char kPixelOffsetOutsideImage[] = "Pixel offset outside image (in ZBmake2)";
const char kRunLengthDataTooShort[] = "Run-length data too short (in ZBmake2)";
const char kSurfaceContextFailed[] = "内部エラーです（CreateCompatibleDC in ZBmake2）";
const char kSurfaceStorageFailed[] = "内部エラーです（CreateDIBSection in ZBmake2）";

int MarkPaletteEntries(ImageRecord* record) {
  if (record->depth != 4 && record->depth != 8) return 0;
  const int n = 1 << record->depth;
  for (int i = 0; i < n; i++) record->colors[i].rgbReserved = 1;
  return n;
}

// A run-length stream cannot describe more than about 128 bytes of rows
// per byte (a 2-byte run gives at most 255 pixels, every row ends with an
// escape); an image claiming more than that, beyond a small floor for
// sparse pictures, would have a tiny file hold a huge surface.
uint64_t RunLengthRowsBound(uint64_t dataBytes) { return 128 * dataBytes + (uint64_t{1} << 20); }

namespace {

// Places in the decoded BMP image.
constexpr size_t kTypeAt = 0;
constexpr size_t kOffBitsAt = 10;
constexpr size_t kInfoSizeAt = 14;
constexpr size_t kWidthAt = 18;
constexpr size_t kHeightAt = 22;
constexpr size_t kBitCountAt = 28;
constexpr size_t kCompressionAt = 30;
constexpr size_t kHeaderFieldsEnd = kImageFieldsEnd;  // end of the fields read above
constexpr size_t kMasksAt = 54;          // right after a 40-byte info header, inside a larger one
constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kMaskBytes = 12;
static_assert(kMasksAt + kMaskBytes == kImageHeadBytes, "the head holds the masks");
constexpr uint16_t kBmType = 0x4D42;     // "BM"

int ColourCount(uint16_t bitCount) {
  switch (bitCount) {
    case 2:
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

bool AcceptedBitCount(uint16_t bitCount) {
  switch (bitCount) {
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// How the pixel block of the image is taken into the surface.
enum class PixelCoding {
  Plain,      // rows as they stand, in the depth's default layout
  BitFields,  // rows as they stand, the masks at byte 54 in colors
  RunLength,  // BI_RLE8 or BI_RLE4 data, decoded into the rows
};

bool IsRunLength(uint32_t compression) { return compression == BI_RLE8 || compression == BI_RLE4; }

// The run-length mark of the depth that it is written for.
bool RunLengthFitsDepth(uint32_t compression, uint16_t bitCount) {
  return (compression == BI_RLE8 && bitCount == 8) || (compression == BI_RLE4 && bitCount == 4);
}

// A 16- or 32-bit image marked BI_BITFIELDS whose three masks are all 0
// has no fields at all: it is taken in the depth's default layout (5-5-5,
// 8-8-8), as GDI makes no surface of such masks and the writer would save
// it black. Palette depths keep the mark and the zero words as before.
PixelCoding CodingOf(const uint8_t* image, uint32_t compression, uint16_t bitCount) {
  if (IsRunLength(compression)) return PixelCoding::RunLength;
  if (compression != BI_BITFIELDS) return PixelCoding::Plain;
  const bool direct = bitCount == 16 || bitCount == 32;
  const bool noFields = ReadLe32(image + kMasksAt) == 0 && ReadLe32(image + kMasksAt + 4) == 0 &&
                        ReadLe32(image + kMasksAt + 8) == 0;
  return direct && noFields ? PixelCoding::Plain : PixelCoding::BitFields;
}

// What CheckImage takes from the image, checked against its length.
struct ImageFields {
  uint32_t offBits;
  uint32_t infoSize;
  int32_t width;
  int32_t height;
  uint16_t bitCount;
  uint32_t compression;
  int colourCount;
  uint32_t sizeImage;
  uint64_t tableAt;  // where the colour table starts
  PixelCoding coding;
};

uint64_t TableAt(uint32_t infoSize) {
  return kInfoSizeAt + static_cast<uint64_t>(infoSize < kInfoHeaderSize ? kInfoHeaderSize : infoSize);
}

// Returns null when the image can be taken, else the text to report. Of
// the image it reads only bytes before length, and of those only its first
// kImageHeadBytes.
const char* CheckImage(const uint8_t* image, uint64_t length, ImageFields* f) {
  if (length < kTypeAt + 2 || ReadLe16(image + kTypeAt) != kBmType) return kNotSupportFile;
  if (length < kInfoSizeAt + 4) return kHeaderOutsideImage;
  f->infoSize = ReadLe32(image + kInfoSizeAt);
  if (f->infoSize == 12) return kHeaderError;
  if (length < kHeaderFieldsEnd) return kHeaderOutsideImage;
  f->offBits = ReadLe32(image + kOffBitsAt);
  f->width = static_cast<int32_t>(ReadLe32(image + kWidthAt));
  f->height = static_cast<int32_t>(ReadLe32(image + kHeightAt));
  f->bitCount = ReadLe16(image + kBitCountAt);
  f->compression = ReadLe32(image + kCompressionAt);
  if (!AcceptedBitCount(f->bitCount)) return kNotSupportType;
  f->colourCount = ColourCount(f->bitCount);

  // A run-length mark on a depth it is not made for: its rows can be read
  // neither as runs nor as they stand.
  if (IsRunLength(f->compression) && !RunLengthFitsDepth(f->compression, f->bitCount))
    return kNotSupportCompression;
  if (f->width < 1 || f->height < 1) return kImageSizeError;
  uint64_t rowSize = (static_cast<uint64_t>(f->width) * f->bitCount + 31) / 32 * 4;
  uint64_t sizeImage = rowSize * static_cast<uint64_t>(f->height);
  if (sizeImage > 0xFFFFFFFFu) return kImageTooLarge;
  f->sizeImage = static_cast<uint32_t>(sizeImage);

  // The colour table follows the info header. A header that says it is
  // shorter than 40 bytes still has its fields where a 40-byte one has
  // them, so its table comes after those 40 bytes, not inside them.
  f->tableAt = TableAt(f->infoSize);
  const uint64_t tableAt = f->tableAt;
  if (f->colourCount != 0 && length < tableAt + 4ull * static_cast<uint64_t>(f->colourCount))
    return kColorTableOutsideImage;
  if (f->compression == BI_BITFIELDS && length < kMasksAt + kMaskBytes) return kBitMasksOutsideImage;
  f->coding = CodingOf(image, f->compression, f->bitCount);
  if (f->coding == PixelCoding::RunLength) {
    if (f->offBits > length) return kPixelOffsetOutsideImage;
    if (f->sizeImage > RunLengthRowsBound(length - f->offBits)) return kRunLengthDataTooShort;
    return nullptr;
  }
  if (length < static_cast<uint64_t>(f->offBits) + f->sizeImage) return kPixelRowsOutsideImage;
  return nullptr;
}

}  // namespace

ImageHeadPlace PlaceImageHead(const uint8_t* fields) {
  const uint16_t bitCount = ReadLe16(fields + kBitCountAt);
  ImageHeadPlace place;
  place.tableAt = TableAt(ReadLe32(fields + kInfoSizeAt));
  place.tableBytes = AcceptedBitCount(bitCount) ? 4u * static_cast<uint64_t>(ColourCount(bitCount)) : 0;
  place.end = place.tableAt + place.tableBytes;
  if (place.end < kImageHeadBytes) place.end = kImageHeadBytes;
  return place;
}

namespace {

// ReadImageIntoRecord with the colour table at table (null: where it lies
// in image).
const char* ReadInto(ImageRecord* record, const uint8_t* image, const uint8_t* table, uint64_t imageLength,
                     ImagePixels* pixels, ImageFields* fields) {
  // Every check comes before the record's colours or sizes change.
  ImageFields& f = *fields;
  if (const char* refusal = CheckImage(image, imageLength, &f)) return refusal;

  // Blue, green and red of each entry; rgbReserved keeps what it held.
  if (table == nullptr) table = image + f.tableAt;
  for (int i = 0; i < f.colourCount; i++) {
    record->colors[i].rgbBlue = table[4 * i];
    record->colors[i].rgbGreen = table[4 * i + 1];
    record->colors[i].rgbRed = table[4 * i + 2];
  }

  record->width = f.width;
  record->height = f.height;
  BITMAPINFOHEADER& h = record->header;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = f.width;
  h.biHeight = f.height * record->direction;
  h.biPlanes = 1;
  h.biBitCount = f.bitCount;
  if (f.coding == PixelCoding::BitFields) {
    h.biCompression = BI_BITFIELDS;
    // Red, green and blue masks in the first three words of colors.
    memcpy(record->colors, image + kMasksAt, kMaskBytes);
  } else {
    // Run-length data becomes uncompressed rows of the same depth.
    h.biCompression = BI_RGB;
  }
  h.biSizeImage = f.sizeImage;
  h.biXPelsPerMeter = 0;
  h.biYPelsPerMeter = 0;
  h.biClrUsed = static_cast<DWORD>(f.colourCount);
  h.biClrImportant = static_cast<DWORD>(f.colourCount);

  pixels->offset = f.offBits;
  pixels->runLength = f.coding == PixelCoding::RunLength;
  return nullptr;
}

}  // namespace

const char* ReadImageIntoRecord(ImageRecord* record, const uint8_t* image, size_t imageLength, ImagePixels* pixels) {
  ImageFields f;
  if (const char* refusal = ReadInto(record, image, nullptr, imageLength, pixels, &f)) return refusal;
  pixels->data = image + f.offBits;
  pixels->dataEnd = image + imageLength;
  return nullptr;
}

const char* ReadImageHeadIntoRecord(ImageRecord* record, const uint8_t* head, const uint8_t* table,
                                    uint64_t imageLength, ImagePixels* pixels) {
  ImageFields f;
  if (table == nullptr) return CheckImage(head, imageLength, &f);
  if (const char* refusal = ReadInto(record, head, table, imageLength, pixels, &f)) return refusal;
  pixels->data = nullptr;
  pixels->dataEnd = nullptr;
  return nullptr;
}

void DecodeRunLengthRows(const ImageRecord* record, const ImagePixels& pixels, uint8_t* rows) {
  const BITMAPINFOHEADER& h = record->header;
  const size_t rowBytes = h.biSizeImage / static_cast<uint32_t>(record->height);
  DecodeBmpRle(pixels.data, pixels.dataEnd,
               RleRows{rows, rowBytes, static_cast<uint32_t>(record->width), static_cast<uint32_t>(record->height),
                       h.biBitCount});
}

int ZBmake2(Reporter to, ImageRecord* record, const uint8_t* image, size_t imageLength, int topDown) {
  if (record->depth != 0) {
    ReleaseSurface(to.window, record);
    record->depth = 0;
  }
  record->direction = topDown != 0 ? -1 : 1;

  ImagePixels pixels;
  if (const char* refusal = ReadImageIntoRecord(record, image, imageLength, &pixels)) {
    ReportSurfaceError(to, refusal);
    return 0;
  }

  // Run-length data is decoded straight into the surface's storage, which
  // has exactly the uncompressed size: no second copy of the rows.
  if (const char* refusal = MakeSurface(to.window, record, pixels.runLength ? nullptr : pixels.data)) {
    ReportSurfaceError(to, refusal);
    return 0;
  }
  if (pixels.runLength) DecodeRunLengthRows(record, pixels, record->pixels);
  record->depth = record->header.biBitCount;
  if (record->header.biClrUsed != 0) BuildPalette(record);
  return 1;
}

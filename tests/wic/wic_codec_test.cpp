// The codec as programs meet it: through the real WIC factory under Wine,
// with the codec registered in the prefix (the wic_register test before
// these). Each accepted file of the golden corpus gives the pixels of the
// converter's BMP file by its own name, by another name and from a stream,
// the samples those of the core's whole read; built pictures large enough
// to take several reads, read in small pieces or from streams that fail,
// lie or have no Stat; every refused file and every regression fixture an
// error code, no crash and no message box;
// CopyPixels' rectangle, stride and buffer checks; the COM rules (counts,
// interfaces, states) and several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/win32_box_watch.h"
#include "support/zbm_files.h"
#include "wic/wic_ids.h"
#include "wic_test_support.h"

namespace {

std::string Golden(const std::string& name) { return std::string(GOLDEN_DIR) + "/" + name; }

struct GoldenFile {
  std::string name;  // without .zbm
  bool refused;
};

std::vector<GoldenFile> GoldenFiles() {
  std::vector<GoldenFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(GOLDEN_DIR)) {
    if (entry.path().extension() != ".zbm") continue;
    const std::string name = entry.path().stem().string();
    files.push_back({name, name.compare(0, 8, "refused-") == 0});
  }
  return files;
}

void ExpectPicture(const Decoded& got, const BgrPicture& want, const std::string& what) {
  ASSERT_EQ(got.hr, S_OK) << what;
  EXPECT_TRUE(got.container == kZbmContainerFormat) << what;
  EXPECT_TRUE(got.format == GUID_WICPixelFormat24bppBGR) << what;
  ASSERT_GT(want.width, 0) << what << ": no expected picture";
  EXPECT_EQ(got.picture.width, want.width) << what;
  EXPECT_EQ(got.picture.height, want.height) << what;
  EXPECT_TRUE(got.picture.bgr == want.bgr) << what << ": other pixels";
}

IStream* MemoryStream(const std::vector<uint8_t>& bytes) {
  IWICStream* stream = nullptr;
  EXPECT_EQ(Factory()->CreateStream(&stream), S_OK);
  EXPECT_EQ(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())), S_OK);
  return stream;
}

TEST(WicCodec, GoldenFilesGiveTheConvertersPixelsByNameByOtherNameAndFromAStream) {
  const std::string scratch = MakeScratchFolder("wic-golden");
  size_t read = 0;
  for (const GoldenFile& file : GoldenFiles()) {
    if (file.refused) continue;
    SCOPED_TRACE(file.name);
    const BgrPicture want = ReadConverterBmp(ReadFileBytes(Golden(file.name + ".bmp")));
    const std::vector<uint8_t> bytes = ReadFileBytes(Golden(file.name + ".zbm"));
    ExpectPicture(DecodeFile(Golden(file.name + ".zbm")), want, "by its name");
    // WIC goes by the signature: a name that says PNG, and none at all.
    for (const char* other : {".png", ""}) {
      const std::string copy = scratch + file.name + other;
      WriteFileBytes(copy, bytes);
      ExpectPicture(DecodeFile(copy), want, copy);
    }
    IStream* stream = MemoryStream(bytes);
    ExpectPicture(DecodeStream(stream), want, "CreateDecoderFromStream");
    stream->Release();
    read++;
  }
  EXPECT_GE(read, 30u);
}

// The core's whole read of the same bytes, as BGR rows.
bool WholeRead(const std::vector<uint8_t>& bytes, BgrPicture* picture) {
  ZbmImage image;
  if (ZbmReadImage(bytes.data(), bytes.size(), &image, nullptr, 0) != ZBM_READ_OK) return false;
  picture->width = image.width;
  picture->height = image.height;
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * 3);
  for (int32_t y = 0; y < image.height; y++) {
    ZbmImageRgbRow(&image, y, rgb.data());
    for (int32_t x = 0; x < image.width; x++)
      picture->bgr.insert(picture->bgr.end(), {rgb[3 * x + 2], rgb[3 * x + 1], rgb[3 * x]});
  }
  ZbmFreeImage(&image);
  return true;
}

// The samples the project ships (names in capitals, as the viewer's files
// are), by name, against the core's whole read, whose rows have the BMP
// writer's colours.
TEST(WicCodec, SamplesGiveTheWholeReadsPixels) {
  size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() != ".ZBM") continue;
    SCOPED_TRACE(entry.path().string());
    BgrPicture want;
    ASSERT_TRUE(WholeRead(ReadFileBytes(entry.path().string()), &want));
    ExpectPicture(DecodeFile(entry.path().string()), want, "by its name");
    read++;
  }
  EXPECT_GE(read, 4u);
}

// Pictures built here, of every depth the core reads, large enough that
// the file takes several reads of the codec's pieces (64 KiB).
struct BuiltCase {
  const char* name;
  std::vector<uint8_t> (*bmp)();
};

uint32_t Noise(int x, int y) {
  uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  v ^= v >> 13;
  return v * 0x9E3779B1u >> 8;
}

std::vector<uint8_t> Noise24() { return PaintedBmp24(301, 203, Noise); }
// Over 1 MiB of pixels: the codec keeps them in more than one block.
std::vector<uint8_t> Gradient24() {
  return PaintedBmp24(700, 601, [](int x, int y) { return static_cast<uint32_t>(x * 0x10203 + y * 0x30201); });
}
std::vector<uint8_t> Indexed(uint16_t bits, int width, int height) {
  BmpSpec layout = PlainBmpSpec(width, height, bits);
  layout.pixels.resize(static_cast<size_t>(BmpRowSize(width, bits)) * height);
  for (size_t i = 0; i < layout.pixels.size(); i++) layout.pixels[i] = static_cast<uint8_t>(Noise(static_cast<int>(i), 7));
  return MakeBmp(layout);
}
std::vector<uint8_t> Noise8() { return Indexed(8, 517, 263); }
std::vector<uint8_t> Noise4() { return Indexed(4, 999, 261); }
std::vector<uint8_t> Noise2() { return Indexed(2, 1999, 263); }
std::vector<uint8_t> Noise32() {
  BmpSpec layout = PlainBmpSpec(131, 133, 32);
  layout.pixels.resize(static_cast<size_t>(BmpRowSize(131, 32)) * 133);
  for (size_t i = 0; i < layout.pixels.size(); i++) layout.pixels[i] = static_cast<uint8_t>(Noise(static_cast<int>(i), 3));
  return MakeBmp(layout);
}

const BuiltCase kBuilt[] = {
    {"24-bit noise 301x203", Noise24}, {"8-bit noise 517x263", Noise8}, {"4-bit noise 999x261", Noise4},
    {"2-bit noise 1999x263", Noise2},  {"32-bit noise 131x133", Noise32},
    {"24-bit gradient 700x601, in two blocks", Gradient24},
};

TEST(WicCodec, BuiltPicturesOfEveryDepthOverSeveralReads) {
  for (const BuiltCase& c : kBuilt) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bmp = c.bmp();
    const std::vector<uint8_t> zbm = ZbmOf(bmp);
    EXPECT_GT(zbm.size(), 64u * 1024) << "the file should take more than one read";
    const BgrPicture want = ReadConverterBmp(bmp);
    IStream* stream = MemoryStream(zbm);
    ExpectPicture(DecodeStream(stream), want, "CreateDecoderFromStream");
    stream->Release();
  }
}

// Streams as other programs' may be: reads of a few bytes, no Stat.
TEST(WicCodec, StreamsThatReadInSmallPiecesOrHaveNoStat) {
  const std::vector<uint8_t> bmp = Noise24();
  const std::vector<uint8_t> zbm = ZbmOf(bmp);
  const BgrPicture want = ReadConverterBmp(bmp);
  // WIC matches the signature with one read of six bytes: a stream that
  // gives fewer at a time is found by no decoder, and is given to the
  // codec's own here.
  const struct {
    const char* name;
    StreamShape shape;
    bool wicFindsIt;
  } cases[] = {
      {"one byte a read", {1, false, -1, false, -1}, false},
      {"five bytes a read", {5, false, -1, false, -1}, false},
      {"4097 bytes a read", {4097, false, -1, false, -1}, true},
      {"no Stat: the size from a seek to the end", {0, true, -1, false, -1}, true},
      {"a Stat that says more than the stream has, after the end",
       {0, false, -1, false, static_cast<int64_t>(zbm.size()) + 5000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IStream* stream = NewByteStream(zbm, c.shape);
    if (c.wicFindsIt) ExpectPicture(DecodeStream(stream), want, "through the factory");
    ExpectPicture(DecodeWithZbmDecoder(stream), want, "through the codec's decoder");
    EXPECT_EQ(stream->Release(), 0u);
  }
}

// Streams that fail or lie: an error code, nothing read past the bytes.
TEST(WicCodec, StreamsThatFailOrLieGiveErrorCodes) {
  const std::vector<uint8_t> zbm = ZbmOf(Noise24());
  const int64_t size = static_cast<int64_t>(zbm.size());
  const struct {
    const char* name;
    StreamShape shape;
    HRESULT want;
  } cases[] = {
      {"a read fault in the signature", {0, false, 3, false, -1}, STG_E_READFAULT},
      {"a read fault halfway", {0, false, size / 2, false, -1}, STG_E_READFAULT},
      {"a read that claims more than was asked", {0, false, -1, true, -1}, WINCODEC_ERR_STREAMREAD},
      {"a Stat that says less than the file: cut there", {0, false, -1, false, size / 3}, WINCODEC_ERR_BADIMAGE},
      {"an empty stream", {0, false, -1, false, 0}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
      {"a stream of the signature alone", {0, false, -1, false, 6}, WINCODEC_ERR_BADIMAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IStream* stream = NewByteStream(zbm, c.shape);
    EXPECT_EQ(DecodeWithZbmDecoder(stream).hr, c.want);
    EXPECT_EQ(stream->Release(), 0u);
  }
}

TEST(WicCodec, RefusedFilesGiveErrorCodesAndNoMessageBox) {
  size_t refused = 0;
  BeginBoxWatch();
  for (const GoldenFile& file : GoldenFiles()) {
    if (!file.refused) continue;
    SCOPED_TRACE(file.name);
    const std::vector<uint8_t> bytes = ReadFileBytes(Golden(file.name + ".zbm"));
    const bool signature = ZbmHasSignature(bytes.data(), bytes.size()) != 0;
    // With the signature, the codec's refusal comes back as it is; without
    // it the codec is not asked (a BMP file goes to WIC's own decoder).
    const Decoded byName = DecodeFile(Golden(file.name + ".zbm"));
    if (signature) {
      EXPECT_EQ(byName.hr, WINCODEC_ERR_BADIMAGE);
    } else {
      EXPECT_FALSE(SUCCEEDED(byName.hr) && byName.container == kZbmContainerFormat);
    }
    IStream* stream = MemoryStream(bytes);
    EXPECT_EQ(DecodeWithZbmDecoder(stream).hr, signature ? WINCODEC_ERR_BADIMAGE : WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    stream->Release();
    refused++;
  }
  EXPECT_TRUE(EndBoxWatch().empty());
  EXPECT_GE(refused, 20u);
}

// The row reader's own verdict on bytes, its rows counted and dropped,
// and the picture's size as its header gives it (0 x 0 when refused
// before).
struct RowVerdict {
  int result = ZBM_READ_REFUSED;
  ZbmImageInfo info = {};
};
int KeepInfo(void* context, const ZbmImageInfo* info) {
  static_cast<RowVerdict*>(context)->info = *info;
  return 1;
}
int DropRow(void*, int32_t, const uint8_t*) { return 1; }
RowVerdict RowReaderVerdict(const std::vector<uint8_t>& bytes) {
  RowVerdict verdict;
  const ZbmRowSink sink = {&verdict, KeepInfo, DropRow};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  verdict.result = ZbmRowReaderFeed(reader, bytes.data(), bytes.size(), nullptr, 0);
  if (verdict.result == ZBM_READ_OK) verdict.result = ZbmRowReaderFinish(reader, nullptr, 0);
  ZbmRowReaderFree(reader);
  return verdict;
}

// Every fixture of an earlier finding: what the core's whole read makes of
// it, or an error code; pictures too large to be read whole here what the
// row reader makes of them.
TEST(WicCodec, RegressionFixturesGiveTheWholeReadsPixelsOrAnErrorCode) {
  const struct {
    const char* folder;
    size_t control;  // bytes before the file
  } folders[] = {{"zbm_pixels", 0}, {"zbm_load", 0}, {"zbm_row_reader", 4}};
  size_t fixtures = 0;
  BeginBoxWatch();
  for (const auto& folder : folders) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(REGRESSION_DIR) + "/" + folder.folder)) {
      SCOPED_TRACE(entry.path().string());
      std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
      ASSERT_GE(bytes.size(), folder.control);
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(folder.control));
      IStream* stream = NewByteStream(bytes);
      const Decoded got = DecodeWithZbmDecoder(stream);
      stream->Release();
      fixtures++;
      // Pictures too large to be read whole here: the row reader's verdict,
      // or want of memory for the codec's copy.
      const RowVerdict rows = RowReaderVerdict(bytes);
      if (3 * static_cast<uint64_t>(rows.info.width) * static_cast<uint64_t>(rows.info.height) > (uint64_t{64} << 20)) {
        if (got.hr == E_OUTOFMEMORY) continue;
        EXPECT_EQ(got.hr, rows.result == ZBM_READ_OK ? S_OK
                          : rows.result == ZBM_READ_NO_MEMORY ? E_OUTOFMEMORY : WINCODEC_ERR_BADIMAGE);
        if (got.hr == S_OK) {
          EXPECT_EQ(got.picture.width, rows.info.width);
          EXPECT_EQ(got.picture.height, rows.info.height);
        }
        continue;
      }
      BgrPicture whole;
      if (WholeRead(bytes, &whole)) {
        ExpectPicture(got, whole, "as the whole read");
      } else {
        EXPECT_TRUE(got.hr == WINCODEC_ERR_BADIMAGE || got.hr == WINCODEC_ERR_UNKNOWNIMAGEFORMAT ||
                    got.hr == E_OUTOFMEMORY)
            << std::hex << got.hr;
      }
    }
  }
  EXPECT_TRUE(EndBoxWatch().empty());
  EXPECT_GE(fixtures, 6u);
}

// Run-length files of a few hundred kilobytes whose pictures take
// gigabytes: refused before any row is kept, as a thumbnailer needs.
TEST(WicCodec, PicturesPastTheBoundAreRefusedForWantOfMemory) {
  const struct {
    int32_t width, height;
  } cases[] = {{13000, 13800}, {40000, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::vector<uint8_t> zbm = ZbmOf(EndOfLinesBmp(c.width, c.height));
    EXPECT_LT(zbm.size(), 256u * 1024);
    IStream* stream = NewByteStream(zbm);
    EXPECT_EQ(DecodeWithZbmDecoder(stream).hr, E_OUTOFMEMORY);
    stream->Release();
  }
}

// One frame of the 7 x 5 golden picture, and its expected pixels.
struct Frame7x5 {
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  BgrPicture want;
  Frame7x5() {
    want = ReadConverterBmp(ReadFileBytes(Golden("24bit-7x5.bmp")));
    EXPECT_EQ(Factory()->CreateDecoderFromFilename(Wide(Golden("24bit-7x5.zbm")).c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder),
              S_OK);
    if (decoder != nullptr) {
      EXPECT_EQ(decoder->GetFrame(0, &frame), S_OK);
    }
  }
  ~Frame7x5() {
    if (frame != nullptr) frame->Release();
    if (decoder != nullptr) decoder->Release();
  }
};

TEST(WicCodec, CopyPixelsChecksTheRectangleTheStrideAndTheBuffer) {
  Frame7x5 f;
  ASSERT_NE(f.frame, nullptr);
  ASSERT_EQ(f.want.width, 7);
  const struct {
    const char* name;
    bool whole;
    WICRect rect;
    UINT stride;
    UINT bufferSize;
    HRESULT want;
  } cases[] = {
      {"whole, rows packed", true, {}, 21, 105, S_OK},
      {"whole, rows padded, the last row unpadded", true, {}, 24, 24 * 4 + 21, S_OK},
      {"whole, a byte short", true, {}, 24, 24 * 4 + 20, WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"whole, a stride short of a row", true, {}, 20, 200, E_INVALIDARG},
      {"inner rectangle", false, {2, 1, 3, 2}, 9, 18, S_OK},
      {"inner rectangle, wide stride", false, {2, 1, 3, 2}, 100, 109, S_OK},
      {"last pixel", false, {6, 4, 1, 1}, 3, 3, S_OK},
      {"empty rectangle", false, {3, 3, 0, 0}, 3, 3, S_OK},
      {"left of the picture", false, {-1, 0, 2, 1}, 6, 6, E_INVALIDARG},
      {"above the picture", false, {0, -1, 1, 2}, 3, 6, E_INVALIDARG},
      {"past the right edge", false, {5, 0, 3, 1}, 9, 9, E_INVALIDARG},
      {"past the bottom", false, {0, 4, 1, 2}, 3, 6, E_INVALIDARG},
      {"negative width", false, {0, 0, -1, 1}, 3, 3, E_INVALIDARG},
      {"x plus width past 32 bits", false, {INT_MAX, 0, 2, 1}, 6, 6, E_INVALIDARG},
      {"y plus height past 32 bits", false, {0, INT_MAX, 1, 2}, 3, 6, E_INVALIDARG},
      // Stride times rows past 32 bits: a product taken in 32 bits would
      // wrap to a few bytes and pass, then write far outside the buffer.
      {"stride x rows wraps to 0", true, {}, 0x40000000u, 0xFFFFFFFFu, WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"stride x rows wraps to 4", true, {}, 0x40000001u, 0xFFFFFFFFu, WINCODEC_ERR_INSUFFICIENTBUFFER},
  };
  constexpr size_t kGuard = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer as large as it says it is, when that is small; the
    // wrapping cases claim 4 GB over a small buffer: nothing may be written.
    const size_t real = c.bufferSize < 4096 ? c.bufferSize : 256;
    std::vector<uint8_t> buffer(real + kGuard, 0xA5);
    const HRESULT hr = f.frame->CopyPixels(c.whole ? nullptr : &c.rect, c.stride, c.bufferSize, buffer.data());
    EXPECT_EQ(hr, c.want);
    if (hr != S_OK) {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5), static_cast<ptrdiff_t>(buffer.size()))
          << "written on a refusal";
      continue;
    }
    const WICRect r = c.whole ? WICRect{0, 0, 7, 5} : c.rect;
    for (int row = 0; row < r.Height; row++) {
      const uint8_t* got = buffer.data() + static_cast<size_t>(c.stride) * row;
      const uint8_t* want = f.want.bgr.data() + (static_cast<size_t>(r.Y + row) * 7 + r.X) * 3;
      EXPECT_EQ(memcmp(got, want, 3 * static_cast<size_t>(r.Width)), 0) << "row " << row;
      // Padding between rows is left as it was.
      if (row + 1 < r.Height) {
        EXPECT_EQ(std::count(got + 3 * r.Width, got + c.stride, 0xA5), static_cast<ptrdiff_t>(c.stride - 3 * r.Width));
      }
    }
    const size_t used = r.Width == 0 || r.Height == 0 ? 0 : static_cast<size_t>(c.stride) * (r.Height - 1) + 3 * r.Width;
    EXPECT_EQ(std::count(buffer.begin() + used, buffer.end(), 0xA5), static_cast<ptrdiff_t>(buffer.size() - used))
        << "written past the rows";
  }
  EXPECT_EQ(f.frame->CopyPixels(nullptr, 21, 105, nullptr), E_INVALIDARG);
}

TEST(WicCodec, DecoderAndFrameAnswerWhatWicAsks) {
  Frame7x5 f;
  ASSERT_NE(f.frame, nullptr);
  IUnknown* unknown = nullptr;
  const struct {
    IUnknown* object;
    REFIID riid;
    bool has;
  } interfaces[] = {
      {f.decoder, IID_IUnknown, true},           {f.decoder, IID_IWICBitmapDecoder, true},
      {f.decoder, IID_IWICBitmapSource, false},  {f.decoder, IID_IStream, false},
      {f.frame, IID_IUnknown, true},             {f.frame, IID_IWICBitmapSource, true},
      {f.frame, IID_IWICBitmapFrameDecode, true}, {f.frame, IID_IWICBitmapDecoder, false},
      {f.frame, IID_IWICBitmap, false},
  };
  for (const auto& i : interfaces) {
    unknown = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(i.object->QueryInterface(i.riid, reinterpret_cast<void**>(&unknown)), i.has ? S_OK : E_NOINTERFACE);
    if (i.has) {
      ASSERT_NE(unknown, nullptr);
      unknown->Release();
    } else {
      EXPECT_EQ(unknown, nullptr);
    }
  }

  GUID container = {};
  EXPECT_EQ(f.decoder->GetContainerFormat(&container), S_OK);
  EXPECT_TRUE(container == kZbmContainerFormat);
  UINT count = 0;
  EXPECT_EQ(f.decoder->GetFrameCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  IWICBitmapFrameDecode* second = reinterpret_cast<IWICBitmapFrameDecode*>(0x1);
  EXPECT_EQ(f.decoder->GetFrame(1, &second), WINCODEC_ERR_FRAMEMISSING);
  EXPECT_EQ(second, nullptr);
  IWICBitmapSource* source = nullptr;
  EXPECT_EQ(f.decoder->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(f.frame->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(f.decoder->GetPreview(&source), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  IWICPalette* palette = nullptr;
  ASSERT_EQ(Factory()->CreatePalette(&palette), S_OK);
  EXPECT_EQ(f.frame->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
  palette->Release();
  double dpiX = 0, dpiY = 0;
  EXPECT_EQ(f.frame->GetResolution(&dpiX, &dpiY), S_OK);
  EXPECT_EQ(dpiX, 96.0);
  EXPECT_EQ(dpiY, 96.0);
  UINT width = 0, height = 0;
  EXPECT_EQ(f.frame->GetSize(&width, &height), S_OK);
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 5u);
  IStream* another = NewByteStream(ReadFileBytes(Golden("8bit-7x5.zbm")));
  EXPECT_EQ(f.decoder->Initialize(another, WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE);
  another->Release();

  // The registration as WIC reads it back.
  IWICBitmapDecoderInfo* info = nullptr;
  ASSERT_EQ(f.decoder->GetDecoderInfo(&info), S_OK);
  wchar_t text[64];
  UINT length = 0;
  EXPECT_EQ(info->GetFileExtensions(64, text, &length), S_OK);
  EXPECT_EQ(std::wstring(text), kZbmExtension);
  EXPECT_EQ(info->GetMimeTypes(64, text, &length), S_OK);
  EXPECT_EQ(std::wstring(text), kZbmMimeType);
  EXPECT_EQ(info->GetFriendlyName(64, text, &length), S_OK);
  EXPECT_EQ(std::wstring(text), kZbmDecoderName);
  GUID guid = {};
  EXPECT_EQ(info->GetContainerFormat(&guid), S_OK);
  EXPECT_TRUE(guid == kZbmContainerFormat);
  EXPECT_EQ(info->GetVendorGUID(&guid), S_OK);
  EXPECT_TRUE(guid == kZbmCodecVendor);
  GUID formats[4] = {};
  EXPECT_EQ(info->GetPixelFormats(4, formats, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_TRUE(formats[0] == GUID_WICPixelFormat24bppBGR);
  info->Release();
}

TEST(WicCodec, QueryCapabilityLooksAtTheSignatureAndKeepsThePosition) {
  IWICBitmapDecoder* decoder = NewZbmDecoder();
  ASSERT_NE(decoder, nullptr);
  const struct {
    const char* file;
    DWORD want;
  } cases[] = {{"24bit-7x5.zbm", WICBitmapDecoderCapabilityCanDecodeSomeImages},
               {"24bit-7x5.bmp", 0},
               {"refused-bad-signature.zbm", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    IStream* stream = NewByteStream(ReadFileBytes(Golden(c.file)));
    LARGE_INTEGER at = {};
    at.QuadPart = 3;
    ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    DWORD capability = 0xFFFF;
    EXPECT_EQ(decoder->QueryCapability(stream, &capability), S_OK);
    EXPECT_EQ(capability, c.want);
    ULARGE_INTEGER now = {};
    at.QuadPart = 0;
    EXPECT_EQ(stream->Seek(at, STREAM_SEEK_CUR, &now), S_OK);
    EXPECT_EQ(now.QuadPart, 3u);
    stream->Release();
  }
  UINT count = 7;
  IWICBitmapFrameDecode* frame = nullptr;
  EXPECT_EQ(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);
  EXPECT_EQ(decoder->GetFrame(0, &frame), WINCODEC_ERR_NOTINITIALIZED);
  // A refused stream leaves the decoder free for another.
  IStream* refused = NewByteStream(ReadFileBytes(Golden("refused-zero-width.zbm")));
  EXPECT_EQ(decoder->Initialize(refused, WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_BADIMAGE);
  refused->Release();
  IStream* good = NewByteStream(ReadFileBytes(Golden("4bit-7x5.zbm")));
  EXPECT_EQ(decoder->Initialize(good, WICDecodeMetadataCacheOnDemand), S_OK);
  good->Release();
  ExpectPicture(ReadDecoder(decoder), ReadConverterBmp(ReadFileBytes(Golden("4bit-7x5.bmp"))), "after a refusal");
  EXPECT_EQ(decoder->Release(), 0u);
}

// The DLL loaded by itself, as COM does: it may go only once every object
// it made is gone and no lock is held; the frame keeps its decoder.
TEST(WicCodec, DllStaysWhileItsObjectsLiveAndCountsEachReference) {
  HMODULE dll = LoadLibraryW(Wide(ZBM_WIC_DLL).c_str());
  ASSERT_NE(dll, nullptr);
  typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
  typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
  auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  auto canUnloadNow = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK) << "an object of an earlier test still lives";

  IClassFactory* factory = nullptr;
  EXPECT_EQ(getClassObject(kZbmContainerFormat, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(getClassObject(kZbmDecoderClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  IWICBitmapDecoder* decoder = nullptr;
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IWICBitmapDecoder,
                                    reinterpret_cast<void**>(&decoder)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, reinterpret_cast<void**>(&decoder)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  IStream* stream = NewByteStream(ReadFileBytes(Golden("24bit-7x5.zbm")));
  ASSERT_EQ(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand), S_OK);
  EXPECT_EQ(stream->Release(), 0u) << "the decoder keeps no reference to its stream";
  IWICBitmapFrameDecode* frame = nullptr;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  EXPECT_EQ(decoder->AddRef(), 3u);  // the test's two and the frame's
  EXPECT_EQ(decoder->Release(), 2u);
  EXPECT_EQ(decoder->Release(), 1u);  // the frame still holds it
  std::vector<uint8_t> pixels(105);
  EXPECT_EQ(frame->CopyPixels(nullptr, 21, 105, pixels.data()), S_OK);
  EXPECT_TRUE(pixels == ReadConverterBmp(ReadFileBytes(Golden("24bit-7x5.bmp"))).bgr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(frame->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the server lock is held";

  // A lock taken through a new factory, given back through it.
  ASSERT_EQ(getClassObject(kZbmDecoderClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
  FreeLibrary(dll);
}

// ThreadingModel Both: one decoder's frames read on several threads at
// once, and decoders initialised on several threads at once.
TEST(WicCodec, SeveralThreadsAtOnce) {
  const std::vector<uint8_t> bmp = Noise8();
  const std::vector<uint8_t> zbm = ZbmOf(bmp);
  const BgrPicture want = ReadConverterBmp(bmp);
  IWICBitmapDecoder* shared = NewZbmDecoder();
  ASSERT_NE(shared, nullptr);
  IStream* stream = NewByteStream(zbm);
  ASSERT_EQ(shared->Initialize(stream, WICDecodeMetadataCacheOnDemand), S_OK);
  stream->Release();

  constexpr int kThreads = 6;
  Decoded fromShared[kThreads], fromOwn[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      fromShared[t] = ReadDecoder(shared);
      IStream* own = NewByteStream(zbm, StreamShape{static_cast<ULONG>(1000 + 777 * t), false, -1, false, -1});
      fromOwn[t] = DecodeWithZbmDecoder(own);
      own->Release();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; t++) {
    ExpectPicture(fromShared[t], want, "a frame of the shared decoder");
    ExpectPicture(fromOwn[t], want, "a decoder of its own");
  }
  EXPECT_EQ(shared->Release(), 0u);
}

// WIC's own format converter reads the frame as a program asking for
// another format gets it.
TEST(WicCodec, FormatConverterReadsTheFrame) {
  Frame7x5 f;
  ASSERT_NE(f.frame, nullptr);
  IWICFormatConverter* converter = nullptr;
  ASSERT_EQ(Factory()->CreateFormatConverter(&converter), S_OK);
  ASSERT_EQ(converter->Initialize(f.frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom),
            S_OK);
  std::vector<uint8_t> bgra(7 * 5 * 4);
  ASSERT_EQ(converter->CopyPixels(nullptr, 28, static_cast<UINT>(bgra.size()), bgra.data()), S_OK);
  for (size_t i = 0; i < 35; i++) {
    EXPECT_EQ(memcmp(&bgra[4 * i], &f.want.bgr[3 * i], 3), 0) << "pixel " << i;
    EXPECT_EQ(bgra[4 * i + 3], 255);
  }
  converter->Release();
}

}  // namespace

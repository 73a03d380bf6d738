// The Windows Imaging Component under the portable PNG code: its PNG
// encoder and decoder, on streams in memory.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include "png/png_codec.h"

// The Imaging Component's PNG encoder has no compression setting.
const int kPngCompressionLevel = -1;

namespace {

// COM for the length of one call. A thread that has COM in another mode
// already works with that.
struct ComScope {
  HRESULT result;
  ComScope() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // S_FALSE, for a thread already in this mode, is a success too and has to be balanced.
    // RPC_E_CHANGED_MODE took no reference, so uninitialising then would end COM for whoever
    // started it.
    if (SUCCEEDED(result)) CoUninitialize();
  }
  bool Usable() const { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }
};

// An interface pointer released on every way out.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // For out parameters. A pointer already held is not released first, so fill each Com once only.
  T** operator&() { return &p; }
};

// Failed("SetSize", 0x80070057) gives "SetSize failed, 0x80070057". The cast makes the negative
// HRESULT print as its eight hex digits.
std::string Failed(const char* step, HRESULT hr) {
  char text[96];
  snprintf(text, sizeof text, "%s failed, 0x%08lX", step, static_cast<unsigned long>(hr));
  return text;
}

// COM and the Imaging Component's factory for the length of one call;
// failure says which of them could not be had (empty when both are
// there). The factory goes before COM does.
struct Imaging {
  // Members are destroyed in reverse order, so com has to stay declared above factory.
  ComScope com;
  Com<IWICImagingFactory> factory;
  std::string failure;
  Imaging() {
    if (!com.Usable()) {
      failure = Failed("CoInitializeEx", com.result);
      return;
    }
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory.p));
    if (FAILED(hr)) failure = Failed("CoCreateInstance(WICImagingFactory)", hr);
  }
};

// Must agree with the rows and palette EncodePngImage supplies: blue-first triples for PngRgb,
// palette indexes for the rest. Any depth but 2 and 4 is taken as 8.
const GUID& FrameFormat(const PngLayout& layout) {
  if (layout.colorType == PngRgb) return GUID_WICPixelFormat24bppBGR;
  switch (layout.bitDepth) {
    case 2: return GUID_WICPixelFormat2bppIndexed;
    case 4: return GUID_WICPixelFormat4bppIndexed;
    default: return GUID_WICPixelFormat8bppIndexed;
  }
}

}  // namespace

std::string EncodePngImage(const ImageRecord& record, const PngLayout& layout, std::vector<uint8_t>* png) {
  // Declared before the other interface pointers, so that they are all released while COM is still
  // up.
  Imaging imaging;
  if (!imaging.failure.empty()) return imaging.failure;
  Com<IWICImagingFactory>& factory = imaging.factory;
  HRESULT hr;
  Com<IStream> stream;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return Failed("CreateStreamOnHGlobal", hr);
  Com<IWICBitmapEncoder> encoder;
  if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)))
    return Failed("CreateEncoder", hr);
  if (FAILED(hr = encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) return Failed("encoder Initialize", hr);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  if (FAILED(hr = encoder->CreateNewFrame(&frame, &options))) return Failed("CreateNewFrame", hr);
  // The frame wants its calls in order: Initialize, then size, pixel format and palette, then the
  // rows, then Commit.
  if (FAILED(hr = frame->Initialize(options.p))) return Failed("frame Initialize", hr);
  if (FAILED(hr = frame->SetSize(layout.width, layout.height))) return Failed("SetSize", hr);
  // The encoder answers with the format it will write; anything else
  // would not be the image's own form.
  WICPixelFormatGUID format = FrameFormat(layout);
  if (FAILED(hr = frame->SetPixelFormat(&format))) return Failed("SetPixelFormat", hr);
  if (!IsEqualGUID(format, FrameFormat(layout))) return "the encoder cannot write this pixel format";

  if (layout.colorType == PngIndexed) {
    PngColor colors[256];
    MakePngPalette(record, layout, colors);
    WICColor argb[256];
    // WICColor is ARGB with opaque alpha here: red 0x12, green 0x34, blue 0x56 become 0xFF123456.
    for (unsigned i = 0; i < layout.paletteSize; i++)
      argb[i] = 0xFF000000u | static_cast<WICColor>(colors[i].red) << 16 |
                static_cast<WICColor>(colors[i].green) << 8 | colors[i].blue;
    Com<IWICPalette> palette;
    if (FAILED(hr = factory->CreatePalette(&palette))) return Failed("CreatePalette", hr);
    if (FAILED(hr = palette->InitializeCustom(argb, layout.paletteSize))) return Failed("InitializeCustom", hr);
    if (FAILED(hr = frame->SetPalette(palette.p))) return Failed("SetPalette", hr);
  }

  std::vector<uint8_t> row(layout.rowBytes);
  for (uint32_t y = 0; y < layout.height; y++) {
    MakePngRow(record, layout, y, PngChannelOrder::Bgr, row.data());
    // One line per call, so stride and buffer size are both the row's length. Each call goes on
    // below the last one, which is why y has to run from the top without gaps.
    if (FAILED(hr = frame->WritePixels(1, static_cast<UINT>(row.size()), static_cast<UINT>(row.size()), row.data())))
      return Failed("WritePixels", hr);
  }
  // The frame is committed before its encoder; the stream holds a finished PNG file only after
  // both.
  if (FAILED(hr = frame->Commit())) return Failed("frame Commit", hr);
  if (FAILED(hr = encoder->Commit())) return Failed("encoder Commit", hr);

  // The stream's length is where it ends; its memory block may be longer.
  LARGE_INTEGER zero = {};
  ULARGE_INTEGER end = {};
  if (FAILED(hr = stream->Seek(zero, STREAM_SEEK_END, &end))) return Failed("Seek", hr);
  HGLOBAL memory = nullptr;
  // The handle still belongs to the stream, which was created to free it on its last release. So
  // it is not freed here, and the bytes are copied out before the stream goes.
  if (FAILED(hr = GetHGlobalFromStream(stream.p, &memory))) return Failed("GetHGlobalFromStream", hr);
  const uint8_t* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
  if (bytes == nullptr) return "GlobalLock failed";
  png->assign(bytes, bytes + static_cast<size_t>(end.QuadPart));
  GlobalUnlock(memory);
  return "";
}

namespace {

// Pairs a pixel format with the way DecodedPng describes it. bits counts one sample, not one
// pixel: 48bppRGB is three samples of 16.
struct Delivery {
  const GUID* format;
  PngPixelKind kind;
  uint8_t bits;
  bool blueFirst;
};

// The forms the PNG decoder hands out as they are; 16-bit samples come
// low byte first. Anything else is converted to 32-bit BGRA.
const Delivery kDeliveries[] = {
    {&GUID_WICPixelFormat1bppIndexed, PngPixelKind::Indexed, 1, false},
    {&GUID_WICPixelFormat2bppIndexed, PngPixelKind::Indexed, 2, false},
    {&GUID_WICPixelFormat4bppIndexed, PngPixelKind::Indexed, 4, false},
    {&GUID_WICPixelFormat8bppIndexed, PngPixelKind::Indexed, 8, false},
    {&GUID_WICPixelFormatBlackWhite, PngPixelKind::Grey, 1, false},
    {&GUID_WICPixelFormat2bppGray, PngPixelKind::Grey, 2, false},
    {&GUID_WICPixelFormat4bppGray, PngPixelKind::Grey, 4, false},
    {&GUID_WICPixelFormat8bppGray, PngPixelKind::Grey, 8, false},
    {&GUID_WICPixelFormat16bppGray, PngPixelKind::Grey, 16, false},
    {&GUID_WICPixelFormat24bppBGR, PngPixelKind::Rgb, 8, true},
    {&GUID_WICPixelFormat24bppRGB, PngPixelKind::Rgb, 8, false},
    {&GUID_WICPixelFormat48bppRGB, PngPixelKind::Rgb, 16, false},
    {&GUID_WICPixelFormat32bppBGRA, PngPixelKind::Rgba, 8, true},
    {&GUID_WICPixelFormat64bppRGBA, PngPixelKind::Rgba, 16, false},
};

}  // namespace

// Describes the pixels as the Imaging Component delivers them, which need not be the form stored
// in the file. A frame format listed in kDeliveries is copied as it is, any other goes through a
// converter. A late failure can leave the outputs partly filled, so only the returned text tells
// whether they may be used.
std::string DecodePngImage(const uint8_t* data, size_t size, DecodedPng* decoded, std::vector<uint8_t>* pixels,
                           PngColor* palette, uint16_t* paletteSize) {
  Imaging imaging;
  if (!imaging.failure.empty()) return imaging.failure;
  Com<IWICImagingFactory>& factory = imaging.factory;
  HRESULT hr;
  Com<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(&stream))) return Failed("CreateStream", hr);
  // The stream reads straight from data without copying it, so data has to stay valid until the
  // pixels are copied out below.
  if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))))
    return Failed("InitializeFromMemory", hr);
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder)))
    return Failed("CreateDecoder", hr);
  if (FAILED(hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand)))
    return Failed("decoder Initialize", hr);
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, &frame))) return Failed("GetFrame", hr);
  UINT width = 0, height = 0;
  WICPixelFormatGUID format = {};
  if (FAILED(hr = frame->GetSize(&width, &height))) return Failed("GetSize", hr);
  if (FAILED(hr = frame->GetPixelFormat(&format))) return Failed("GetPixelFormat", hr);

  // Borrowed, not owned: frame or converted holds the reference, and both outlive the CopyPixels
  // call.
  IWICBitmapSource* source = frame.p;
  Com<IWICBitmapSource> converted;
  // Stands when no entry matches, and then describes the converter's output; the two have to name
  // the same format.
  Delivery delivery = {&GUID_WICPixelFormat32bppBGRA, PngPixelKind::Rgba, 8, true};
  bool found = false;
  for (const Delivery& d : kDeliveries) {
    if (IsEqualGUID(format, *d.format)) {
      delivery = d;
      found = true;
      break;
    }
  }
  if (!found) {
    if (FAILED(hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &converted)))
      return Failed("WICConvertBitmapSource", hr);
    source = converted.p;
  }

  *decoded = {};
  decoded->width = width;
  decoded->height = height;
  decoded->kind = delivery.kind;
  decoded->bitsPerSample = delivery.bits;
  // Set for every delivery, though it matters only where a sample takes two bytes.
  decoded->littleEndian16 = true;
  decoded->blueFirst = delivery.blueFirst;
  // Worked out from *decoded alone, so the fields above have to be set first.
  decoded->stride = DecodedPngRowBytes(*decoded);
  // The delivery may be wider than the file's own samples (grey with
  // alpha comes as 64-bit RGBA): bound it too.
  const uint64_t bytes = static_cast<uint64_t>(decoded->stride) * height;
  // The product is taken in 64 bits: a stride of 800000 bytes over 100000 rows is 80000000000,
  // which would wrap in 32. The stride has its own bound because CopyPixels takes it as a UINT.
  if (bytes > kPngLargestImageBytes || decoded->stride > 0xFFFFFFFFu) return "image too large";

  *paletteSize = 0;
  // Indexed formats are all in the table and never converted, so the frame's own palette fits the
  // delivered indexes. For other kinds palette is left alone and its size stays 0.
  if (delivery.kind == PngPixelKind::Indexed) {
    Com<IWICPalette> wicPalette;
    if (FAILED(hr = factory->CreatePalette(&wicPalette))) return Failed("CreatePalette", hr);
    if (FAILED(hr = frame->CopyPalette(wicPalette.p))) return Failed("CopyPalette", hr);
    WICColor colors[256];
    UINT count = 0;
    if (FAILED(hr = wicPalette->GetColors(256, colors, &count))) return Failed("GetColors", hr);
    // Unpacks ARGB by shifting and cutting to a byte: 0xFF123456 gives 0x12, 0x34, 0x56. The alpha
    // byte is dropped.
    for (UINT i = 0; i < count && i < 256; i++)
      palette[i] = {static_cast<uint8_t>(colors[i] >> 16), static_cast<uint8_t>(colors[i] >> 8),
                    static_cast<uint8_t>(colors[i])};
    *paletteSize = static_cast<uint16_t>(count < 256 ? count : 256);
  }

  pixels->assign(static_cast<size_t>(bytes), 0);
  // A null rectangle asks for the whole image, and the rows land decoded->stride bytes apart.
  if (FAILED(hr = source->CopyPixels(nullptr, static_cast<UINT>(decoded->stride), static_cast<UINT>(bytes),
                                     pixels->data())))
    return Failed("CopyPixels", hr);
  return "";
}

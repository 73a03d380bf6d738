// The Windows Imaging Component under the portable PNG code: its PNG
// encoder, on a stream that hands its bytes on as they come, and its
// decoder, on a stream in memory.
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
  // The result is kept because the destructor and Usable read it differently: a thread already in
  // another mode counts as usable here but must not be uninitialized.
  HRESULT result;
  ComScope() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // S_OK and S_FALSE both count as success and each needs its own CoUninitialize.
    // RPC_E_CHANGED_MODE added no reference, so balancing it would take COM away from whoever
    // started it on this thread.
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
  // Gives the address of the inner pointer, for calls that return an interface through an out
  // parameter. Whatever p held before is not released, so use it only on an empty Com.
  T** operator&() { return &p; }
};

// Builds the text that callers return as their error. The cast matches %lX, so E_NOTIMPL from
// CreatePalette reads "CreatePalette failed, 0x80004001". snprintf cuts an overlong step at 95
// characters instead of overrunning the buffer.
std::string Failed(const char* step, HRESULT hr) {
  char text[96];
  snprintf(text, sizeof text, "%s failed, 0x%08lX", step, static_cast<unsigned long>(hr));
  return text;
}

// COM and the Imaging Component's factory for the length of one call;
// failure says which of them could not be had (empty when both are
// there). The factory goes before COM does.
struct Imaging {
  // Members are destroyed in reverse order, so this has to stay declared ahead of factory:
  // releasing an interface after CoUninitialize is not allowed.
  ComScope com;
  Com<IWICImagingFactory> factory;
  std::string failure;
  // The constructor does not throw on a COM error. It leaves factory null and fills failure, so a
  // caller must look at failure before using factory.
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

// Gives the pixel format whose memory layout matches the rows made for this layout. Colour is blue
// first, in step with kPngEncoderOrder; the default case serves the 8-bit palette layout.
const GUID& FrameFormat(const PngLayout& layout) {
  if (layout.colorType == PngRgb) return GUID_WICPixelFormat24bppBGR;
  switch (layout.bitDepth) {
    case 2: return GUID_WICPixelFormat2bppIndexed;
    case 4: return GUID_WICPixelFormat4bppIndexed;
    default: return GUID_WICPixelFormat8bppIndexed;
  }
}

}  // namespace

// PutPngRow passes this to MakePngRowFrom, so rows arrive already blue first. It must agree with
// the colour format in FrameFormat, or red and blue change places in the file.
const PngChannelOrder kPngEncoderOrder = PngChannelOrder::Bgr;

namespace {

// The stream the encoder writes to: each write goes on to the sink at
// once. The encoder only writes forward; it may ask where it is, or seek
// to where it is already.
class SinkStream : public IStream {
 public:
  explicit SinkStream(PngSink sink) : sink_(sink) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      // Does nothing to the lifetime here, but keeps to the COM rule that a returned interface has
      // been counted.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the encoder record, which outlives every interface on it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* done) override {
    if (done) *done = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* bytes, ULONG size, ULONG* done) override {
    if (done) *done = 0;
    // A failure sticks: once the sink has refused bytes, later writes are turned away without
    // calling it, so no output can follow a gap.
    if (failed_ || !sink_.put(sink_.context, static_cast<const uint8_t*>(bytes), size)) {
      failed_ = true;
      return STG_E_WRITEFAULT;
    }
    // Counts only bytes the sink accepted, which keeps the answers of Seek and Stat equal to what
    // was really passed on.
    position_ += size;
    if (done) *done = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    const bool here = (origin == STREAM_SEEK_CUR && move.QuadPart == 0) ||
                      ((origin == STREAM_SEEK_SET || origin == STREAM_SEEK_END) &&
                       static_cast<ULONGLONG>(move.QuadPart) == position_ && move.QuadPart >= 0);
    // Bytes already handed to the sink cannot be overwritten, so a move that fails the test is
    // refused rather than quietly ignored.
    if (!here) return STG_E_INVALIDFUNCTION;
    if (at) at->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  // Nothing is held back in this stream, so there is nothing to flush. Any gathering of bytes
  // happens behind the sink.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    // Clearing the record also leaves its name pointer null, so the caller has no string to free,
    // even if it asked for a name.
    memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  PngSink sink_;
  ULONGLONG position_ = 0;
  bool failed_ = false;
};

// Rows go to the frame in bands of about this many bytes.
constexpr size_t kBandBytes = size_t{256} << 10;

}  // namespace

struct PngEncoder {
  explicit PngEncoder(PngSink sink) : stream(sink) {}
  // The order of these members matters. Destruction runs backwards: frame, encoder, then the
  // stream they write to, and last the factory and COM. Since COM is entered and left per thread,
  // create and free the record on the same thread.
  Imaging imaging;
  SinkStream stream;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  size_t rowBytes = 0;
  // bandRows is how many rows the band can take, held how many wait in it, and rowsLeft how many
  // the caller has still to pass in. held is below bandRows between calls.
  uint32_t bandRows = 0, held = 0, rowsLeft = 0;
  std::vector<uint8_t> band;
};

// Sets the encoder up in the order the Imaging Component demands: container, frame, size, pixel
// format, palette, and only then pixels. An empty string means success. The record is stored in
// *out before any step that can return an error, so the caller frees it in either case.
std::string StartPngEncoder(const PngLayout& layout, const PngColor* colors, PngSink sink, PngEncoder** out) {
  PngEncoder* e = new PngEncoder(sink);
  *out = e;
  if (!e->imaging.failure.empty()) return e->imaging.failure;
  // A reference, not a copy: a copied Com would release the same pointer a second time.
  Com<IWICImagingFactory>& factory = e->imaging.factory;
  HRESULT hr;
  if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &e->encoder)))
    return Failed("CreateEncoder", hr);
  if (FAILED(hr = e->encoder->Initialize(&e->stream, WICBitmapEncoderNoCache))) return Failed("encoder Initialize", hr);
  // The frame's options go back to it unchanged, so the encoder's defaults apply.
  Com<IPropertyBag2> options;
  if (FAILED(hr = e->encoder->CreateNewFrame(&e->frame, &options))) return Failed("CreateNewFrame", hr);
  if (FAILED(hr = e->frame->Initialize(options.p))) return Failed("frame Initialize", hr);
  if (FAILED(hr = e->frame->SetSize(layout.width, layout.height))) return Failed("SetSize", hr);
  // The encoder answers with the format it will write; anything else
  // would not be the image's own form.
  WICPixelFormatGUID format = FrameFormat(layout);
  if (FAILED(hr = e->frame->SetPixelFormat(&format))) return Failed("SetPixelFormat", hr);
  if (!IsEqualGUID(format, FrameFormat(layout))) return "the encoder cannot write this pixel format";

  if (layout.colorType == PngIndexed) {
    // Only the first paletteSize entries are filled and passed on. Each is opaque: red 0x12, green
    // 0x34, blue 0x56 becomes 0xFF123456.
    WICColor argb[256];
    for (unsigned i = 0; i < layout.paletteSize; i++)
      argb[i] = 0xFF000000u | static_cast<WICColor>(colors[i].red) << 16 |
                static_cast<WICColor>(colors[i].green) << 8 | colors[i].blue;
    Com<IWICPalette> palette;
    if (FAILED(hr = factory->CreatePalette(&palette))) return Failed("CreatePalette", hr);
    if (FAILED(hr = palette->InitializeCustom(argb, layout.paletteSize))) return Failed("InitializeCustom", hr);
    if (FAILED(hr = e->frame->SetPalette(palette.p))) return Failed("SetPalette", hr);
  }
  e->rowBytes = layout.rowBytes;
  // Whole rows that fit in a band, kept between 1 and the image height. Rows of 3000 bytes give
  // 262144 / 3000 = 87; a row longer than the band size gives 0 and is raised to 1, so the band
  // always has room for a row.
  const size_t fit = layout.rowBytes == 0 ? 1 : kBandBytes / layout.rowBytes;
  e->bandRows = fit < 1 ? 1 : fit > layout.height ? layout.height : static_cast<uint32_t>(fit);
  e->rowsLeft = layout.height;
  e->band.resize(static_cast<size_t>(e->bandRows) * layout.rowBytes);
  return "";
}

namespace {

// Passes on just the held rows, so a last band that is only partly full works too. Rows lie back
// to back, which makes the stride equal to rowBytes. The band counts as empty afterwards even if
// the write failed.
std::string WriteBand(PngEncoder* e) {
  const UINT stride = static_cast<UINT>(e->rowBytes);
  const HRESULT hr = e->frame->WritePixels(e->held, stride, stride * e->held, e->band.data());
  e->held = 0;
  return FAILED(hr) ? Failed("WritePixels", hr) : "";
}

}  // namespace

std::string EncodePngRow(PngEncoder* e, const uint8_t* row) {
  if (e->rowsLeft == 0) return "the encoder wants more rows than the image has";
  // The row is copied, so the caller may reuse its buffer as soon as this returns.
  memcpy(e->band.data() + static_cast<size_t>(e->held) * e->rowBytes, row, e->rowBytes);
  e->rowsLeft--;
  // A full band or the last row sends the band on. With 87 rows to a band, 200 rows go out as 87,
  // 87 and 26, and nothing is left for FinishPngEncoder to flush.
  if (++e->held == e->bandRows || e->rowsLeft == 0) return WriteBand(e);
  return "";
}

std::string FinishPngEncoder(PngEncoder* e) {
  if (e->rowsLeft != 0) return "the encoder wants more rows than the image has";
  HRESULT hr;
  // The frame has to be committed before its container; the encoder can still write to the sink
  // during both calls, so a sink failure may first show here.
  if (FAILED(hr = e->frame->Commit())) return Failed("frame Commit", hr);
  if (FAILED(hr = e->encoder->Commit())) return Failed("encoder Commit", hr);
  return "";
}

// Null is accepted, which the caller relies on when the start failed before a record existed.
void FreePngEncoder(PngEncoder* encoder) { delete encoder; }

namespace {

// Ties a pixel format of the Imaging Component to the terms of DecodedPng: kind of pixel, bits per
// sample, and whether blue comes before red.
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

// Decodes the first frame into rows without gaps and returns an empty string, or the step that
// failed. palette needs room for 256 colours; *paletteSize stays 0 for pictures without one.
// Running out of memory leaves as std::bad_alloc, which the caller catches.
std::string DecodePngImage(const uint8_t* data, size_t size, DecodedPng* decoded, std::vector<uint8_t>* pixels,
                           PngColor* palette, uint16_t* paletteSize) {
  Imaging imaging;
  if (!imaging.failure.empty()) return imaging.failure;
  Com<IWICImagingFactory>& factory = imaging.factory;
  HRESULT hr;
  Com<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(&stream))) return Failed("CreateStream", hr);
  // The stream reads the caller's bytes in place, so data must stay valid until this function
  // returns. The cast is there because the interface takes a non-const pointer.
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

  // A borrowed pointer, never released through this name: frame or converted owns the object and
  // outlives its use.
  IWICBitmapSource* source = frame.p;
  Com<IWICBitmapSource> converted;
  // Starts as the converted form, so a format missing from the table needs no further change here.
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
  decoded->littleEndian16 = true;
  decoded->blueFirst = delivery.blueFirst;
  // Computed from the fields just filled in, so it has to come after them.
  decoded->stride = DecodedPngRowBytes(*decoded);
  // The delivery may be wider than the file's own samples (grey with
  // alpha comes as 64-bit RGBA): bound it too.
  const uint64_t bytes = static_cast<uint64_t>(decoded->stride) * height;
  if (bytes > kPngLargestImageBytes || decoded->stride > 0xFFFFFFFFu) return "image too large";

  *paletteSize = 0;
  if (delivery.kind == PngPixelKind::Indexed) {
    Com<IWICPalette> wicPalette;
    if (FAILED(hr = factory->CreatePalette(&wicPalette))) return Failed("CreatePalette", hr);
    // The frame's own palette is the right one, because indexed formats are in the table and so
    // never go through the converter.
    if (FAILED(hr = frame->CopyPalette(wicPalette.p))) return Failed("CopyPalette", hr);
    WICColor colors[256];
    UINT count = 0;
    if (FAILED(hr = wicPalette->GetColors(256, colors, &count))) return Failed("GetColors", hr);
    // Alpha is dropped: 0x80123456 is stored as red 0x12, green 0x34, blue 0x56.
    for (UINT i = 0; i < count && i < 256; i++)
      palette[i] = {static_cast<uint8_t>(colors[i] >> 16), static_cast<uint8_t>(colors[i] >> 8),
                    static_cast<uint8_t>(colors[i])};
    *paletteSize = static_cast<uint16_t>(count < 256 ? count : 256);
  }

  // Allocated only after the size check above, so an oversized claim is turned down before it
  // costs memory.
  pixels->assign(static_cast<size_t>(bytes), 0);
  if (FAILED(hr = source->CopyPixels(nullptr, static_cast<UINT>(decoded->stride), static_cast<UINT>(bytes),
                                     pixels->data())))
    return Failed("CopyPixels", hr);
  return "";
}

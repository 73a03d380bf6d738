// The decoder and its frame. The decoder's state (its picture, whether it
// has been initialised) is under a lock of its own, so that a client may
// call it from several threads (ThreadingModel Both). The frame holds a
// reference to its decoder and reads the picture only once Initialize has
// filled it; it is never changed after, so frames read it without the lock.
#include "wic/wic_decoder.h"

#include <wincodec.h>

#include <new>

#include "wic/wic_ids.h"
#include "wic/wic_module.h"
#include "wic/wic_picture.h"
#include "wic/wic_stream_read.h"

namespace {

// Reads a ZBM stream into memory once and serves the picture to WIC clients through
// reference-counted COM objects. MakeZbmDecoder makes the decoder, Initialize fills its picture
// through ReadZbmStream, and GetFrame then makes a new frame object on each successful call. A
// frame has no pixels of its own: it refers to the decoder's picture, and CopyPixels hands the
// rectangle to ZbmPicture::Copy and turns the outcome into an HRESULT. Decoders and frames also
// report their making and their end to the module's object count, which decides whether the DLL
// may be unloaded.
constexpr double kDotsPerInch = 96.0;

// What the codec has none of (metadata, previews, thumbnails, colour
// profiles): the out parameter emptied, and why.
template <typename Object>
HRESULT Nothing(Object** out, HRESULT why) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return why;
}

// The count is zeroed even when why is an error, so a caller that overlooks the result still sees
// no contexts. The frame passes S_OK, the decoder an error.
HRESULT NoCount(UINT* count, HRESULT why) {
  if (count == nullptr) return E_INVALIDARG;
  *count = 0;
  return why;
}

// The frame keeps a pointer to the decoder, but its constructor and destructor call decoder
// methods, so their bodies stand below the full decoder class.
class ZbmDecoder;

class ZbmFrame final : public IWICBitmapFrameDecode {
 public:
  explicit ZbmFrame(ZbmDecoder* decoder);
  ~ZbmFrame();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override;

  // IWICBitmapSource
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override;
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override;
  // Pixels leave as 24bppBGR whatever the file's depth, so there are no palette indexes to
  // explain.
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;

  // IWICBitmapFrameDecode
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return Nothing(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }
  // No colour profile: the file carries none.
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    return NoCount(actual, S_OK);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return Nothing(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
  }

 private:
  // Starts at one, the reference that GetFrame passes on to its caller without a further AddRef.
  LONG references_ = 1;
  // A counted reference, taken in the constructor and given back in the destructor.
  ZbmDecoder* decoder_;
  // Refers to a member inside the decoder, so it is valid only while decoder_ is held.
  const ZbmPicture& picture_;
};

class ZbmDecoder final : public IWICBitmapDecoder {
 public:
  ZbmDecoder() {
    InitializeCriticalSection(&lock_);
    CountObjectMade();
  }
  ~ZbmDecoder() {
    DeleteCriticalSection(&lock_);
    CountObjectGone();
  }

  // Takes no lock: GetFrame makes a frame only after initialized_ is set, and from then on
  // Initialize leaves the picture alone.
  const ZbmPicture& picture() const { return picture_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    // left is a local copy, so it can still be returned once the object and its counter are gone.
    if (left == 0) delete this;
    return left;
  }

  // IWICBitmapDecoder
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override;
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions options) override;
  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return Nothing(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    return Nothing(preview, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* actual) override {
    return NoCount(actual, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return Nothing(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
  }
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

 private:
  // Starts at one, held by MakeZbmDecoder until its QueryInterface has answered.
  LONG references_ = 1;
  CRITICAL_SECTION lock_;
  bool initialized_ = false;  // under lock_; picture_ is filled and stays as it is
  ZbmPicture picture_;
};

// The one interface of riid that object is, with a reference taken.
template <typename Object>
HRESULT Answer(Object* object, void** out) {
  *out = object;
  object->AddRef();
  return S_OK;
}

HRESULT ZbmDecoder::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Both identifiers give the same pointer, as COM requires a single IUnknown identity for an
  // object.
  if (riid == IID_IUnknown || riid == IID_IWICBitmapDecoder) return Answer(static_cast<IWICBitmapDecoder*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ZbmDecoder::QueryCapability(IStream* stream, DWORD* capability) {
  if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
  *capability = 0;
  bool has = false;
  const HRESULT hr = StreamHasZbmSignature(stream, &has);
  if (FAILED(hr)) return hr;
  // Some files with the signature are refused (1-bit images, for one).
  if (has) *capability = WICBitmapDecoderCapabilityCanDecodeSomeImages;
  // A stream without the signature is an answer, not an error: S_OK with a capability of 0.
  return S_OK;
}

HRESULT ZbmDecoder::Initialize(IStream* stream, WICDecodeOptions) {
  if (stream == nullptr) return E_INVALIDARG;
  EnterCriticalSection(&lock_);
  // This result stands when a picture has already been read: a second Initialize is turned away
  // without touching the stream or the rows that frames may be reading.
  HRESULT hr = WINCODEC_ERR_WRONGSTATE;
  if (!initialized_) {
    // The lock is held for the whole read, so GetFrameCount and GetFrame on another thread wait
    // and never see a half-filled picture.
    hr = ReadZbmStream(stream, &picture_);
    initialized_ = SUCCEEDED(hr);
    // A refused file leaves no rows behind: the decoder may be given
    // another stream.
    if (!initialized_) picture_.Clear();
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

HRESULT ZbmDecoder::GetContainerFormat(GUID* format) {
  if (format == nullptr) return E_INVALIDARG;
  *format = kZbmContainerFormat;
  return S_OK;
}

// The component info of this class, as WIC reads it from the registry.
HRESULT ZbmDecoder::GetDecoderInfo(IWICBitmapDecoderInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  IWICImagingFactory* factory = nullptr;
  // Needs COM initialised on the calling thread; otherwise the failure is returned and info stays
  // null.
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IWICComponentInfo* component = nullptr;
  hr = factory->CreateComponentInfo(kZbmDecoderClsid, &component);
  if (SUCCEEDED(hr)) {
    // A successful query gives the caller a reference of its own, so component and factory are
    // released here whatever the outcome.
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
  }
  factory->Release();
  return hr;
}

HRESULT ZbmDecoder::GetFrameCount(UINT* count) {
  if (count == nullptr) return E_INVALIDARG;
  EnterCriticalSection(&lock_);
  // Copied under the lock and used after it. The flag never goes back to false once set, so a true
  // answer cannot go stale.
  const bool ready = initialized_;
  LeaveCriticalSection(&lock_);
  *count = ready ? 1 : 0;
  return ready ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
}

HRESULT ZbmDecoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
  if (frame == nullptr) return E_INVALIDARG;
  *frame = nullptr;
  EnterCriticalSection(&lock_);
  HRESULT hr = S_OK;
  if (!initialized_) {
    hr = WINCODEC_ERR_NOTINITIALIZED;
  } else if (index != 0) {
    // Initialisation is tested first: index 1 gives WINCODEC_ERR_NOTINITIALIZED on a fresh decoder
    // and this error after a successful read.
    hr = WINCODEC_ERR_FRAMEMISSING;
  } else {
    *frame = new (std::nothrow) ZbmFrame(this);
    // The frame's constructor has by now taken its reference to the decoder, so the client may
    // release the decoder and keep the frame.
    if (*frame == nullptr) hr = E_OUTOFMEMORY;
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

ZbmFrame::ZbmFrame(ZbmDecoder* decoder) : decoder_(decoder), picture_(decoder->picture()) {
  decoder_->AddRef();
  CountObjectMade();
}

ZbmFrame::~ZbmFrame() {
  // This may destroy the decoder, when the client let go of it before the frame; picture_ must not
  // be read after this line.
  decoder_->Release();
  CountObjectGone();
}

HRESULT ZbmFrame::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IWICBitmapFrameDecode derives from IWICBitmapSource, so one pointer serves all three
  // identifiers.
  if (riid == IID_IUnknown || riid == IID_IWICBitmapSource || riid == IID_IWICBitmapFrameDecode)
    return Answer(static_cast<IWICBitmapFrameDecode*>(this), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ZbmFrame::Release() {
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

HRESULT ZbmFrame::GetSize(UINT* width, UINT* height) {
  if (width == nullptr || height == nullptr) return E_INVALIDARG;
  *width = static_cast<UINT>(picture_.width());
  *height = static_cast<UINT>(picture_.height());
  return S_OK;
}

HRESULT ZbmFrame::GetPixelFormat(WICPixelFormatGUID* format) {
  if (format == nullptr) return E_INVALIDARG;
  *format = GUID_WICPixelFormat24bppBGR;
  return S_OK;
}

// The file keeps no resolution the reader passes on: the screen's.
HRESULT ZbmFrame::GetResolution(double* dpiX, double* dpiY) {
  if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
  *dpiX = kDotsPerInch;
  *dpiY = kDotsPerInch;
  return S_OK;
}

HRESULT ZbmFrame::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  // A null rect asks for the whole picture; the four zeros are then placeholders that Copy
  // replaces with the full size.
  const PictureCopy copy = rect == nullptr
                               ? picture_.Copy(true, 0, 0, 0, 0, stride, bufferSize, buffer)
                               : picture_.Copy(false, rect->X, rect->Y, rect->Width, rect->Height, stride, bufferSize,
                                               buffer);
  // For two rows of 10 pixels, a row takes 30 bytes. A stride of 28 is a bad argument, while a
  // stride of 32 needs 32 + 30 = 62 bytes, so a buffer of 60 is reported as insufficient.
  switch (copy) {
    case PictureCopy::Copied:
      return S_OK;
    case PictureCopy::ShortBuffer:
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    case PictureCopy::BadArgument:
      break;
  }
  return E_INVALIDARG;
}

}  // namespace

// QueryInterface raises the count from 1 to 2 and Release brings it back to 1, the caller's. When
// riid is refused, the same Release takes the count to 0 and destroys the decoder.
HRESULT MakeZbmDecoder(REFIID riid, void** object) {
  ZbmDecoder* decoder = new (std::nothrow) ZbmDecoder();
  if (decoder == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = decoder->QueryInterface(riid, object);
  decoder->Release();
  return hr;
}

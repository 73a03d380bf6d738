// The codec tests' factory, readers and stream.
#include "wic_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "wic/wic_ids.h"

namespace {

// Reads four bytes, lowest first, so 36 00 00 00 in hex gives 54. The caller must make sure that
// at + 3 is inside the vector. The top byte is cast before its shift because a promoted int would
// overflow from 0x80 up.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Holds its own copy of the bytes, so the source vector may go away first. Release deletes the
// object at zero, so it must live on the heap.
class ByteStream final : public IStream {
 public:
  ByteStream(const std::vector<uint8_t>& bytes, const StreamShape& shape) : bytes_(bytes), shape_(shape) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  // The count is cut to the bytes left, then to pieceLimit, and only then tested against failAt. A
  // short piece gives S_FALSE even when more bytes follow: with pieceLimit 3, a Read of 8 gives 3
  // and S_FALSE.
  HRESULT STDMETHODCALLTYPE Read(void* to, ULONG want, ULONG* got) override {
    ULONG count = 0;
    // Seek may have put the position past the end, where the unsigned subtraction would wrap
    // round.
    if (position_ < bytes_.size()) {
      const uint64_t left = bytes_.size() - position_;
      count = left < want ? static_cast<ULONG>(left) : want;
    }
    if (shape_.pieceLimit != 0 && count > shape_.pieceLimit) count = shape_.pieceLimit;
    // A Read may end exactly at failAt: with failAt 10 and position 8, two bytes succeed and three
    // fail. A failed Read copies nothing and leaves the position alone.
    if (shape_.failAt >= 0 && position_ + count > static_cast<uint64_t>(shape_.failAt)) {
      if (got != nullptr) *got = 0;
      return STG_E_READFAULT;
    }
    memcpy(to, bytes_.data() + position_, count);
    position_ += count;
    // Only the reported number is false; the copy, the position and the return code still follow
    // count.
    if (got != nullptr) *got = shape_.overReport ? want + 1 : count;
    return count < want ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  // Any origin other than the current position or the end counts from the start. Going past the
  // end is allowed, and a later Read then gives 0 bytes; a target below zero fails and leaves the
  // position as it was.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(position_);
    if (origin == STREAM_SEEK_END) base = Size();
    const int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(to);
    if (now != nullptr) now->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (shape_.statFails) return E_NOTIMPL;
    // Clearing the whole structure also leaves the name pointer null, so the caller has no string
    // to free.
    memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(Size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Used by Stat and by a seek to the end, but not by Read, which goes by the real bytes. The two
  // disagree once claimedSize is set.
  int64_t Size() const {
    return shape_.claimedSize >= 0 ? shape_.claimedSize : static_cast<int64_t>(bytes_.size());
  }

  LONG references_ = 1;
  std::vector<uint8_t> bytes_;
  StreamShape shape_;
  uint64_t position_ = 0;
};

}  // namespace

IWICImagingFactory* Factory() {
  // The static runs its initialiser once, so later calls get the same pointer, null included if
  // creation failed. The factory is kept for the life of the process, and callers don't release
  // it.
  static IWICImagingFactory* factory = [] {
    IWICImagingFactory* made = nullptr;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&made));
    EXPECT_EQ(hr, S_OK) << "no WIC imaging factory";
    return made;
  }();
  return factory;
}

IWICBitmapDecoder* NewZbmDecoder() {
  // Called for its side effect: COM must be started before CoCreateInstance can work.
  Factory();
  IWICBitmapDecoder* decoder = nullptr;
  const HRESULT hr = CoCreateInstance(kZbmDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                      reinterpret_cast<void**>(&decoder));
  EXPECT_EQ(hr, S_OK) << "the codec's class is not registered";
  return decoder;
}

BgrPicture ReadConverterBmp(const std::vector<uint8_t>& bmp) {
  BgrPicture picture;
  // 54 is the 14-byte file header plus a 40-byte info header, which keeps the fixed offsets read
  // below within the data.
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return picture;
  const uint32_t pixelsAt = Le32(bmp, 10), infoSize = Le32(bmp, 14);
  const int32_t width = static_cast<int32_t>(Le32(bmp, 18)), height = static_cast<int32_t>(Le32(bmp, 22));
  const int bits = bmp[28] | bmp[29] << 8;
  if (Le32(bmp, 30) != 0 || width < 1 || height < 1) return picture;
  if (bits != 2 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return picture;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4 gives
  // 12 bytes.
  const size_t rowBytes = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  const size_t tableAt = 14 + infoSize;
  if (pixelsAt + rowBytes * height > bmp.size()) return picture;
  // Set only after the checks above, so a refused file keeps width 0.
  picture.width = width;
  picture.height = height;
  picture.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; y++) {
    // The file's last row is the top of the picture: with height 3, y 0 reads stored row 2.
    const uint8_t* row = bmp.data() + pixelsAt + rowBytes * (height - 1 - y);
    uint8_t* out = picture.bgr.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; x++, out += 3) {
      const uint8_t* colour;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * bits;
        // The leftmost pixel sits in the highest bits. At 2 bits, x 5 starts at bit 10, so byte 1
        // is shifted right by 8 - 2 - 2 = 4 and masked with 3.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        colour = bmp.data() + tableAt + 4 * index;
      } else {
        colour = row + static_cast<size_t>(x) * (bits / 8);
      }
      // Table entries and 32-bit pixels have a fourth byte, which is dropped here.
      memcpy(out, colour, 3);
    }
  }
  return picture;
}

// Each step runs only if the one before succeeded, so hr keeps the first failure. The decoder
// stays the caller's to release.
Decoded ReadDecoder(IWICBitmapDecoder* decoder) {
  Decoded d;
  UINT frames = 0;
  IWICBitmapFrameDecode* frame = nullptr;
  d.hr = decoder->GetContainerFormat(&d.container);
  if (SUCCEEDED(d.hr)) d.hr = decoder->GetFrameCount(&frames);
  if (SUCCEEDED(d.hr) && frames != 1) d.hr = E_UNEXPECTED;
  if (SUCCEEDED(d.hr)) d.hr = decoder->GetFrame(0, &frame);
  if (FAILED(d.hr)) return d;
  UINT width = 0, height = 0;
  d.hr = frame->GetSize(&width, &height);
  if (SUCCEEDED(d.hr)) d.hr = frame->GetPixelFormat(&d.format);
  if (SUCCEEDED(d.hr)) {
    // Rows padded to whole words, as most callers ask.
    const UINT stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> padded(static_cast<size_t>(stride) * height);
    d.hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(padded.size()), padded.data());
    d.picture.width = static_cast<int>(width);
    d.picture.height = static_cast<int>(height);
    // Strips the padding: at width 5 the stride is 16, and 15 bytes of each row are kept. If
    // CopyPixels failed, the picture has its size but no pixels.
    for (UINT y = 0; y < height && SUCCEEDED(d.hr); y++)
      d.picture.bgr.insert(d.picture.bgr.end(), padded.begin() + static_cast<size_t>(y) * stride,
                           padded.begin() + static_cast<size_t>(y) * stride + width * 3);
  }
  frame->Release();
  return d;
}

Decoded DecodeFile(const std::string& path) {
  IWICBitmapDecoder* decoder = nullptr;
  Decoded d;
  d.hr = Factory()->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                              WICDecodeMetadataCacheOnDemand, &decoder);
  if (FAILED(d.hr)) return d;
  d = ReadDecoder(decoder);
  // A count other than 0 means that something still holds the decoder, so a leaked reference fails
  // the test.
  EXPECT_EQ(decoder->Release(), 0u);
  return d;
}

Decoded DecodeStream(IStream* stream) {
  IWICBitmapDecoder* decoder = nullptr;
  Decoded d;
  d.hr = Factory()->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  if (FAILED(d.hr)) return d;
  d = ReadDecoder(decoder);
  EXPECT_EQ(decoder->Release(), 0u);
  return d;
}

Decoded DecodeWithZbmDecoder(IStream* stream) {
  IWICBitmapDecoder* decoder = NewZbmDecoder();
  Decoded d;
  // The result keeps its default E_FAIL when no decoder could be made.
  if (decoder == nullptr) return d;
  d.hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(d.hr)) d = ReadDecoder(decoder);
  EXPECT_EQ(decoder->Release(), 0u);
  return d;
}

IStream* NewByteStream(const std::vector<uint8_t>& bytes, const StreamShape& shape) {
  // The stream starts with one reference, which belongs to the caller, who must release it.
  return new ByteStream(bytes, shape);
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  // Length -1 converts the terminator too, and n counts it: "abc" gives 4, cut to 3 below. A
  // failed conversion gives 0 and so an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

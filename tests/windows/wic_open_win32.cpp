// wic_open.exe FILE: opens FILE through the factory of the Windows Imaging
// Component, as every program that reads images through it does, and
// prints the size of its first frame. Tells the installer's tests whether
// the ZBM codec is registered where WIC looks for decoders.
//   exit 0   "W H", read by the ZBM decoder
//   exit 1   "error 0xHHHHHHHH" (no decoder took the file, or it refused
//            it), or "another decoder" (the file was read, not by ours)
//   exit 2   bad usage, or no WIC
#include <windows.h>
#include <shellapi.h>
#include <wincodec.h>

#include <cstdio>

#include "wic/wic_ids.h"

namespace {

// The size of the file's first frame through WIC; the HRESULT of the first
// step that failed otherwise. Everything taken is given back on the way out.
HRESULT ReadSize(IWICImagingFactory* factory, const wchar_t* path, GUID* format, UINT* width, UINT* height) {
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  HRESULT hr = factory->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &decoder);
  if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(format);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(hr)) hr = frame->GetSize(width, height);
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  return hr;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 2) {
    std::fprintf(stderr, "usage: wic_open FILE\n");
    return 2;
  }
  int rc = 2;
  IWICImagingFactory* factory = nullptr;
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  if (com && SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    GUID format{};
    UINT width = 0, height = 0;
    const HRESULT hr = ReadSize(factory, argv[1], &format, &width, &height);
    rc = 1;
    if (FAILED(hr)) {
      std::printf("error 0x%08lX\n", static_cast<unsigned long>(hr));
    } else if (!IsEqualGUID(format, kZbmContainerFormat)) {
      std::printf("another decoder\n");
    } else {
      std::printf("%u %u\n", width, height);
      rc = 0;
    }
    factory->Release();
  } else {
    std::fprintf(stderr, "wic_open: no imaging factory\n");
  }
  if (com) CoUninitialize();
  LocalFree(argv);
  return rc;
}

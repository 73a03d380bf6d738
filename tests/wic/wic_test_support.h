// What the codec's tests share: the real WIC factory, pictures as the
// codec gives them and as the converter's BMP files hold them, and an
// IStream of bytes that can be made to read in small pieces, to lack a
// Stat, to fail or to lie.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

// Blue, green, red rows, the top row first, width x 3 bytes each.
struct BgrPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;
};

// WIC's imaging factory (COM started on first use, multithreaded).
IWICImagingFactory* Factory();
// A new decoder of the codec's class, not initialised.
IWICBitmapDecoder* NewZbmDecoder();

// The pixels of an uncompressed bottom-up BMP file image as the converter
// writes them (2, 4 and 8 bits with a colour table, 24 and 32 bits);
// width 0 for anything else.
BgrPicture ReadConverterBmp(const std::vector<uint8_t>& bmp);

// What a decoder came to: the result of the first call that failed, or
// S_OK with its one frame's size, pixel format and pixels.
struct Decoded {
  HRESULT hr = E_FAIL;
  GUID container = {};
  GUID format = {};
  BgrPicture picture;
};
// The frame of an initialised decoder, copied whole.
Decoded ReadDecoder(IWICBitmapDecoder* decoder);
// Through the factory: a file by its name, a stream.
Decoded DecodeFile(const std::string& path);
Decoded DecodeStream(IStream* stream);
// Through the codec's own decoder, Initialize on the stream.
Decoded DecodeWithZbmDecoder(IStream* stream);

// An IStream over bytes. pieceLimit: at most that many bytes a Read (0: no
// limit); statFails: Stat gives E_NOTIMPL; failAt: a Read that reaches that
// offset fails with STG_E_READFAULT; overReport: Read claims one byte more
// than asked; claimedSize: what Stat and a seek to the end say (default:
// the bytes' size).
struct StreamShape {
  ULONG pieceLimit = 0;
  bool statFails = false;
  int64_t failAt = -1;
  bool overReport = false;
  int64_t claimedSize = -1;
};
IStream* NewByteStream(const std::vector<uint8_t>& bytes, const StreamShape& shape = StreamShape());

std::wstring Wide(const std::string& text);

// Reading a ZBM file from an IStream: its size asked first, then its bytes
// a piece at a time into the picture's reader.
#include "wic/wic_stream_read.h"

#include <wincodec.h>

#include <cstdlib>

#include "wic/wic_picture_read.h"

namespace {

constexpr ULONG kPieceBytes = 64 * 1024;
constexpr ULONG kSignatureBytes = 6;

// The stream's size: its Stat, or a seek to its end for a stream that has
// none. The position is left at the start.
HRESULT StreamSize(IStream* stream, uint64_t* size) {
  STATSTG stat = {};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(hr)) {
    *size = stat.cbSize.QuadPart;
  } else {
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER end = {};
    hr = stream->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    *size = end.QuadPart;
  }
  LARGE_INTEGER zero = {};
  return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Up to want bytes at the stream's position into bytes, in as many reads
// as the stream takes; got is short of want only at the stream's end.
HRESULT ReadPiece(IStream* stream, uint8_t* bytes, ULONG want, ULONG* got) {
  *got = 0;
  while (*got < want) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes + *got, want - *got, &read);
    if (FAILED(hr)) return hr;
    if (read > want - *got) return WINCODEC_ERR_STREAMREAD;
    if (read == 0) break;
    *got += read;
  }
  return S_OK;
}

HRESULT ResultOf(PictureRead read) {
  switch (read) {
    case PictureRead::Read:
      return S_OK;
    case PictureRead::NotZbm:
      return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case PictureRead::NoMemory:
      return E_OUTOFMEMORY;
    case PictureRead::Refused:
      break;
  }
  return WINCODEC_ERR_BADIMAGE;
}

}  // namespace

HRESULT ReadZbmStream(IStream* stream, ZbmPicture* picture) {
  uint64_t size = 0;
  HRESULT hr = StreamSize(stream, &size);
  if (FAILED(hr)) return hr;

  uint8_t* piece = static_cast<uint8_t*>(malloc(kPieceBytes));
  if (piece == nullptr) return E_OUTOFMEMORY;
  // The pieces up to the size the stream gave, or to its end when that
  // comes first; the first one is the signature alone, so that another
  // file is told apart before the rest is read.
  PictureReader reader(picture);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const ULONG limit = done == 0 ? kSignatureBytes : kPieceBytes;
    ULONG got = 0;
    hr = ReadPiece(stream, piece, left < limit ? static_cast<ULONG>(left) : limit, &got);
    if (FAILED(hr) || got == 0 || !reader.Feed(piece, got)) break;
    done += got;
  }
  free(piece);
  return FAILED(hr) ? hr : ResultOf(reader.Finish());
}

HRESULT StreamHasZbmSignature(IStream* stream, bool* has) {
  *has = false;
  LARGE_INTEGER zero = {};
  ULARGE_INTEGER position = {};
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) return hr;
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  uint8_t bytes[kSignatureBytes];
  ULONG got = 0;
  if (SUCCEEDED(hr)) hr = ReadPiece(stream, bytes, kSignatureBytes, &got);
  if (SUCCEEDED(hr)) *has = ZbmHasSignature(bytes, got) != 0;
  LARGE_INTEGER back = {};
  back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
  const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
  return FAILED(hr) ? hr : restored;
}

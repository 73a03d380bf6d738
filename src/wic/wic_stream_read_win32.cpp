// Reading a ZBM file from an IStream: its size asked first, then its bytes
// a piece at a time into the row reader, whose rows go into the picture.
#include "wic/wic_stream_read.h"

#include <wincodec.h>

#include <cstdlib>

#include "image/zbm_row_reader.h"

namespace {

constexpr ULONG kPieceBytes = 64 * 1024;
constexpr ULONG kSignatureBytes = 6;

struct PictureSink {
  ZbmPicture* picture;
  bool noMemory;  // the picture's size or a block of its rows could not be had
};

int OnInfo(void* context, const ZbmImageInfo* info) {
  PictureSink* sink = static_cast<PictureSink*>(context);
  if (sink->picture->Start(info->width, info->height, info->topDown != 0)) return 1;
  sink->noMemory = true;
  return -1;
}

int OnRow(void* context, int32_t, const uint8_t* rgb) {
  PictureSink* sink = static_cast<PictureSink*>(context);
  if (sink->picture->PutRow(rgb)) return 1;
  sink->noMemory = true;
  return 0;
}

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

HRESULT Refusal(int result, const PictureSink& sink) {
  if (result == ZBM_READ_NO_MEMORY || sink.noMemory) return E_OUTOFMEMORY;
  return WINCODEC_ERR_BADIMAGE;
}

}  // namespace

HRESULT ReadZbmStream(IStream* stream, ZbmPicture* picture) {
  uint64_t size = 0;
  HRESULT hr = StreamSize(stream, &size);
  if (FAILED(hr)) return hr;

  PictureSink sink = {picture, false};
  const ZbmRowSink rowSink = {&sink, OnInfo, OnRow};
  uint8_t* piece = static_cast<uint8_t*>(malloc(kPieceBytes));
  ZbmRowReader* reader = ZbmRowReaderNew(&rowSink);
  if (piece == nullptr || reader == nullptr) hr = E_OUTOFMEMORY;

  // The signature alone first, so that another file is told apart before
  // the reader reports on it; then the rest a piece at a time, up to the
  // size the stream gave, or to its end when that comes first.
  uint64_t done = 0;
  int result = ZBM_READ_OK;
  while (SUCCEEDED(hr) && done < size) {
    const uint64_t left = size - done;
    const ULONG limit = done == 0 ? kSignatureBytes : kPieceBytes;
    ULONG got = 0;
    hr = ReadPiece(stream, piece, left < limit ? static_cast<ULONG>(left) : limit, &got);
    if (SUCCEEDED(hr) && done == 0 && !ZbmHasSignature(piece, got)) hr = WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    if (FAILED(hr) || got == 0) break;
    done += got;
    result = ZbmRowReaderFeed(reader, piece, got, nullptr, 0);
    if (result != ZBM_READ_OK) hr = Refusal(result, sink);
  }
  if (SUCCEEDED(hr) && done < kSignatureBytes) hr = WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  if (SUCCEEDED(hr)) {
    result = ZbmRowReaderFinish(reader, nullptr, 0);
    if (result != ZBM_READ_OK || sink.noMemory) {
      hr = Refusal(result, sink);
    } else if (!picture->Complete()) {
      hr = WINCODEC_ERR_BADIMAGE;
    }
  }
  ZbmRowReaderFree(reader);
  free(piece);
  return hr;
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

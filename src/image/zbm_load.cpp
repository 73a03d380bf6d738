// LoadZbm, the viewer's load: the file read whole, its stream decoded into a
// block of its own and taken in by ZBmake2.
#include "image/zbm_load.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/file_read.h"
#include "base/large_block.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"

namespace {

struct LoadRequest {
  Reporter to;
  ImageRecord* record;
  const char* path;
};

int LoadReadBytes(void* context, uint8_t* input, size_t fileSize) {
  const LoadRequest* request = static_cast<const LoadRequest*>(context);
  return LoadZbmBytes(request->to, request->record, request->path, input, fileSize);
}

}  // namespace

int CheckSourcePath(Reporter to, const char* path) {
  if (strlen(path) < sizeof(ImageRecord::sourcePath)) return 1;
  ReportStatus(to, GeneralError, "path too long");
  return 0;
}

int LoadZbm(Reporter to, ImageRecord* record, const char* path, int imageNumber) {
  (void)imageNumber;
  if (!CheckSourcePath(to, path)) return 0;
  LoadRequest request = {to, record, path};
  return ReadWholeFile(to, path, LargeBlockRead(kZbmInputSlack), LoadReadBytes, &request);
}

const char kZbmNoOutputMemory[] = "no memory for the output buffer";

void ReportDecoderRefusal(Reporter to, const char* refusal) {
  if (refusal == kZbmNoOutputMemory)
    ReportStatus(to, NoMemory);
  else
    ReportStatus(to, GeneralError, refusal);
}

void RestoreInvertedBytes(uint8_t* output, size_t decodedLength) {
  // The inverted bytes are always 100; those of them past a shorter image
  // are the inverse of zeros, as though the buffer had been cleared.
  const size_t inverted = decodedLength < kZbmInvertedBytes ? decodedLength : kZbmInvertedBytes;
  for (size_t i = 0; i < inverted; i++) output[i] = static_cast<uint8_t>(~output[i]);
  memset(output + inverted, 0xFF, kZbmInvertedBytes - inverted);
}

const char* DecodeZbmImage(const uint8_t* input, size_t fileSize, ZbmDecodedImage* decoded,
                           ZbmInputProgress* progress) {
  decoded->image = nullptr;
  decoded->length = 0;
  ZbmHeader header;
  if (const char* refusal = CheckZbmHeader(input, fileSize, &header)) return refusal;

  const uint64_t capacity = ZbmOutputCapacity(header, fileSize);
  // Not cleared: the decoder writes every byte up to the decoded length
  // (the zeros of overlapping back-references included), and nothing reads
  // past it, so it may use the rest as scratch.
  uint8_t* output = nullptr;
  if (capacity <= SIZE_MAX) output = static_cast<uint8_t*>(AllocateLargeBlock(static_cast<size_t>(capacity)));
  if (output == nullptr) return kZbmNoOutputMemory;
  decoded->image = output;
  const ZbmDecodeResult result =
      DecodeZbmStream(input + header.streamOffset, input + fileSize, output,
                      output + static_cast<size_t>(ZbmOutputLimit(header, capacity)), progress, ZbmOutputScratch);
  if (result.refusal != nullptr) return result.refusal;
  RestoreInvertedBytes(output, result.decodedLength);
  decoded->length = result.decodedLength;
  return nullptr;
}

int LoadZbmBytes(Reporter to, ImageRecord* record, const char* path, const uint8_t* input, size_t fileSize) {
  ZbmDecodedImage decoded;
  const char* refusal = DecodeZbmImage(input, fileSize, &decoded);
  int made = 0;
  if (refusal != nullptr)
    ReportDecoderRefusal(to, refusal);
  else
    made = ZBmake2(to, record, decoded.image, decoded.length, 0) == 1;  // it makes its own report
  // Every way out: the report first, then the output buffer is given back.
  free(decoded.image);
  if (!made) return 0;
  CopyText(record->sourcePath, sizeof record->sourcePath, path);
  record->imageCount = 1;
  record->imageIndex = 1;
  return 1;
}

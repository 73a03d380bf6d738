// The ZBM container's checks: signature, header, the output's bounds.
#include "image/zbm_container.h"

#include "base/win_types.h"
#include "image/zbm_format.h"

const char kZbmHeaderIdError[] = "header ID error";
const char kZbmShortFile[] = "file shorter than header";
const char kZbmOffsetOutsideFile[] = "stream offset outside file";

const char* CheckZbmSignature(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < kZbmSignatureSize && i < size; i++)
    if (bytes[i] != kZbmSignature[i]) return kZbmHeaderIdError;
  return nullptr;
}

ZbmHeader ReadZbmHeader(const uint8_t* head) {
  return {ReadLe32(head + kZbmDecodedSizeAt), ReadLe32(head + kZbmStreamOffsetAt)};
}

const char* CheckZbmHeader(const uint8_t* file, size_t size, ZbmHeader* header) {
  // A file shorter than the signature is short only while its bytes match
  // it as far as they go; any other bytes are another signature.
  if (const char* refusal = CheckZbmSignature(file, size)) return refusal;
  if (size < kZbmHeaderSize) return kZbmShortFile;
  *header = ReadZbmHeader(file);
  if (header->streamOffset >= size) return kZbmOffsetOutsideFile;
  return nullptr;
}

uint64_t ZbmOutputCapacity(const ZbmHeader& header, size_t fileSize) {
  uint64_t declared = static_cast<uint64_t>(header.decodedSize) + kZbmOutputSlack;
  uint64_t streamBits = 0;
  if (fileSize > header.streamOffset) streamBits = (static_cast<uint64_t>(fileSize) - header.streamOffset) * 8 - 1;
  // No token gives more than 127 bytes for 18 bits.
  uint64_t producible = (streamBits / kZbmBackReferenceBits + 1) * kZbmMaxLength;
  uint64_t capacity = declared < producible ? declared : producible;
  return capacity < kZbmInvertedBytes ? kZbmInvertedBytes : capacity;
}

uint64_t ZbmOutputLimit(const ZbmHeader& header, uint64_t capacity) {
  uint64_t declared = static_cast<uint64_t>(header.decodedSize) + kZbmOutputSlack;
  return declared < capacity ? declared : capacity;
}

// The ZBM encoder's writing of its files (see zbm_stream_writer.h).
#include "image/zbm_stream_writer.h"

#include <cstring>

#include "base/win_types.h"
#include "image/zbm_format.h"

void PutZbmHeader(uint8_t* file, uint32_t decodedSize, uint32_t streamOffset) {
  memcpy(file, kZbmSignature, kZbmSignatureSize);
  WriteLe32(file + kZbmDecodedSizeAt, decodedSize);
  WriteLe32(file + kZbmStreamOffsetAt, streamOffset);
}

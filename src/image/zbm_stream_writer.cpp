// The ZBM encoder's writing of its files (see zbm_stream_writer.h).
#include "image/zbm_stream_writer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/large_block.h"
#include "base/win_types.h"
#include "image/zbm_format.h"

// Lays out a ZBM file's header, turns chosen steps into stream tokens and allocates the buffer for
// a file's bytes.
void PutZbmHeader(uint8_t* file, uint32_t decodedSize, uint32_t streamOffset) {
  memcpy(file, kZbmSignature, kZbmSignatureSize);
  WriteLe32(file + kZbmDecodedSizeAt, decodedSize);
  WriteLe32(file + kZbmStreamOffsetAt, streamOffset);
}

// step and distance are indexed relative to from, data by absolute position. The last token may
// run past until, so the return value is where the tokens really end.
uint32_t EmitTokens(StreamOut* out, const uint8_t* data, uint32_t from, uint32_t until, const uint8_t* step,
                    const uint16_t* distance) {
  uint32_t p = from;
  while (p < until) {
    const uint8_t choice = step[p - from];
    if (choice & kZbmCopyFlag) {
      // The head, then the distance.
      out->Put((static_cast<uint32_t>(choice) << kZbmDistanceBits) | distance[p - from], kZbmBackReferenceBits);
      // kZbmMaxLength doubles as the mask for the length bits; a zero length would loop forever.
      p += choice & kZbmMaxLength;
    } else {
      out->PutLiteralRun(data + p, choice);
      p += choice;
    }
  }
  return p;
}

ZbmFileBytes FileRoom(size_t size, FileWrites writes) {
  ZbmFileBytes file;
  // malloc(0) may return null, which would pass for a failed allocation below.
  const size_t room = size ? size : 1;
  file.bytes = static_cast<uint8_t*>(writes == FileWrites::Through ? AllocateLargeBlock(room) : malloc(room));
  if (file.bytes == nullptr) throw std::bad_alloc();
  return file;
}

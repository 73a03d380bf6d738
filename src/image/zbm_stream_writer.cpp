// The ZBM encoder's writing of its files (see zbm_stream_writer.h).
#include "image/zbm_stream_writer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/large_block.h"
#include "base/win_types.h"
#include "image/zbm_format.h"

void PutZbmHeader(uint8_t* file, uint32_t decodedSize, uint32_t streamOffset) {
  memcpy(file, kZbmSignature, kZbmSignatureSize);
  WriteLe32(file + kZbmDecodedSizeAt, decodedSize);
  WriteLe32(file + kZbmStreamOffsetAt, streamOffset);
}

// Writes the chosen tokens, most significant bit first, from the unused
// first bit to the end token, into o (exactly the bytes that the cost
// said). Each choice is its token's head as a byte: the copy flag and the
// length.
void EmitTokens(const uint8_t* data, uint32_t n, const uint8_t* step, const uint16_t* distance, uint8_t* o) {
  StreamOut out{o};
  for (uint32_t p = 0; p < n;) {
    const uint8_t choice = step[p];
    if (choice & kZbmCopyFlag) {
      // The head, then the distance.
      out.Put((static_cast<uint32_t>(choice) << kZbmDistanceBits) | distance[p], kZbmBackReferenceBits);
      p += choice & kZbmMaxLength;
    } else {
      out.PutLiteralRun(data + p, choice);
      p += choice;
    }
  }
  out.Put(0, kZbmEndTokenBits);  // the end token: a head of zeros
  out.Finish();
}

ZbmFileBytes FileRoom(size_t size, FileWrites writes) {
  ZbmFileBytes file;
  const size_t room = size ? size : 1;
  file.bytes = static_cast<uint8_t*>(writes == FileWrites::Through ? AllocateLargeBlock(room) : malloc(room));
  if (file.bytes == nullptr) throw std::bad_alloc();
  return file;
}

// The ZBM encoder's writing of its files: the header, and the stream as
// whole bytes with the bits of a partly filled one waiting.
#pragma once

#include <cstdint>

// The header into the first kZbmHeaderSize bytes of file, which are zero:
// the signature and the two sizes.
void PutZbmHeader(uint8_t* file, uint32_t decodedSize, uint32_t streamOffset);

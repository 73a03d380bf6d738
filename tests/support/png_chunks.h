// PNG files taken apart into their chunks and put together again, for
// tests that rearrange or damage a file the project's writer made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PngChunk {
  std::string type;  // four letters
  std::vector<uint8_t> data;
};

// The chunks after the signature, up to the end of the file. False when
// there is no signature or a chunk runs past the end.
bool SplitPngChunks(const std::vector<uint8_t>& png, std::vector<PngChunk>* chunks);

// The signature and the chunks, each with its length and its CRC.
std::vector<uint8_t> JoinPngChunks(const std::vector<PngChunk>& chunks);

// The chunks with every IDAT chunk's data in the first one, the others
// left out.
std::vector<PngChunk> WithOneIdat(const std::vector<PngChunk>& chunks);

// PNG files split into their chunks and joined again, with the CRCs made anew;
// a file's image data gathered into one IDAT chunk.
#include "support/png_chunks.h"

#include <cstring>

namespace {

// Takes a PNG byte image apart into type and data pairs and joins such pairs again. Splitting
// checks lengths but skips each stored CRC, and joining works out length and CRC from the data at
// hand, so chunks edited in between still come out consistent.
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// The CRC-32 of PNG (and zlib): reflected, polynomial 0xEDB88320, a bit
// at a time.
uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; i++) {
    crc ^= bytes[i];
    // The mask is all ones when the low bit is set, else 0, so the polynomial goes in without a
    // branch.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

bool SplitPngChunks(const std::vector<uint8_t>& png, std::vector<PngChunk>* chunks) {
  if (png.size() < 8 || memcmp(png.data(), kSignature, 8) != 0) return false;
  for (size_t at = 8; at < png.size();) {
    // Length, type and CRC take 4 bytes each; checking for these 12 first keeps the subtraction
    // below from wrapping.
    if (png.size() - at < 12) return false;
    const uint32_t length = ReadBe32(&png[at]);
    if (length > png.size() - at - 12) return false;
    PngChunk c;
    c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    c.data.assign(png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
    // Appended without clearing, so after a false return the chunks before the bad one remain.
    chunks->push_back(std::move(c));
    at += 12 + static_cast<size_t>(length);
  }
  return true;
}

std::vector<uint8_t> JoinPngChunks(const std::vector<PngChunk>& chunks) {
  std::vector<uint8_t> png(kSignature, kSignature + 8);
  for (const PngChunk& c : chunks) {
    PutBe32(&png, static_cast<uint32_t>(c.data.size()));
    const size_t typeAt = png.size();
    png.insert(png.end(), c.type.begin(), c.type.end());
    png.insert(png.end(), c.data.begin(), c.data.end());
    // The CRC covers type and data but not the length field.
    PutBe32(&png, Crc(0, &png[typeAt], png.size() - typeAt));
  }
  return png;
}

std::vector<PngChunk> WithOneIdat(const std::vector<PngChunk>& chunks) {
  std::vector<PngChunk> joined;
  // chunks.size() means no IDAT yet; an index into joined is always smaller.
  size_t first = chunks.size();
  for (size_t i = 0; i < chunks.size(); i++) {
    if (chunks[i].type != "IDAT") {
      joined.push_back(chunks[i]);
    } else if (first == chunks.size()) {
      first = joined.size();
      joined.push_back(chunks[i]);
    } else {
      joined[first].data.insert(joined[first].data.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
  }
  return joined;
}

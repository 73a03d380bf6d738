// BMP run-length streams built op by op, and whole pictures encoded as runs.
#include "support/rle_builder.h"

#include "support/bmp_builder.h"

// Builds BMP run-length data from byte pairs of count and value. A count of 0 turns the second
// byte into a code: 0 ends the line, 1 ends the image, 2 moves by the two bytes after it, and 3 or
// more announces that many literal pixels. EncodeRle drives these ops over packed rows such as
// IndexRows makes, while EndOfLinesBmp needs end-of-line codes alone.
RleStream& RleStream::Run(uint8_t count, uint8_t value) {
  bytes.push_back(count);
  bytes.push_back(value);
  return *this;
}

// Fewer than 3 indices would read as one of the codes, and more than 255 would not fit the count
// byte. With 4 bits, 1 2 3 becomes 00 03 12 30.
RleStream& RleStream::Absolute(const std::vector<uint8_t>& indices) {
  bytes.push_back(0);
  bytes.push_back(static_cast<uint8_t>(indices.size()));
  size_t start = bytes.size();
  for (size_t i = 0; i < indices.size(); i++) {
    if (bitCount == 8)
      bytes.push_back(indices[i]);
    else if (i % 2 == 0)
      bytes.push_back(static_cast<uint8_t>(indices[i] << 4));
    else
      bytes.back() = static_cast<uint8_t>(bytes.back() | (indices[i] & 0x0F));
  }
  if ((bytes.size() - start) % 2 != 0) bytes.push_back(0);
  return *this;
}

RleStream& RleStream::EndOfLine() { return Run(0, 0); }
RleStream& RleStream::EndOfImage() { return Run(0, 1); }
RleStream& RleStream::Delta(uint8_t dx, uint8_t dy) {
  Run(0, 2);
  bytes.push_back(dx);
  bytes.push_back(dy);
  return *this;
}

std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& rows, int32_t width, int32_t height, int bitCount) {
  const uint32_t rowSize = BmpRowSize(width, static_cast<uint16_t>(bitCount));
  RleStream s(bitCount);
  for (int32_t y = 0; y < height; y++) {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * rowSize;
    std::vector<uint8_t> px(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; x++)
      px[x] = bitCount == 8 ? row[x] : static_cast<uint8_t>(x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
    int32_t i = 0;
    while (i < width) {
      int32_t same = i;
      while (same < width && px[same] == px[i] && same - i < 255) same++;
      if (same - i >= 2) {
        // A 4-bit run alternates both halves of its byte, so the index fills both: 0xA gives 0xAA.
        s.Run(static_cast<uint8_t>(same - i), bitCount == 8 ? px[i] : static_cast<uint8_t>(px[i] << 4 | px[i]));
        i = same;
        continue;
      }
      // Pixels that differ from the next one: absolute when there are 3
      // or more, else single runs.
      int32_t end = i;
      while (end < width && end - i < 255 && (end + 1 >= width || px[end] != px[end + 1])) end++;
      // For 1 2 3 4 4 the scan stops at the first 4, giving an absolute run of three and then a
      // run of two.
      if (end - i >= 3) {
        s.Absolute(std::vector<uint8_t>(px.begin() + i, px.begin() + end));
      } else {
        for (int32_t k = i; k < end; k++) s.Run(1, bitCount == 8 ? px[k] : static_cast<uint8_t>(px[k] << 4));
      }
      i = end;
    }
    s.EndOfLine();
  }
  s.EndOfImage();
  return s.bytes;
}

std::vector<uint8_t> IndexRows(int32_t width, int32_t height, int bitCount, uint8_t (*index)(int32_t x, int32_t y)) {
  const uint32_t rowSize = BmpRowSize(width, static_cast<uint16_t>(bitCount));
  // Zeroed first, since 4-bit pixels are ORed in and the padding is never written.
  std::vector<uint8_t> rows(static_cast<size_t>(rowSize) * height, 0);
  for (int32_t y = 0; y < height; y++) {
    uint8_t* row = &rows[static_cast<size_t>(y) * rowSize];
    for (int32_t x = 0; x < width; x++) {
      const uint8_t v = static_cast<uint8_t>(index(x, y) & (bitCount == 8 ? 0xFF : 0x0F));
      if (bitCount == 8)
        row[x] = v;
      else
        row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
    }
  }
  return rows;
}

std::vector<uint8_t> EndOfLinesBmp(int32_t width, int32_t height) {
  BmpSpec layout = PlainBmpSpec(width, height, 8);
  layout.compression = BI_RLE8;
  const uint64_t rows = static_cast<uint64_t>(BmpRowSize(width, 8)) * static_cast<uint64_t>(height);
  const uint64_t floor = uint64_t{1} << 20;
  const uint64_t bytes = rows > floor ? (rows - floor + 127) / 128 : 0;
  RleStream s(8);
  // The extra code covers an odd byte count and keeps pixels from being empty, which would make
  // MakeBmp write its default pattern. 20000 x 20000 asks for 3116808 bytes and gets 1558405
  // codes, 3116810 bytes.
  for (uint64_t i = 0; i < bytes / 2 + 1; i++) s.EndOfLine();
  layout.pixels = s.bytes;
  return MakeBmp(layout);
}

// The libspng reader under the converter: what the limits it is given let
// through (real files of any size, text and profiles that inflate beyond
// the file) and stop (what a hostile file would make it hold), and each
// refusal worded for the user, with the file's name, as the converter
// prints it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "png/png_file.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/png_chunks.h"

namespace {

// A small file of the project's own writer, in chunks: IHDR, PLTE for
// the 8-bit picture, IDAT, IEND.
std::vector<PngChunk> WrittenChunks(uint16_t bitCount) {
  BmpSpec s = PlainBmpSpec(9, 4, bitCount);
  const std::vector<uint8_t> bmp = MakeBmp(s);
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  std::vector<uint8_t> png;
  std::vector<PngChunk> chunks;
  if (ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0) == 1 &&
      MakePngBytes(nullptr, "small.png", record.get(), &png) == 1)
    SplitPngChunks(png, &chunks);
  ReleaseSurface(nullptr, record.get());
  return chunks;
}

size_t Find(const std::vector<PngChunk>& chunks, const char* type) {
  for (size_t i = 0; i < chunks.size(); i++)
    if (chunks[i].type == type) return i;
  return chunks.size();
}

// chunks with chunk added before the first IDAT.
std::vector<PngChunk> WithBeforeIdat(std::vector<PngChunk> chunks, PngChunk chunk) {
  chunks.insert(chunks.begin() + static_cast<long>(Find(chunks, "IDAT")), std::move(chunk));
  return chunks;
}

// bytes compressed as one zlib stream.
std::vector<uint8_t> Compressed(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9);
  packed.resize(size);
  return packed;
}

// A zTXt chunk whose text is textSize spaces, compressed: the keyword,
// its end, the compression method (0: deflate), the text.
PngChunk CompressedText(size_t textSize) {
  const char head[] = "Comment\0";
  PngChunk c{"zTXt", std::vector<uint8_t>(head, head + sizeof head)};
  const std::vector<uint8_t> packed = Compressed(std::vector<uint8_t>(textSize, ' '));
  c.data.insert(c.data.end(), packed.begin(), packed.end());
  return c;
}

TEST(PngSpng, LimitsLetRealFilesThroughAndRefusalsNameTheirCause) {
  const std::vector<PngChunk> rgb = WrittenChunks(24), indexed = WrittenChunks(8);
  ASSERT_LT(Find(rgb, "IDAT"), rgb.size());
  ASSERT_LT(Find(indexed, "PLTE"), indexed.size());
  const std::vector<uint8_t> good = JoinPngChunks(rgb);

  std::vector<uint8_t> badCrc = good;
  badCrc[8 + 8 + 13] ^= 0x10;  // the IHDR chunk's CRC
  std::vector<uint8_t> cut(good.begin(), good.begin() + 8 + 25 + 8 + 5);
  // A chunk length of 2^31 in front of the image data.
  std::vector<uint8_t> longChunk(good.begin(), good.begin() + 8 + 25);
  longChunk.insert(longChunk.end(), {0x80, 0, 0, 0, 't', 'E', 'X', 't'});
  longChunk.resize(good.size() + 64, 0);
  std::vector<PngChunk> damagedData = rgb;
  damagedData[Find(rgb, "IDAT")].data[0] = 0x7F;  // no zlib header
  // Rows of 9 x 3 bytes after their filter byte: a whole stream of three
  // rows where the image has four.
  std::vector<PngChunk> shortData = rgb;
  shortData[Find(rgb, "IDAT")].data = Compressed(std::vector<uint8_t>(3 * (1 + 27), 0));
  std::vector<PngChunk> noPalette = indexed;
  noPalette.erase(noPalette.begin() + static_cast<long>(Find(indexed, "PLTE")));

  const struct {
    const char* fault;
    std::vector<uint8_t> file;
    const char* reason;  // null: read
  } cases[] = {
      {"small", good, nullptr},
      // XMP or a profile may well be larger than the rest of the file.
      {"text-inflating-to-4mib", JoinPngChunks(WithBeforeIdat(rgb, CompressedText(4u << 20))), nullptr},
      {"text-inflating-past-16mib", JoinPngChunks(WithBeforeIdat(rgb, CompressedText(17u << 20))),
       "chunk too large: text, profiles and metadata are kept to 16 MiB inflated"},
      {"chunk-of-2gib", longChunk, "chunk too large: a chunk claims 2 GiB or more"},
      {"crc-mismatch", badCrc, "CRC mismatch"},
      {"truncated", cut, "truncated: the file ends before its last chunk"},
      {"image-data-short", JoinPngChunks(shortData), "truncated: the image data ends before its last row"},
      {"image-data-damaged", JoinPngChunks(damagedData), "the compressed image data is damaged"},
      {"indexed-without-palette", JoinPngChunks(noPalette), "an indexed image without a palette"},
      {"unknown-critical-chunk", JoinPngChunks(WithBeforeIdat(rgb, PngChunk{"QUIX", {1, 2, 3}})),
       "a critical chunk this reader does not know"},
  };
  for (const auto& c : cases) {
    ClearCaptured();
    const std::string name = std::string("in/") + c.fault + ".png";
    std::vector<uint8_t> bmp;
    const int result = MakeBmpFromPng(nullptr, name.c_str(), c.file.data(), c.file.size(), &bmp);
    if (c.reason == nullptr) {
      EXPECT_EQ(result, 1) << c.fault << ": " << (CapturedBoxes.empty() ? "" : CapturedBoxes[0].text);
      EXPECT_TRUE(CapturedBoxes.empty()) << c.fault;
      continue;
    }
    EXPECT_EQ(result, 0) << c.fault;
    ASSERT_EQ(CapturedBoxes.size(), 1u) << c.fault;
    const std::string& text = CapturedBoxes[0].text;
    const std::string head = "File Read Error : at decode PNG file [" + name + "] (" + c.reason;
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << c.fault << ": " << text;
    EXPECT_EQ(text.back(), ')') << c.fault << ": " << text;
  }
}

}  // namespace

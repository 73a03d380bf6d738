/*
 * Builds the ZBM inputs of the loader tests and works out what each should give by running two
 * outside programs. ConverterPixels has the converter write a BMP, which PicturePixels turns into
 * a PPM with ImageMagick for ReadPpm to parse; 2-bit BMP files go to ReadTwoBitBmp instead.
 * ConverterRefusal runs the same converter on a bad file and takes the message from its stderr.
 * Problems are recorded as gtest failures, and the two parsers then return an empty picture, so
 * callers see 0 x 0.
 */
#include "loader_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/bmp_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace {

// Little-endian, as BMP stores its fields; the caller makes sure that at + 3 lies inside b.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// ImageMagick has no reader for 2-bit BMP files: those the test reads
// itself, as the format lays them out (a bottom-up BI_RGB file with a
// 40-byte header and a colour table, four pixels a byte, the leftmost in
// the top bits), each field checked before it is used.
RgbPicture ReadTwoBitBmp(const std::string& path) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  RgbPicture p;
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed fields read
  // below exist once this passes.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le32(b, 14) != 40 || (b[28] | b[29] << 8) != 2 ||
      Le32(b, 30) != 0) {
    ADD_FAILURE() << "not a plain 2-bit BMP: " << path;
    return p;
  }
  p.width = static_cast<int>(Le32(b, 18));
  p.height = static_cast<int>(Le32(b, 22));
  // Rows are padded to 4 bytes: 37 pixels are 74 bits, (74 + 31) / 32 = 3 words, 12 bytes.
  const size_t offBits = Le32(b, 10), colors = Le32(b, 46), row = (static_cast<size_t>(p.width) * 2 + 31) / 32 * 4;
  // A top-down file's negative height is refused here too, and the size check keeps the row reads
  // below within b.
  if (p.width < 1 || p.height < 1 || offBits != 54 + 4 * colors || b.size() < offBits + row * static_cast<size_t>(p.height)) {
    ADD_FAILURE() << "2-bit BMP with a broken layout: " << path;
    return RgbPicture();
  }
  // The file holds the bottom row first, so counting down gives the top row first.
  for (int y = p.height - 1; y >= 0; y--) {
    const uint8_t* line = b.data() + offBits + row * static_cast<size_t>(y);
    for (int x = 0; x < p.width; x++) {
      // For x = 5 this takes byte 1 and shifts by 4, the second pair of bits from the top.
      size_t index = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
      if (index >= colors) {
        ADD_FAILURE() << "pixel beyond the colour table in " << path;
        return RgbPicture();
      }
      const uint8_t* entry = b.data() + 54 + 4 * index;
      p.rgb.insert(p.rgb.end(), {entry[2], entry[1], entry[0]});
    }
  }
  return p;
}

}  // namespace

std::vector<LoaderCase> AcceptedCases(const std::string& samplesDir) {
  BmpSpec wide8 = PlainBmpSpec(5, 3, 8);
  wide8.infoSize = 108;
  // Tests also pick entries by position (index 2 and the first four here, 2 to 5 of RefusedCases),
  // so reordering changes what they cover.
  std::vector<LoaderCase> cases = {
      {"2bit-37x9.zbm", ZbmOf(PlainBmpSpec(37, 9, 2))},
      {"4bit-17x3.zbm", ZbmOf(PlainBmpSpec(17, 3, 4))},
      {"8bit-5x3.zbm", ZbmOf(PlainBmpSpec(5, 3, 8))},
      {"8bit-info108.zbm", ZbmOf(wide8)},
      {"8bit-bitfields.zbm", ZbmOf(BitFieldsBmpSpec(6, 2, 8, {0x7C00, 0x03E0, 0x001F}))},
      {"16bit-555-7x3.zbm", ZbmOf(PlainBmpSpec(7, 3, 16))},
      {"16bit-565.zbm", ZbmOf(BitFieldsBmpSpec(7, 3, 16, {0xF800, 0x07E0, 0x001F}))},
      {"16bit-555-masks.zbm", ZbmOf(BitFieldsBmpSpec(5, 2, 16, {0x7C00, 0x03E0, 0x001F}))},
      {"16bit-444-masks.zbm", ZbmOf(BitFieldsBmpSpec(5, 2, 16, {0x0F00, 0x00F0, 0x000F}))},
      {"24bit-5x3.zbm", ZbmOf(PlainBmpSpec(5, 3, 24))},
      {"32bit-fourth-byte.zbm", ZbmOf(PlainBmpSpec(3, 2, 32))},
      {"32bit-plain-masks.zbm", ZbmOf(BitFieldsBmpSpec(3, 2, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}))},
      {"32bit-red-low-masks.zbm", ZbmOf(BitFieldsBmpSpec(3, 2, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}))},
  };
  for (const char* sample : {"photo.ZBM", "graphics.ZBM", "palette8.ZBM", "rgb16.ZBM"})
    cases.push_back({sample, ReadFileBytes(samplesDir + "/" + sample)});
  return cases;
}

std::vector<LoaderCase> RefusedCases() {
  BmpSpec core = PlainBmpSpec(3, 2, 24);
  core.infoSize = 12;
  // Shortened before encoding, so the picture inside the ZBM lacks a byte; noEnd below is cut
  // after encoding, so the stream itself is short.
  std::vector<uint8_t> cut = MakeBmp(PlainBmpSpec(4, 4, 24));
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> noEnd = ZbmOf(PlainBmpSpec(4, 4, 24));
  noEnd.resize(noEnd.size() - 3);
  std::vector<uint8_t> offsetOutside = ZbmOf(PlainBmpSpec(2, 2, 24));
  offsetOutside[13] = 0x40;
  return {
      {"plain-bmp.zbm", MakeBmp(PlainBmpSpec(3, 2, 24))},
      {"short-header.zbm", {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00, 0x10}},
      {"offset-outside.zbm", offsetOutside},
      {"no-end-token.zbm", noEnd},
      {"1bit.zbm", ZbmOf(PlainBmpSpec(8, 2, 1))},
      {"top-down.zbm", ZbmOf(PlainBmpSpec(3, -2, 24))},
      {"core-header.zbm", ZbmOf(core)},
      {"pixels-cut-short.zbm", ZbmOf(cut)},
  };
}

RgbPicture PicturePixels(const std::string& path, const std::string& ppm) {
  std::vector<uint8_t> head = ReadFileBytes(path);
  // Bytes 28 and 29 are the BMP's bit count; PNG files fail the BM check and go to ImageMagick.
  if (head.size() > 29 && head[0] == 'B' && head[1] == 'M' && head[28] == 2 && head[29] == 0) return ReadTwoBitBmp(path);
  // The fourth byte of a 32-bit BMP is no alpha to the viewer's writer.
  std::string command = std::string(CONVERT_PATH) + " " + ShellQuoted(path) + " -alpha off -depth 8 " + ShellQuoted("ppm:" + ppm);
  EXPECT_EQ(system(command.c_str()), 0) << command;
  return ReadPpm(ppm);
}

RgbPicture ReadPpm(const std::string& ppm) {
  RgbPicture picture;
  std::vector<uint8_t> bytes = ReadFileBytes(ppm);
  std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  int maxValue = 0, consumed = 0;
  // %n is not counted in the result, so three numbers read give 3.
  if (sscanf(text.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxValue, &consumed) != 3 ||
      maxValue != 255) {
    ADD_FAILURE() << "not a PPM of 8-bit channels: " << ppm;
    return RgbPicture();
  }
  size_t start = static_cast<size_t>(consumed) + 1;  // one white space after the maximum
  size_t size = 3 * static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  if (bytes.size() < start + size) {
    ADD_FAILURE() << "PPM cut short: " << ppm;
    return RgbPicture();
  }
  picture.rgb.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(start + size));
  return picture;
}

RgbPicture ConverterPixels(const std::string& zbmPath, const std::string& outDir) {
  std::filesystem::create_directories(outDir);
  std::string command = std::string(ZBMCONV_PATH) + " -q -f -o " + ShellQuoted(outDir) + " " + ShellQuoted(zbmPath);
  EXPECT_EQ(system(command.c_str()), 0) << command;
  std::string stem = std::filesystem::path(zbmPath).stem().string();
  // The output is looked for under the input's stem: in/photo.ZBM gives photo.BMP and photo.ppm,
  // so inputs with the same stem share these files in outDir.
  return PicturePixels(outDir + "/" + stem + ".BMP", outDir + "/" + stem + ".ppm");
}

std::string ConverterRefusal(const std::string& zbmPath, const std::string& outDir) {
  std::filesystem::create_directories(outDir);
  std::string err = outDir + "/stderr.txt";
  std::string command = std::string(ZBMCONV_PATH) + " -q -f -o " + ShellQuoted(outDir) + " " + ShellQuoted(zbmPath) + " 2>" + ShellQuoted(err);
  EXPECT_NE(system(command.c_str()), 0) << command;
  std::string text = ReadFileText(err);
  std::string head = zbmPath + ": ";
  size_t at = text.find(head);
  if (at == std::string::npos) {
    ADD_FAILURE() << "zbmconv printed no refusal for " << zbmPath << ": " << text;
    return std::string();
  }
  size_t end = text.find('\n', at);
  // If no newline follows, end is npos and the count still exceeds what is left, so substr takes
  // the rest.
  return text.substr(at + head.size(), end - at - head.size());
}

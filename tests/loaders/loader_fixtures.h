// The images that the loader tests read, as ZBM files made with the
// project's encoder, and what each must give: the converter's BMP output
// of the same file read back by ImageMagick, or the converter's refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoaderCase {
  std::string name;  // file name, also the test's label
  std::vector<uint8_t> zbm;
};

// One of each depth, bit-field layout and row size edge the loaders must
// give as the BMP writer does, and the project's samples.
std::vector<LoaderCase> AcceptedCases(const std::string& samplesDir);
// Files the core refuses, each for another reason.
std::vector<LoaderCase> RefusedCases();

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel
};

// The picture of a BMP or PNG file as ImageMagick reads it (through the
// PPM file ppm), or as read here for a 2-bit BMP file, which ImageMagick
// has no reader for.
RgbPicture PicturePixels(const std::string& path, const std::string& ppm);
// A binary PPM file of 8-bit channels (P6, maximum 255).
RgbPicture ReadPpm(const std::string& ppm);
// zbmconv on zbmPath into outDir; its BMP output read by ImageMagick.
RgbPicture ConverterPixels(const std::string& zbmPath, const std::string& outDir);
// zbmconv on a file it refuses: the message of its "<input>: <message>" line.
std::string ConverterRefusal(const std::string& zbmPath, const std::string& outDir);

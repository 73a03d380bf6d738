// PNG files written and read by the build's own codec (libspng natively,
// the Windows Imaging Component under Wine), left for ImageMagick to check
// (check_png_files.sh reads manifest.txt):
// - every kind of image the viewer loads, in both row orders, as the BMP
//   writer writes it and as a PNG file: the pixels must be equal, and the
//   PNG of the colour type, bit depth and palette size stated;
// - each PNG file of make_png_inputs.sh read into a BMP image, through
//   ZBmake2's checks and the ZBM encoder and reader, and written as PNG
//   again: the pixels must be those of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_load.h"
#include "png/png_file.h"
#include "support/bmp_builder.h"
#include "support/png_chunks.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

// The build gives host paths; Wine shows the host's root as Z:.
std::string Here(const std::string& hostPath) {
#ifdef _WIN32
  std::string path = "Z:" + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
#else
  return hostPath;
#endif
}

const std::string kFiles = Q4V_PNG_FILES;

std::vector<std::string> InputNames() {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(Here(kFiles + "/inputs/*.png").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
  }
#else
  if (DIR* d = opendir((kFiles + "/inputs").c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) names.push_back(n);
    }
    closedir(d);
  }
#endif
  std::sort(names.begin(), names.end());
  return names;
}

void MakeOutputFolder() {
#ifdef _WIN32
  CreateDirectoryA(Here(kFiles + "/out").c_str(), nullptr);
#else
  mkdir((kFiles + "/out").c_str(), 0777);
#endif
}

bool StartsWithPngSignature(const std::vector<uint8_t>& f) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return f.size() > 8 && std::equal(sig, sig + 8, f.begin());
}

// Lines of "png reference mode colourtype bitdepth palettesize", paths
// relative to the files folder; "-" where nothing is expected.
class Manifest {
 public:
  explicit Manifest(const std::string& name) : out_(Here(kFiles + "/out/" + name), std::ios::binary) {}
  void Add(const std::string& png, const std::string& reference, const char* mode, int type, int depth,
           int palette) {
    out_ << png << ' ' << reference << ' ' << mode << ' ' << type << ' ' << depth << ' ' << palette << '\n';
  }

 private:
  std::ofstream out_;
};

struct ImageCase {
  const char* name;
  BmpSpec bmpSpec;
  int type, depth, palette;  // of the PNG
};

BmpSpec Layout(int32_t width, int32_t height, uint16_t bits, std::vector<uint32_t> masks = {}, size_t colors = 0) {
  BmpSpec s = PlainBmpSpec(width, height, bits);
  if (!masks.empty()) {
    s.compression = BI_BITFIELDS;
    s.masks = masks;
  }
  // ZBmake2 reads 16 entries for a 2-bit image, as for a 4-bit one.
  if (bits == 2) s.colors = DefaultColors(4);
  if (colors) {
    // A short table: ZBmake2 still reads 16 or 256 entries, the rest
    // from the bytes that follow, as the viewer does.
    s.colors = DefaultColors(8);
    s.colors.resize(colors);
    const size_t read = bits == 8 ? 256 : 16;
    if (colors < read) s.gapBeforePixels = static_cast<uint32_t>(4 * (read - colors));
  }
  // Pixels that reach every index and many colours.
  s.pixels = DefaultPixels(s);
  for (size_t i = 0; i < s.pixels.size(); i++) s.pixels[i] = static_cast<uint8_t>(s.pixels[i] * 7 + i * 29);
  return s;
}

// The 2-bit image of bmpSpec as a 4-bit one: each index in a nibble.
std::vector<uint8_t> Widened2To4(const BmpSpec& bmpSpec) {
  BmpSpec wide = bmpSpec;
  wide.bitCount = 4;
  wide.pixels.assign(BmpRowSize(bmpSpec.width, 4) * static_cast<size_t>(bmpSpec.height), 0);
  const uint32_t narrowRow = BmpRowSize(bmpSpec.width, 2), wideRow = BmpRowSize(bmpSpec.width, 4);
  for (int32_t y = 0; y < bmpSpec.height; y++) {
    for (int32_t x = 0; x < bmpSpec.width; x++) {
      const unsigned index = (bmpSpec.pixels[y * narrowRow + x / 4] >> (6 - 2 * (x % 4))) & 3;
      wide.pixels[y * wideRow + x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4));
    }
  }
  return MakeBmp(wide);
}

TEST(PngFiles, EveryKindOfImageAsBmpAndAsPng) {
  MakeOutputFolder();
  Manifest manifest("manifest-images.txt");
  const ImageCase cases[] = {
      {"depth2", Layout(13, 5, 2), 3, 2, 4},
      {"depth4", Layout(13, 5, 4), 3, 4, 16},
      {"depth8", Layout(13, 5, 8), 3, 8, 256},
      {"depth8-2colours", Layout(9, 4, 8, {}, 2), 3, 8, 256},
      {"depth8-16colours", Layout(9, 4, 8, {}, 16), 3, 8, 256},
      {"depth4-2colours", Layout(9, 4, 4, {}, 2), 3, 4, 16},
      {"depth16-555", Layout(11, 6, 16), 2, 8, 0},
      {"depth16-565", Layout(11, 6, 16, {0xF800, 0x07E0, 0x001F}), 2, 8, 0},
      {"depth16-555-fields", Layout(11, 6, 16, {0x7C00, 0x03E0, 0x001F}), 2, 8, 0},
      {"depth16-444-fields", Layout(11, 6, 16, {0x0F00, 0x00F0, 0x000F}), 2, 8, 0},
      {"depth24", Layout(7, 5, 24), 2, 8, 0},
      {"depth24-fields", Layout(7, 5, 24, {0xFF0000, 0xFF00, 0xFF}), 2, 8, 0},
      {"depth32", Layout(6, 4, 32), 2, 8, 0},
      {"depth32-standard-fields", Layout(6, 4, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}), 2, 8, 0},
      {"depth32-bgr-fields", Layout(6, 4, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}), 2, 8, 0},
      {"depth32-10bit-fields", Layout(6, 4, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}), 2, 8, 0},
  };
  for (const ImageCase& c : cases) {
    const std::vector<uint8_t> bmp = MakeBmp(c.bmpSpec);
    for (int topDown = 0; topDown < 2; topDown++) {
      const std::string base = std::string(c.name) + (topDown ? "-topdown" : "-bottomup");
      std::unique_ptr<ImageRecord> record(new ImageRecord());
      ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), topDown), 1) << base;
      // PNG first: the BMP writer marks standard bit fields BI_RGB in the record.
      const std::string png = Here(kFiles + "/out/" + base + ".png");
      ASSERT_EQ(WritePng(nullptr, png.c_str(), record.get()), 1) << base;
      ASSERT_EQ(WriteBmp(nullptr, Here(kFiles + "/out/" + base + ".bmp").c_str(), record.get()), 1) << base;
      EXPECT_TRUE(StartsWithPngSignature(ReadFileBytes(png))) << base;
      std::string reference = "out/" + base + ".bmp";
      if (c.bmpSpec.bitCount == 2) {
        // ImageMagick reads no 2-bit BMP file: the reference is the BMP
        // writer's 4-bit file of the same indices and table.
        const std::vector<uint8_t> as4 = Widened2To4(c.bmpSpec);
        ASSERT_EQ(ZBmake2(nullptr, record.get(), as4.data(), as4.size(), topDown), 1) << base;
        reference = "out/" + base + "-as4.bmp";
        ASSERT_EQ(WriteBmp(nullptr, Here(kFiles + "/" + reference).c_str(), record.get()), 1) << base;
      }
      manifest.Add("out/" + base + ".png", reference, "rgb8", c.type, c.depth, c.palette);
      ReleaseSurface(nullptr, record.get());
    }
  }
}

TEST(PngFiles, PngThroughZbmAndBackKeepsThePixels) {
  MakeOutputFolder();
  Manifest manifest("manifest-roundtrip.txt");
  const std::vector<std::string> names = InputNames();
  ASSERT_GE(names.size(), 30u) << "make_png_inputs.sh made its files";
  for (const std::string& name : names) {
    const std::string input = Here(kFiles + "/inputs/" + name);
    const std::vector<uint8_t> bytes = ReadFileBytes(input);
    std::vector<uint8_t> bmp;
    ASSERT_EQ(MakeBmpFromPng(nullptr, input.c_str(), bytes.data(), bytes.size(), &bmp), 1) << name;
    std::unique_ptr<ImageRecord> record(new ImageRecord());
    ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0), 1) << name;
    const std::string zbm = Here(kFiles + "/out/rt-" + name + ".zbm");
    WriteZbmFile(zbm, bmp);
    ASSERT_EQ(LoadZbm(nullptr, record.get(), zbm.c_str(), 1), 1) << name;
    const std::string png = "out/rt-" + name;
    ASSERT_EQ(WritePng(nullptr, Here(kFiles + "/" + png).c_str(), record.get()), 1) << name;
    ReleaseSurface(nullptr, record.get());

    // indexed-N becomes 4 or 8 bits with 16 or 256 entries; grey an 8-bit
    // image with a grey table; colour, with or without alpha, RGB.
    const bool sixteen = name.find("-16") != std::string::npos;
    int type = 2, depth = 8, palette = 0;
    if (name.rfind("indexed-", 0) == 0) {
      type = 3;
      depth = name.rfind("indexed-8", 0) == 0 ? 8 : 4;
      palette = depth == 8 ? 256 : 16;
    } else if (name.rfind("grey-", 0) == 0 && name.rfind("grey-alpha", 0) != 0) {
      type = 3;
      palette = 256;
    }
    manifest.Add(png, "inputs/" + name, sixteen ? "high16" : "rgb8", type, depth, palette);
  }
}

// Noise does not compress: 2000 x 1500 RGB is a file of over 9 MB, here
// with all of its image data in one chunk, as many writers make it.
TEST(PngFiles, PngOver8MiBInOneIdatChunkIsRead) {
  BmpSpec s = PlainBmpSpec(2000, 1500, 24);
  s.pixels = DefaultPixels(s);
  uint32_t x = 2463534242u;
  for (uint8_t& b : s.pixels) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  const std::vector<uint8_t> bmp = MakeBmp(s);
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(ZBmake2(nullptr, record.get(), bmp.data(), bmp.size(), 0), 1);
  std::vector<uint8_t> png;
  ASSERT_EQ(MakePngBytes(nullptr, "noise.png", record.get(), &png), 1);
  ReleaseSurface(nullptr, record.get());
  std::vector<PngChunk> chunks;
  ASSERT_TRUE(SplitPngChunks(png, &chunks));
  png = JoinPngChunks(WithOneIdat(chunks));
  ASSERT_GT(png.size(), 8u << 20);

  const std::string name = Here(kFiles + "/out/noise-one-idat.png");
  std::vector<uint8_t> back;
  ASSERT_EQ(MakeBmpFromPng(nullptr, name.c_str(), png.data(), png.size(), &back), 1);
  ASSERT_GT(back.size(), 14u);
  const uint32_t offBits = back[10] | back[11] << 8 | back[12] << 16 | static_cast<uint32_t>(back[13]) << 24;
  ASSERT_EQ(back.size() - offBits, s.pixels.size());
  EXPECT_TRUE(std::equal(s.pixels.begin(), s.pixels.end(), back.begin() + offBits));
}

}  // namespace

// The batch benchmarks' 1,000 ZBM files and their BMP files, made on the first
// run (or a new recipe) and kept in the build tree.
#include "batch_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bench_images.h"

namespace {

// Changes whenever what the files hold changes, so that a cache made by
// another recipe is made again.
const char kRecipe[] = "batch-1000 v1: photo/flat x 24/16/8/4, 320x240..1600x1200, weights 8/6/3/2/1";

struct Size {
  int width, height;
};
// Twenty files in a round, most of them small: 8 at 320 x 240, 6 at
// 640 x 480, 3 at 800 x 600, 2 at 1024 x 768 and 1 at 1600 x 1200.
const Size kRound[20] = {{320, 240},  {640, 480}, {320, 240}, {800, 600}, {320, 240}, {640, 480}, {1024, 768},
                         {320, 240},  {640, 480}, {320, 240}, {800, 600}, {640, 480}, {320, 240}, {1600, 1200},
                         {320, 240},  {640, 480}, {1024, 768}, {320, 240}, {800, 600}, {640, 480}};

// Keeps the low 16 bits and stores them low byte first, one byte at a time, so neither the host's
// byte order nor p's alignment matters.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is cast before its shift because p[3] promotes to a signed int, where a value of
// 128 or more shifted by 24 would reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Rounds a row up to whole 4-byte units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// units, 16 bytes.
size_t RowBytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// The 24-bit picture at another depth: 16 bits as 5-5-5, 8 bits through a
// 3-3-2 colour table, 4 bits through a 1-2-1 one.
std::vector<uint8_t> AtDepth(const std::vector<uint8_t>& rgb, int bits) {
  // The code below relies on rgb having a 54-byte header with the pixel rows directly after it.
  if (bits == 24) return rgb;
  const int width = static_cast<int>(Le32(&rgb[18])), height = static_cast<int>(Le32(&rgb[22]));
  // 16-bit pictures have no table, so their pixels start at 54; 8 bits give 256 entries and start
  // at 1078, 4 bits give 16 and start at 118.
  const int colours = bits <= 8 ? 1 << bits : 0;
  const size_t offBits = 54 + 4 * static_cast<size_t>(colours), row = RowBytes(width, bits);
  // The zero fill is needed: it sets the row padding and the fourth byte of each table entry, and
  // the 4-bit case ORs its pixels into it.
  std::vector<uint8_t> bmp(offBits + row * static_cast<size_t>(height), 0);
  memcpy(bmp.data(), rgb.data(), 54);
  // Width, height and the other copied header fields stay; only those that depend on the depth are
  // rewritten: file size, pixel offset, bit count, image size and the two colour counts.
  PutLe32(&bmp[2], static_cast<uint32_t>(bmp.size()));
  PutLe32(&bmp[10], static_cast<uint32_t>(offBits));
  PutLe16(&bmp[28], static_cast<uint32_t>(bits));
  PutLe32(&bmp[34], static_cast<uint32_t>(row * static_cast<size_t>(height)));
  PutLe32(&bmp[46], static_cast<uint32_t>(colours));
  PutLe32(&bmp[50], static_cast<uint32_t>(colours));
  for (int i = 0; i < colours; i++) {
    uint8_t* e = &bmp[54 + 4 * static_cast<size_t>(i)];
    if (bits == 8) {
      // Entries are stored blue, green, red. Each field is stretched to 0..255: index 146 has red
      // 4, green 4 and blue 2, which gives 145, 145 and 170.
      e[2] = static_cast<uint8_t>((i >> 5) * 255 / 7);
      e[1] = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
      e[0] = static_cast<uint8_t>((i & 3) * 255 / 3);
    } else {
      // Index 13 is binary 1 10 1: red 255, green 2 * 255 / 3 = 170, blue 255.
      e[2] = static_cast<uint8_t>((i >> 3) * 255);
      e[1] = static_cast<uint8_t>(((i >> 1) & 3) * 255 / 3);
      e[0] = static_cast<uint8_t>((i & 1) * 255);
    }
  }
  const size_t inRow = RowBytes(width, 24);
  for (int y = 0; y < height; y++) {
    const uint8_t* in = &rgb[54 + inRow * static_cast<size_t>(y)];
    uint8_t* out = &bmp[offBits + row * static_cast<size_t>(y)];
    for (int x = 0; x < width; x++) {
      const int b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
      if (bits == 16) {
        PutLe16(out + 2 * x, static_cast<uint32_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)));
      } else if (bits == 8) {
        // The bit layout must match the table built above: r 200, g 100, b 50 gives 6 << 5 | 3 <<
        // 2 | 0 = 204, whose entry is 218, 109, 0.
        out[x] = static_cast<uint8_t>((r >> 5) << 5 | (g >> 5) << 2 | (b >> 6));
      } else {
        const int index = (r >> 7) << 3 | (g >> 6) << 1 | (b >> 7);
        // The left pixel of each pair takes the high half of the byte: x = 4 goes to the high half
        // of byte 2, x = 5 to the low half.
        out[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
      }
    }
  }
  return bmp;
}

std::vector<uint8_t> Picture(int i) {
  static const int kDepths[4] = {24, 16, 8, 4};
  const Size size = kRound[i % 20];
  const BenchPicture kind = i % 2 ? BenchPicture::FlatGraphics24 : BenchPicture::PhotoLike24;
  // Halving i gives both kinds each depth in turn. For i = 13 this is a flat 1600 x 1200 picture
  // with seed 14 at kDepths[6 % 4], 8 bits.
  return AtDepth(MakeBenchBmp(kind, size.width, size.height, static_cast<uint32_t>(i + 1)), kDepths[(i / 2) % 4]);
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  // fclose is checked too, since buffered bytes may fail to reach the disk only then. A failure
  // ends the whole process, also when a maker thread meets it.
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    exit(2);
  }
}

uint64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// A file that cannot be opened reads as an empty string, so a missing stamp counts as a different
// recipe.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Name(int i, const char* extension) {
  char name[32];
  snprintf(name, sizeof name, "p%04d%s", i, extension);
  return name;
}

}  // namespace

// Fills the static record on the first call; files is set last and marks it as ready, so later
// calls return at once.
const BatchFixture& Batch() {
  static BatchFixture batch;
  if (batch.files > 0) return batch;
  const std::string root = Q4V_BENCH_BATCH_DIR;
  batch.zbmFolder = root + "/zbm";
  batch.bmpFolder = root + "/bmp";
  const std::string stamp = root + "/recipe";
  if (ReadText(stamp) != kRecipe) {
    fprintf(stderr, "bench: making %d ZBM files in %s (kept for later runs)\n", kBatchFiles, root.c_str());
    // The stamp goes with the old files, so a run that stops halfway leaves none and the next run
    // starts afresh.
    std::string command = "rm -rf '" + root + "' && mkdir -p '" + batch.zbmFolder + "' '" + batch.bmpFolder + "'";
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "bench: cannot make %s\n", root.c_str());
      exit(2);
    }
    std::atomic<int> next{0};
    std::vector<std::thread> makers;
    // hardware_concurrency may return 0 when the count is unknown; at least one maker must run.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); t++) {
      makers.emplace_back([&] {
        // The atomic counter hands each index to one thread, so no two write the same file. Each
        // thread stops at its first index past the end.
        for (int i; (i = next++) < kBatchFiles;) {
          const std::vector<uint8_t> bmp = Picture(i);
          WriteWhole(batch.bmpFolder + "/" + Name(i, ".BMP"), bmp);
          WriteWhole(batch.zbmFolder + "/" + Name(i, ".zbm"), EncodeZbm(bmp.data(), bmp.size()));
        }
      });
    }
    for (std::thread& t : makers) t.join();
    // Written only after all makers have joined, so its presence means a full set. It has no
    // newline, because the check above compares the whole text.
    std::ofstream(stamp, std::ios::binary) << kRecipe;
  }
  for (int i = 0; i < kBatchFiles; i++) {
    // Sizes are read from disk, so a kept batch and a new one are totalled the same way.
    batch.zbmBytes += FileSize(batch.zbmFolder + "/" + Name(i, ".zbm"));
    batch.bmpBytes += FileSize(batch.bmpFolder + "/" + Name(i, ".BMP"));
  }
  batch.files = kBatchFiles;
  return batch;
}

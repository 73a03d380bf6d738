// The benchmark pictures made in code: photo-like, flat graphics and the two
// indexed ones, the same for the same seed.
#include "support/bench_images.h"

#include <algorithm>
#include <cstring>

namespace {

// splitmix64: a small deterministic generator.
struct Random {
  // The picture is fixed by the order of the draws as well as by the seed: one extra, missing or
  // moved call changes everything painted after it.
  uint64_t state;
  // The state is a plain counter that moves by a fixed odd step; the mixing is done on a copy, so
  // the scrambled value never feeds back into the sequence.
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: Range(0, 7) takes the remainder by 8 and gives 0 to 7. hi must not be
  // below lo, since hi == lo - 1 makes the divisor zero. Callers guard computed limits with
  // std::max for small pictures.
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
};

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Rows are padded to a multiple of four bytes. Width 5 at 24 bits is 120 bits: (120 + 31) / 32 = 4
// words, so 16 bytes for 15 bytes of pixels.
size_t RowSize(int width, int bitCount) {
  return ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
}

// File header, 40-byte info header and the colour table; pixel rows follow.
std::vector<uint8_t> StartBmp(int width, int height, int bitCount, int colorCount) {
  // 54 is the 14-byte file header plus the 40-byte info header. With 256 colours the rows start at
  // 54 + 1024, with 16 at 54 + 64; the painters below repeat these offsets, so both must change
  // together.
  size_t offBits = 54 + 4 * static_cast<size_t>(colorCount);
  size_t pixelBytes = RowSize(width, bitCount) * static_cast<size_t>(height);
  // Zero filling also settles what is not written later: the reserved fields, the compression
  // field (0, uncompressed), the fourth byte of each colour and the row padding.
  std::vector<uint8_t> bmp(offBits + pixelBytes, 0);
  uint8_t* p = bmp.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<uint32_t>(bmp.size()));
  PutLe32(p + 10, static_cast<uint32_t>(offBits));
  PutLe32(p + 14, 40);
  PutLe32(p + 18, static_cast<uint32_t>(width));
  // A positive height means the rows are stored bottom-up, so y = 0 in the painters is the bottom
  // row of the displayed picture.
  PutLe32(p + 22, static_cast<uint32_t>(height));
  PutLe16(p + 26, 1);
  PutLe16(p + 28, static_cast<uint32_t>(bitCount));
  PutLe32(p + 34, static_cast<uint32_t>(pixelBytes));
  PutLe32(p + 46, static_cast<uint32_t>(colorCount));
  PutLe32(p + 50, static_cast<uint32_t>(colorCount));
  return bmp;
}

// Each channel has its own gradient: blue along x, green along y, red along the diagonal. One draw
// per pixel supplies the noise for all three, from separate groups of five bits, each giving -16
// to 15.
void PhotoLike(std::vector<uint8_t>& bmp, int width, int height, Random& random) {
  size_t row = RowSize(width, 24);
  uint8_t* pixels = bmp.data() + 54;
  // At least 1, so that a picture one pixel wide or high does not divide by zero.
  int wd = std::max(1, width - 1), hd = std::max(1, height - 1);
  for (int y = 0; y < height; y++) {
    uint8_t* out = pixels + row * static_cast<size_t>(y);
    for (int x = 0; x < width; x++) {
      uint64_t r = random.Next();
      int nb = static_cast<int>(r & 31) - 16;
      int ng = static_cast<int>((r >> 8) & 31) - 16;
      int nr = static_cast<int>((r >> 16) & 31) - 16;
      // With width 101 and x = 50 the ramp gives 50 * 255 / 100 = 127, and noise moves it to
      // between 111 and 142. Near the ends the sum leaves 0 to 255, and without Clamp it would
      // wrap to the opposite extreme.
      out[3 * x + 0] = Clamp(x * 255 / wd + nb);
      out[3 * x + 1] = Clamp(y * 255 / hd + ng);
      out[3 * x + 2] = Clamp((x + y) * 255 / (wd + hd) + nr);
    }
  }
}

// The members follow the byte order of a 24-bit BMP pixel: blue first.
struct Colour {
  uint8_t b, g, r;
};

// Shapes are painted in order over a plain background, so a later one covers an earlier one.
void FlatGraphics(std::vector<uint8_t>& bmp, int width, int height, Random& random) {
  size_t row = RowSize(width, 24);
  uint8_t* pixels = bmp.data() + 54;
  // Shapes may start inside the picture and run past its edges. This test clips them; without it
  // the writes would land in a neighbouring row or outside the buffer.
  auto put = [&](int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* q = pixels + row * static_cast<size_t>(y) + 3 * static_cast<size_t>(x);
    q[0] = c.b;
    q[1] = c.g;
    q[2] = c.r;
  };
  auto colour = [&]() {
    // Eight levels per channel, 0 to 252 in steps of 36. Braced initialisers are evaluated left to
    // right, which keeps the three draws in a fixed order.
    return Colour{static_cast<uint8_t>(random.Range(0, 7) * 36), static_cast<uint8_t>(random.Range(0, 7) * 36),
                  static_cast<uint8_t>(random.Range(0, 7) * 36)};
  };
  Colour background{240, 240, 240};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) put(x, y, background);
  // Panels with a dark border, as in a screenshot or a diagram.
  int panels = std::max(1, width * height / 20000);
  // One panel per 20000 pixels, at least one: 640 x 480 gives 15, and then 15 / 2 + 1 = 8 passes
  // of the disc and line loop.
  for (int i = 0; i < panels; i++) {
    int w = random.Range(8, std::max(8, width / 4)), h = random.Range(8, std::max(8, height / 4));
    int x0 = random.Range(0, std::max(0, width - 1)), y0 = random.Range(0, std::max(0, height - 1));
    Colour fill = colour(), border{32, 32, 32};
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++)
        put(x, y, (y == y0 || x == x0 || y == y0 + h - 1 || x == x0 + w - 1) ? border : fill);
  }
  // Discs and diagonal lines.
  for (int i = 0; i < panels / 2 + 1; i++) {
    int cx = random.Range(0, width - 1), cy = random.Range(0, height - 1), rad = random.Range(3, std::max(3, width / 16));
    Colour fill = colour();
    // Comparing squares avoids a root. With radius 3 the offset (3, 0) is inside, 9 <= 9, and (3,
    // 1) is outside, 10 > 9.
    for (int y = cy - rad; y <= cy + rad; y++)
      for (int x = cx - rad; x <= cx + rad; x++)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) put(x, y, fill);
    int x = random.Range(0, width - 1), y = random.Range(0, height - 1), len = random.Range(4, std::max(4, width / 2));
    // Every line runs at 45 degrees, since x and y both move by one per step; this draw only picks
    // left or right.
    int dx = random.Range(0, 1) ? 1 : -1;
    Colour ink = colour();
    for (int k = 0; k < len; k++) put(x + dx * k, y + k, ink);
  }
}

void Indexed(std::vector<uint8_t>& bmp, int width, int height, Random& random) {
  uint8_t* table = bmp.data() + 54;
  for (int i = 0; i < 256; i++) {
    table[4 * i + 0] = static_cast<uint8_t>(i);
    // Multiplying by 3 wraps at a byte, so green climbs three times over the table: entry 85 has
    // 255 and entry 86 has 2.
    table[4 * i + 1] = static_cast<uint8_t>((i * 3) & 255);
    table[4 * i + 2] = static_cast<uint8_t>(255 - i);
  }
  size_t row = RowSize(width, 8);
  uint8_t* pixels = bmp.data() + 54 + 1024;
  int wd = std::max(1, width - 1), hd = std::max(1, height - 1);
  for (int y = 0; y < height; y++) {
    uint8_t* out = pixels + row * static_cast<size_t>(y);
    for (int x = 0; x < width; x++) {
      // A smooth ramp, dithered by a little noise.
      int base = (x * 160 / wd + y * 95 / hd);
      // The ramp reaches 160 + 95 = 255 in the last corner, so the added 0 to 3 must be clamped,
      // or the index would wrap to 0.
      out[x] = Clamp(base + static_cast<int>(random.Next() & 3));
    }
  }
}

// A 16-colour picture, as a map or a chart saved with a small palette: a
// grid of tiles whose colour climbs along the diagonal, under rectangles of
// one colour; the tiles' edges ragged and one pixel in eight of them one
// colour off.
void Indexed16(std::vector<uint8_t>& bmp, int width, int height, Random& random) {
  uint8_t* table = bmp.data() + 54;
  for (int i = 0; i < 16; i++) {
    table[4 * i + 0] = static_cast<uint8_t>(i * 17);
    table[4 * i + 1] = static_cast<uint8_t>((i * 85) & 255);
    table[4 * i + 2] = static_cast<uint8_t>(255 - i * 13);
  }
  // Both corners are inclusive, and x1 and y1 may lie beyond the picture.
  struct Box {
    int x0, y0, x1, y1, index;
  };
  std::vector<Box> boxes(static_cast<size_t>(std::max(1, width * height / 40000)));
  for (Box& b : boxes) {
    b.x0 = random.Range(0, std::max(0, width - 1));
    b.y0 = random.Range(0, std::max(0, height - 1));
    b.x1 = b.x0 + random.Range(4, std::max(4, width / 6));
    b.y1 = b.y0 + random.Range(4, std::max(4, height / 6));
    b.index = random.Range(0, 15);
  }
  // One index per byte for the current row, so that boxes can overwrite single pixels before two
  // are packed into each byte.
  std::vector<uint8_t> line(static_cast<size_t>(width));
  size_t row = RowSize(width, 4);
  uint8_t* pixels = bmp.data() + 54 + 64;
  int wd = std::max(1, width - 1), hd = std::max(1, height - 1);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint64_t r = random.Next();
      // The tiles' edges wander by a pixel or two from row to row.
      int jitter = static_cast<int>(r & 3) - 1;
      // Nine steps across and six up. At width 91 and height 61, x = 50 and y = 30 without jitter
      // give 5 + 3 = 8. The mask keeps the index within the 16 entries even when jitter moves x
      // outside the row.
      line[static_cast<size_t>(x)] = static_cast<uint8_t>(((x + jitter) * 9 / wd + y * 6 / hd) & 15);
      // Bits 8 to 10 are independent of the jitter bits and are all zero once in eight; colour 15
      // steps round to 0.
      if ((r >> 8 & 7) == 0) line[static_cast<size_t>(x)] = static_cast<uint8_t>((line[static_cast<size_t>(x)] + 1) & 15);
    }
    // Boxes go on after the noise, so their inside stays one colour; where two overlap, the later
    // in the list wins.
    for (const Box& b : boxes) {
      if (y < b.y0 || y > b.y1) continue;
      for (int x = b.x0; x <= b.x1 && x < width; x++) line[static_cast<size_t>(x)] = static_cast<uint8_t>(b.index);
    }
    uint8_t* out = pixels + row * static_cast<size_t>(y);
    for (int x = 0; x < width; x++) {
      const uint8_t index = line[static_cast<size_t>(x)];
      // The left pixel of a pair takes the high four bits. An even x sets the whole byte and the
      // odd x adds to it: indices 3 and 10 give 0x30, then 0x3A.
      out[x / 2] = static_cast<uint8_t>(x % 2 ? out[x / 2] | index : index << 4);
    }
  }
}

}  // namespace

// The bit count and colour count passed to StartBmp must match the painter that follows, because
// the painter computes its own row size and pixel offset.
std::vector<uint8_t> MakeBenchBmp(BenchPicture kind, int width, int height, uint32_t seed) {
  Random random{seed * 0x100000001B3ull + 17};
  switch (kind) {
    case BenchPicture::PhotoLike24: {
      std::vector<uint8_t> bmp = StartBmp(width, height, 24, 0);
      PhotoLike(bmp, width, height, random);
      return bmp;
    }
    case BenchPicture::FlatGraphics24: {
      std::vector<uint8_t> bmp = StartBmp(width, height, 24, 0);
      FlatGraphics(bmp, width, height, random);
      return bmp;
    }
    case BenchPicture::Indexed8: {
      std::vector<uint8_t> bmp = StartBmp(width, height, 8, 256);
      Indexed(bmp, width, height, random);
      return bmp;
    }
    case BenchPicture::Indexed4: {
      std::vector<uint8_t> bmp = StartBmp(width, height, 4, 16);
      Indexed16(bmp, width, height, random);
      return bmp;
    }
  }
  // Reached only when kind holds a value outside the enumerators; the result is then empty.
  return {};
}

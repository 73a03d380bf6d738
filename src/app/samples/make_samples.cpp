// make_samples: writes the viewer's sample pictures as ZBM files, made in
// code and packed with the project's own encoder.
//   make_samples FOLDER             photo.ZBM, graphics.ZBM, palette8.ZBM, rgb16.ZBM
//   make_samples --fixtures FOLDER  the end-to-end tests' files: pictures
//                                   with no black pixel, each with the BMP
//                                   file a save must write (NAME.expect.bmp),
//                                   and a file that is not a ZBM file
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/zbm_encode.h"

namespace {

struct Picture {
  int width = 0, height = 0, bitCount = 0;
  std::vector<uint32_t> colours;  // 0x00RRGGBB; the colour table (depth 4, 8)
  // One value a pixel, top row first: an index (depth 4, 8), a 5-5-5 word
  // (16) or 0x00RRGGBB (24).
  std::vector<uint32_t> pixels;
};

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int RowBytes(int width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// A BMP file image: 40-byte header, bottom-up, BI_RGB. fourthByte goes
// into each colour entry's last byte; pelsPerMeter into both resolutions.
std::vector<uint8_t> MakeBmpFile(const Picture& p, int bitCount, uint8_t fourthByte,
                                 uint32_t pelsPerMeter = 2835) {
  const int row = RowBytes(p.width, bitCount);
  const uint32_t colours = bitCount <= 8 ? static_cast<uint32_t>(p.colours.size()) : 0;
  const uint32_t pixelBytes = static_cast<uint32_t>(row) * p.height;
  const uint32_t offset = 54 + 4 * colours;
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put(out, offset + pixelBytes, 4);
  Put(out, 0, 4);
  Put(out, offset, 4);
  Put(out, 40, 4);
  Put(out, p.width, 4);
  Put(out, p.height, 4);
  Put(out, 1, 2);
  Put(out, bitCount, 2);
  Put(out, 0, 4);
  Put(out, pixelBytes, 4);
  Put(out, pelsPerMeter, 4);
  Put(out, pelsPerMeter, 4);
  Put(out, colours, 4);
  Put(out, colours, 4);
  for (uint32_t i = 0; i < colours; ++i) {
    uint32_t c = p.colours[i];
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c >> 16));
    out.push_back(fourthByte);
  }
  for (int y = p.height - 1; y >= 0; --y) {
    std::vector<uint8_t> line(row, 0);
    for (int x = 0; x < p.width; ++x) {
      uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
      switch (bitCount) {
        case 4: line[x / 2] |= static_cast<uint8_t>((x % 2 == 0) ? (v << 4) : v); break;
        case 8: line[x] = static_cast<uint8_t>(v); break;
        case 16:
          if (p.bitCount == 16) {
            line[x * 2] = static_cast<uint8_t>(v);
            line[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          }
          break;
        case 24:
          if (p.bitCount == 16) {
            // The 5-5-5 word as the writer widens it: each field moved to
            // the top of its byte.
            v = ((v >> 7) & 0xF8) << 16 | ((v >> 2) & 0xF8) << 8 | ((v & 0x1F) << 3);
          }
          line[x * 3] = static_cast<uint8_t>(v);
          line[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
          line[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
          break;
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "make_samples: could not write %s\n", path.c_str());
  return ok;
}

bool WriteZbm(const std::string& path, const Picture& p) {
  std::vector<uint8_t> bmp = MakeBmpFile(p, p.bitCount, 0);
  std::vector<uint8_t> zbm = EncodeZbm(bmp.data(), bmp.size());
  if (zbm.empty()) {
    std::fprintf(stderr, "make_samples: the encoder refused %s\n", path.c_str());
    return false;
  }
  return WriteFile(path, zbm);
}

// The file a save of p writes: 24-bit for a 16-bit picture, the colour
// entries marked as the palette marks them (fourth byte 1), and the
// image record's own header values (no resolution).
bool WriteExpectedSave(const std::string& path, const Picture& p) {
  int bitCount = p.bitCount == 16 ? 24 : p.bitCount;
  return WriteFile(path, MakeBmpFile(p, bitCount, p.bitCount <= 8 ? 1 : 0, 0));
}

uint32_t Rgb(double r, double g, double b) {
  auto c = [](double v) {
    long i = std::lround(v);
    return static_cast<uint32_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// A small fixed-seed noise source, so every run writes the same files.
uint32_t Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 24;
}

// A landscape in soft gradients and noise: sky, sun, hills, a lake.
Picture Photo(int w, int h) {
  Picture p{w, h, 24, {}, {}};
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      double n = static_cast<double>(Noise(seed)) / 255.0 - 0.5;
      double r, g, b;
      double hill = 0.55 + 0.08 * std::sin(fx * 7.0) + 0.05 * std::sin(fx * 17.0 + 1.0);
      double lake = 0.8;
      if (fy < hill) {
        r = 90 + 120 * fy; g = 140 + 90 * fy; b = 230 - 40 * fy;  // sky
        double dx = fx - 0.72, dy = fy - 0.25, d = std::sqrt(dx * dx + dy * dy);
        if (d < 0.07) { r = 255; g = 236; b = 150; }
        else if (d < 0.2) { double k = (0.2 - d) / 0.13; r += 90 * k; g += 60 * k; b -= 20 * k; }
      } else if (fy < lake) {
        double k = (fy - hill) / (lake - hill);
        r = 50 + 40 * k + 30 * n; g = 110 + 50 * k + 40 * n; b = 40 + 20 * k + 20 * n;  // hills
      } else {
        double k = (fy - lake) / (1 - lake);
        r = 40 + 30 * k + 10 * n; g = 90 + 40 * k + 10 * n; b = 150 + 50 * k + 15 * n;  // lake
      }
      p.pixels.push_back(Rgb(r, g, b));
    }
  return p;
}

// Flat shapes in 16 colours.
Picture Graphics(int w, int h) {
  Picture p{w, h, 4, {}, {}};
  p.colours = {0x000000, 0xFFFFFF, 0xE03030, 0x30A040, 0x3050E0, 0xF0D020, 0xF08020, 0x8040C0,
               0x20C0C0, 0xC0C0C0, 0x606060, 0x803010, 0xF0A0C0, 0x204020, 0x102060, 0xF8F0E0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = 15;                                             // paper
      if ((x / 16 + y / 16) % 2 == 0 && y > h * 3 / 4) c = 9;     // chequered floor
      int dx = x - w / 4, dy = y - h / 3;
      if (dx * dx + dy * dy < (h / 5) * (h / 5)) c = 2;            // disc
      if (x > w / 2 && x < w * 7 / 8 && y > h / 6 && y < h / 2) c = 4;  // block
      if (y > h / 2 && y < h * 3 / 4 && x - w / 3 > (h * 3 / 4 - y) && x - w / 3 < h / 4) c = 5;
      if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) c = 0;       // border
      p.pixels.push_back(c);
    }
  return p;
}

// 256 colours: a hue ramp, indices laid out as rings and stripes.
Picture Palette8(int w, int h, bool noBlack) {
  Picture p{w, h, 8, {}, {}};
  for (int i = 0; i < 256; ++i) {
    double a = i / 256.0 * 6.283185307179586;
    double base = noBlack ? 96 : 128;
    double amp = noBlack ? 96 : 127;
    p.colours.push_back(Rgb(base + amp * std::sin(a), base + amp * std::sin(a + 2.094),
                            base + amp * std::sin(a + 4.189)));
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int dx = x - w / 2, dy = y - h / 2;
      int ring = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)) * 3);
      p.pixels.push_back(static_cast<uint32_t>((ring + x / 8) & 0xFF));
    }
  return p;
}

// 5-5-5 words: red across, green down, blue from the corner.
Picture Rgb16(int w, int h, bool noBlack) {
  Picture p{w, h, 16, {}, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = static_cast<uint32_t>(x * 31 / (w - 1));
      uint32_t g = static_cast<uint32_t>(y * 31 / (h - 1));
      uint32_t b = static_cast<uint32_t>((x + y) * 31 / (w + h - 2));
      if (noBlack && r < 8) r = 8;
      p.pixels.push_back(r << 10 | g << 5 | (31 - b));
    }
  return p;
}

// Bright pixels only (red at least 0x80), so anything drawn shows as
// non-black on the black window, whichever way it is stretched.
Picture Bright(int w, int h, uint32_t seed) {
  Picture p{w, h, 24, {}, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r = 0x80 + ((x * 127) / w), g = (y * 255) / h, b = Noise(seed);
      p.pixels.push_back(r << 16 | g << 8 | b);
    }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  bool fixtures = argc == 3 && std::strcmp(argv[1], "--fixtures") == 0;
  if (!(argc == 2 || fixtures)) {
    std::fprintf(stderr, "usage: make_samples FOLDER | make_samples --fixtures FOLDER\n");
    return 2;
  }
  std::string dir = argv[argc - 1];
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';

  bool ok = true;
  if (!fixtures) {
    ok = WriteZbm(dir + "photo.ZBM", Photo(320, 240)) && ok;
    ok = WriteZbm(dir + "graphics.ZBM", Graphics(256, 192)) && ok;
    ok = WriteZbm(dir + "palette8.ZBM", Palette8(256, 192, false)) && ok;
    ok = WriteZbm(dir + "rgb16.ZBM", Rgb16(240, 180, false)) && ok;
    return ok ? 0 : 1;
  }
  struct Fixture {
    const char* name;
    Picture picture;
  };
  const Fixture all[] = {
      {"first", Bright(160, 120, 1)},
      {"second", Palette8(100, 80, true)},
      {"third", Rgb16(120, 90, true)},
      {"large", Bright(800, 600, 2)},
  };
  for (const Fixture& f : all) {
    ok = WriteZbm(dir + f.name + ".ZBM", f.picture) && ok;
    ok = WriteExpectedSave(dir + f.name + ".expect.bmp", f.picture) && ok;
  }
  // A BMP file under a ZBM name: its first bytes are not the signature.
  ok = WriteFile(dir + "broken.ZBM", MakeBmpFile(Bright(8, 8, 3), 24, 0)) && ok;
  return ok ? 0 : 1;
}

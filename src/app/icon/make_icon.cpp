// Writes first.ico, the viewer's class icon: one 32 by 32 picture in the 16
// standard colours (4 bits per pixel) with its transparency mask. A framed
// landscape with a sun over two hills, on a transparent ground.
//   make_icon OUTPUT.ico
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 32;

// The 16 standard colours, as blue, green, red, reserved.
const uint8_t kPalette[16][4] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},     {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0},   {128, 128, 0, 0},   {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},     {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0},
};
enum Colour : uint8_t {
  Black = 0, DarkGreen = 2, Grey = 8, LightGrey = 7, Green = 10, Yellow = 11,
  Blue = 12, Cyan = 14, White = 15, Transparent = 255
};

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The colour at x, y (y = 0 is the top row).
uint8_t Pixel(int x, int y) {
  if (x < 1 || x > 30 || y < 3 || y > 28) return Transparent;
  if (x == 1 || x == 30 || y == 3 || y == 28) return Black;   // outline
  if (x <= 3 || x >= 28 || y <= 5 || y >= 26) return LightGrey;  // frame
  if (x == 4 || y == 6) return Grey;                           // inner shadow
  // Picture area: x 5..27, y 7..25.
  int sx = x - 21, sy = y - 11;
  if (sx * sx + sy * sy <= 10) return Yellow;                  // sun
  int hill1 = 18 + ((x - 10) * (x - 10)) / 12;                 // back hill
  int hill2 = 21 + ((x - 22) * (x - 22)) / 10;                 // front hill
  if (y >= hill2) return Green;
  if (y >= hill1) return DarkGreen;
  return y < 12 ? Blue : Cyan;                                 // sky
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
    return 2;
  }
  const int xorBytes = kSize * kSize / 2;
  const int andBytes = kSize * (kSize / 8);  // 4-byte rows already
  const int imageBytes = 40 + 16 * 4 + xorBytes + andBytes;

  std::vector<uint8_t> out;
  // ICONDIR and one ICONDIRENTRY.
  Put(out, 0, 2); Put(out, 1, 2); Put(out, 1, 2);
  Put(out, kSize, 1); Put(out, kSize, 1); Put(out, 16, 1); Put(out, 0, 1);
  Put(out, 1, 2); Put(out, 4, 2); Put(out, imageBytes, 4); Put(out, 6 + 16, 4);
  // BITMAPINFOHEADER: the height counts the colour image and the mask.
  Put(out, 40, 4); Put(out, kSize, 4); Put(out, kSize * 2, 4); Put(out, 1, 2); Put(out, 4, 2);
  Put(out, 0, 4); Put(out, xorBytes + andBytes, 4); Put(out, 0, 4); Put(out, 0, 4);
  Put(out, 16, 4); Put(out, 0, 4);
  for (const auto& c : kPalette) out.insert(out.end(), c, c + 4);
  // Colour image, bottom row first, two pixels a byte, high nibble first.
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; x += 2) {
      uint8_t a = Pixel(x, y), b = Pixel(x + 1, y);
      if (a == Transparent) a = Black;
      if (b == Transparent) b = Black;
      out.push_back(static_cast<uint8_t>((a << 4) | b));
    }
  }
  // Mask, bottom row first: 1 where the ground shows through.
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; x += 8) {
      uint8_t bits = 0;
      for (int i = 0; i < 8; ++i)
        if (Pixel(x + i, y) == Transparent) bits |= static_cast<uint8_t>(0x80 >> i);
      out.push_back(bits);
    }
  }
  if (static_cast<int>(out.size()) != 6 + 16 + imageBytes) return 1;

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "make_icon: could not write %s\n", argv[1]);
  return ok ? 0 : 1;
}

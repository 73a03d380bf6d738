// fuzz_make_seeds FOLDER: writes the seed corpus of every fuzz target into
// FOLDER/<target>/, made with the project's own encoder and bit writer
// from BMP images built in code. The same seeds every time.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "png/png_file.h"
#include "naming_input.h"
#include "support/bmp_builder.h"
#include "support/png_chunks.h"
#include "support/rle_builder.h"
#include "support/zbm_files.h"
#include "support/zbm_stream_builder.h"

namespace {

// Set once by main, before the first call of Seed.
std::filesystem::path root;
// Counts calls of Seed, not distinct files: a name used twice for one target would count twice.
int written = 0;

void Seed(const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path dir = root / target;
  std::filesystem::create_directories(dir);
  WriteFileBytes((dir / name).string(), bytes);
  written++;
}
// A ZBM file for the row reader's target, after the four bytes that
// choose its sink and the sizes of the pieces it is fed in
// (fuzz/zbm_row_reader.cpp).
std::vector<uint8_t> RowReaderInput(uint8_t sink, uint8_t piece0, uint8_t piece1, uint8_t piece2,
                                    const std::vector<uint8_t>& file) {
  std::vector<uint8_t> bytes = {sink, piece0, piece1, piece2};
  bytes.insert(bytes.end(), file.begin(), file.end());
  return bytes;
}

// Every row taken, the file whole and in pieces of 7, 512 and 1 bytes.
void RowReaderSeed(const std::string& name, const std::vector<uint8_t>& file) {
  const std::string base = name.substr(0, name.rfind(".zbm"));
  Seed("zbm_row_reader", "whole-" + base + ".bin", RowReaderInput(0, 0xFF, 0xFF, 0xFF, file));
  Seed("zbm_row_reader", "pieces-" + base + ".bin", RowReaderInput(0, 6, 0x80, 0, file));
  // The WIC codec's read takes the same four bytes first (the first picks
  // its rectangles) and the file.
  Seed("wic_picture", "pieces-" + base + ".bin", RowReaderInput(0, 6, 0x80, 0, file));
}

// The loaders' entries and the converter read the same files as the reader.
void ReaderSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
  Seed("zbm_load", name, bytes);
  Seed("zbm_pixels", name, bytes);
  Seed("zbm_to_bmp", name, bytes);
  Seed("zbm_to_png", name, bytes);
  RowReaderSeed(name, bytes);
}


// build is a plain function pointer, so the lambdas passed here cannot capture anything. The end
// token is left to build, which lets a seed go without one.
std::vector<uint8_t> Stream(void (*build)(ZbmBitWriter&)) {
  ZbmBitWriter w;
  ZbmStartStream(w);
  build(w);
  return w.bytes;
}

void ReaderSeeds() {
  // Each accepted depth, and the row sizes around a word's edge.
  const struct {
    // A BMP row fills whole 4-byte words: 9 pixels of 4 bits take 36 bits and so 8 bytes, while 4
    // pixels of 24 bits fill 12 bytes exactly. A negative height shows up in the name as well, as
    // in bmp-3x-2-24bit.zbm.
    int32_t width, height;
    uint16_t bitCount;
  } plain[] = {{1, 1, 2}, {9, 2, 4}, {17, 1, 4}, {1, 1, 8}, {5, 3, 8}, {3, 2, 16},
               {3, 2, 24}, {4, 1, 24}, {2, 2, 32}, {1, 3, 1}, {2, 2, 3}, {3, -2, 24}};
  for (const auto& p : plain) {
    char name[64];
    snprintf(name, sizeof name, "bmp-%dx%d-%dbit.zbm", p.width, p.height, p.bitCount);
    ReaderSeed(name, ZbmOf(PlainBmpSpec(p.width, p.height, p.bitCount)));
  }
  BmpSpec s = BitFieldsBmpSpec(3, 2, 16, {0xF800, 0x07E0, 0x001F});
  ReaderSeed("bitfields-16-565.zbm", ZbmOf(s));
  s = BitFieldsBmpSpec(2, 2, 32, {0x00FF0000, 0x0000FF00, 0x000000FF});
  ReaderSeed("bitfields-32.zbm", ZbmOf(s));
  // BMP defines bit fields for 16 and 32 bits only, and these masks reach beyond an 8-bit pixel.
  s = BitFieldsBmpSpec(2, 2, 8, {0x7C00, 0x03E0, 0x001F});
  ReaderSeed("bitfields-8.zbm", ZbmOf(s));
  for (uint32_t infoSize : {108u, 124u, 12u, 64u}) {
    // Built anew in each pass, so that infoSize is the one thing that differs between these seeds.
    s = PlainBmpSpec(3, 2, 8);
    s.infoSize = infoSize;
    ReaderSeed("info-" + std::to_string(infoSize) + "-8bit.zbm", ZbmOf(s));
  }
  s = PlainBmpSpec(3, 2, 4);
  s.gapBeforePixels = 7;
  ReaderSeed("gap-4bit.zbm", ZbmOf(s));
  s = PlainBmpSpec(4, 2, 8);
  // Only the mark is set: no run-length pixels are supplied with it, unlike in Zbmake2Seeds.
  s.compression = 1;
  ReaderSeed("rle8-mark.zbm", ZbmOf(s));

  // Hostile files of the reader's own checks.
  std::vector<uint8_t> end = Stream([](ZbmBitWriter& w) { ZbmPutEnd(w); });
  ReaderSeed("header-only.zbm", WrapZbmStream({}, 0));
  ReaderSeed("short-header.zbm", {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00, 0x10});
  // Long enough for a header, and its offset of 14 lies inside the 16 bytes, so neither of those
  // checks hides the one on the signature.
  ReaderSeed("bad-signature.zbm", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0, 0});
  std::vector<uint8_t> outside = WrapZbmStream(end, 100);
  outside[13] = 0x7F;  // streamOffset far past the end (WrapZbmStream would pad up to it)
  ReaderSeed("offset-outside.zbm", outside);
  // The offset now equals the file size, the first value outside. All four bytes are written again
  // to clear the 0x7F, and one byte holds the size because the file is little more than its
  // header.
  outside[10] = static_cast<uint8_t>(outside.size()), outside[11] = outside[12] = outside[13] = 0;
  ReaderSeed("offset-at-end.zbm", outside);
  // Offset 3 is smaller than the file size but points into the 14 header bytes.
  ReaderSeed("offset-inside-header.zbm", WrapZbmStream(end, 100, 3));
  // The header claims 4294967295 bytes, yet the stream holds nothing but the end token.
  ReaderSeed("huge-decoded-size.zbm", WrapZbmStream(end, 0xFFFFFFFF));
  // One skipped bit, 8 token bits and 24 literal bits make 33, so 7 bits remain in the fifth byte,
  // one too few for another token.
  ReaderSeed("no-end-token.zbm", WrapZbmStream(Stream([](ZbmBitWriter& w) {
                                                         const uint8_t b[3] = {0xBD, 0xB2, 1};
                                                         ZbmPutLiteralRun(w, b, 3);
                                                       }),
                                                       200));
  // Two bytes are out when the copy asks for distance 3, one byte before the start of the output.
  ReaderSeed("distance-too-far.zbm", WrapZbmStream(Stream([](ZbmBitWriter& w) {
                                                             const uint8_t b[2] = {0xBD, 0xB2};
                                                             ZbmPutLiteralRun(w, b, 2);
                                                             ZbmPutBackReference(w, 4, 3);
                                                             ZbmPutEnd(w);
                                                           }),
                                                           200));
  // Distance 1 with length 127 makes source and target overlap, and distance 0 makes them the same
  // place. The output is 2 + 127 + 5 = 134 bytes, within the 200 declared.
  ReaderSeed("overlapping.zbm", WrapZbmStream(Stream([](ZbmBitWriter& w) {
                                                        const uint8_t b[2] = {0xBD, 0xB2};
                                                        ZbmPutLiteralRun(w, b, 2);
                                                        ZbmPutBackReference(w, 127, 1);
                                                        ZbmPutBackReference(w, 5, 0);
                                                        ZbmPutEnd(w);
                                                      }),
                                                      200));
  // Distance 0 is not too far even for an empty output, so length is what fails here: the first
  // 127 bytes already pass the 100 declared.
  ReaderSeed("output-overflow.zbm", WrapZbmStream(Stream([](ZbmBitWriter& w) {
                                                            for (int i = 0; i < 3; i++) ZbmPutBackReference(w, 127, 0);
                                                            ZbmPutEnd(w);
                                                          }),
                                                          100));
}

void Zbmake2Seeds() {
  // Decoded images as ZBmake2 receives them: plain BMP file images.
  const struct {
    const char* name;
    BmpSpec bmpSpec;
  } images[] = {
      {"2bit", PlainBmpSpec(3, 2, 2)},     {"4bit-9x2", PlainBmpSpec(9, 2, 4)},
      {"8bit", PlainBmpSpec(2, 3, 8)},     {"16bit", PlainBmpSpec(3, 2, 16)},
      {"24bit", PlainBmpSpec(3, 1, 24)},   {"32bit", PlainBmpSpec(2, 2, 32)},
      {"1bit", PlainBmpSpec(4, 1, 1)},     {"top-down", PlainBmpSpec(3, -2, 24)},
  };
  for (const auto& i : images) Seed("zbmake2", std::string(i.name) + ".bmp", MakeBmp(i.bmpSpec));
  BmpSpec s = BitFieldsBmpSpec(3, 2, 16, {0xF800, 0x07E0, 0x001F});
  Seed("zbmake2", "bitfields-16.bmp", MakeBmp(s));
  s = BitFieldsBmpSpec(2, 2, 4, {0x7C00, 0x03E0, 0x001F});
  Seed("zbmake2", "bitfields-4.bmp", MakeBmp(s));
  s = BitFieldsBmpSpec(3, 2, 16, {0, 0, 0});
  Seed("zbmake2", "bitfields-16-no-fields.bmp", MakeBmp(s));
  for (uint32_t infoSize : {108u, 124u, 12u}) {
    s = PlainBmpSpec(2, 2, 8);
    s.infoSize = infoSize;
    Seed("zbmake2", "info-" + std::to_string(infoSize) + ".bmp", MakeBmp(s));
  }
  // A header that says it is shorter than 40 bytes: the table after 40.
  std::vector<uint8_t> shortInfo = MakeBmp(PlainBmpSpec(2, 2, 8));
  WriteLe32(&shortInfo[14], 16);
  Seed("zbmake2", "info-16.bmp", shortInfo);
  s = PlainBmpSpec(3, 2, 24);
  s.gapBeforePixels = 5;
  Seed("zbmake2", "gap.bmp", MakeBmp(s));
  // Run-length images: every escape, runs cut at the row's end, deltas
  // out of the picture, a stream that stops inside an absolute run, and
  // whole pictures.
  for (int bits : {8, 4}) {
    const uint32_t mark = bits == 8 ? 1 : 2;
    const std::string tag = bits == 8 ? "rle8" : "rle4";
    BmpSpec r = PlainBmpSpec(7, 4, static_cast<uint16_t>(bits));
    r.compression = mark;
    r.pixels = RleStream(bits).Run(3, 0x12).Absolute({1, 2, 3, 4, 5}).Run(9, 0x34).EndOfLine()
                   .Delta(2, 1).Absolute({6, 7, 8}).EndOfLine().Delta(200, 0).Run(2, 9).EndOfImage().bytes;
    Seed("zbmake2", tag + "-escapes.bmp", MakeBmp(r));
    r.pixels = RleStream(bits).Run(2, 5).Absolute({1, 2, 3, 4, 5, 6, 7}).bytes;
    r.pixels.resize(r.pixels.size() - 3);
    Seed("zbmake2", tag + "-cut-inside-absolute.bmp", MakeBmp(r));
    BmpSpec plain = PlainBmpSpec(9, 3, static_cast<uint16_t>(bits));
    std::vector<uint8_t> rows = DefaultPixels(plain);
    plain.compression = mark;
    plain.pixels = EncodeRle(rows, 9, 3, bits);
    Seed("zbmake2", tag + "-picture.bmp", MakeBmp(plain));
    Seed("zbm_load", tag + "-picture.zbm", ZbmOf(plain));
    RowReaderSeed(tag + "-picture.zbm", ZbmOf(plain));
  }
  std::vector<uint8_t> cut = MakeBmp(PlainBmpSpec(4, 4, 24));
  cut.resize(cut.size() - 1);
  Seed("zbmake2", "pixels-cut-short.bmp", cut);
  cut.resize(40);
  Seed("zbmake2", "header-cut-short.bmp", cut);
}

void RowReaderSeeds() {
  // The sink stopping at the size, refusing there, and stopping after two
  // rows.
  const std::vector<uint8_t> picture = ZbmOf(PlainBmpSpec(5, 3, 8));
  Seed("zbm_row_reader", "size-only.bin", RowReaderInput(2, 0x10, 0x10, 0x10, picture));
  Seed("zbm_row_reader", "refused-at-size.bin", RowReaderInput(3, 0x10, 0x10, 0x10, picture));
  Seed("zbm_row_reader", "stop-after-2-rows.bin", RowReaderInput((31 + 2) << 2, 0x10, 0x10, 0x10, picture));
  // A run-length picture of 20000 x 20000 in 57 KB of file, too large for
  // the whole read: the row reader alone, in pieces of 4 KiB.
  Seed("zbm_row_reader", "large-run-length-20000x20000.bin",
       RowReaderInput(0, 0x87, 0x87, 0x87, ZbmOf(EndOfLinesBmp(20000, 20000))));
}

void RoundTripSeeds() {
  // The roundtrip target encodes whatever bytes it gets: BMP images,
  // repetitive and unrepetitive data, the empty input.
  Seed("zbm_roundtrip", "bmp-8bit.bin", MakeBmp(PlainBmpSpec(7, 5, 8)));
  Seed("zbm_roundtrip", "bmp-24bit.bin", MakeBmp(PlainBmpSpec(16, 4, 24)));
  Seed("zbm_roundtrip", "empty.bin", {});
  Seed("zbm_roundtrip", "one.bin", {0x42});
  // More than one copy can cover: with at most 127 bytes each, 3000 bytes need at least 24 tokens.
  std::vector<uint8_t> runs(3000, 0);
  Seed("zbm_roundtrip", "zeros-3000.bin", runs);
  std::vector<uint8_t> mixed;
  uint32_t x = 12345;
  for (int i = 0; i < 2500; i++) {
    // The fixed start value and the defined wrap of unsigned arithmetic give the same bytes on
    // each run. The top byte is used because the low bits of such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    // Blocks of 150 bytes take turns, a pattern of period 7 and then generator output, so an
    // encoder has to switch between copies and literals.
    mixed.push_back(i % 300 < 150 ? static_cast<uint8_t>(i % 7) : static_cast<uint8_t>(x >> 24));
  }
  Seed("zbm_roundtrip", "mixed-2500.bin", mixed);
}

void NamingSeeds() {
  const struct {
    const char* name;
    NamingInput input;
  } seeds[] = {
      {"table-1.bin", {0, 1, 1, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", ".BMP"}},
      {"table-5.bin", {0, 5, 3, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", ".BMP"}},
      {"table-12.bin", {0, 12, 3, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", ".BMP"}},
      {"table-100.bin", {0, 100, 7, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", ".BMP"}},
      {"table-1000.bin", {0, 1000, 7, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", ".BMP"}},
      {"table-0.bin", {0, 0, 2, "D:\\out\\old.bmp", "C:\\in\\cat.ZBM", ".BMP"}},
      {"negative.bin", {0, -7, INT32_MIN, "old.bmp", "cat", ".BMP"}},
      {"dots.bin", {0, 1, 1, "C:\\my.dir\\x", "C:\\my.dir\\a.b.ZBM", ".BMP"}},
      {"slashes.bin", {0, 1, 1, "/tmp/out/x.bmp", "/in/dir.d/cat", ".BMP"}},
      {"cp932-5c.bin", {1, 1, 1, "C:\\\x95\x5C\\old.bmp", "C:\\\x95\x5C\\\x83\x5C.ZBM", ".BMP"}},
      {"cp932-lead-at-end.bin", {1, 1, 1, "C:\\x\\\x95", "\x83", ".BMP"}},
      {"posix-backslash.bin", {2, 1, 1, "out/x", "in/back\\slash.ZBM", ".BMP"}},
      {"posix-drive.bin", {2, 1, 1, "c:out/x", "c:colon.ZBM", ".BMP"}},
      {"utf8.bin", {0, 1, 1, "/tmp/\xE8\xA1\xA8/o.bmp", "/in/\xE7\x94\xBB.ZBM", ".BMP"}},
      {"long.bin", {0, 1, 1, std::string(1039, 'a'), "C:\\" + std::string(300, 'b') + "\\" + std::string(300, 'c') + ".ZBM", ".BMP"}},
  };
  for (const auto& s : seeds) Seed("output_naming", s.name, EncodeNamingInput(s.input));
}

void ArgumentSeeds() {
  // Command lines, the arguments separated by NUL bytes.
  const std::vector<std::string> lines[] = {
      {"a.zbm"},
      {"-o", "out", "-r", "-f", "in"},
      {"--output=out", "--info", "x.zbm", "y.zbm"},
      {"--encode", "-q", "pic.bmp"},
      {"-t", "png", "-c", "a.zbm"},
      {"--to=PNG", "-o", "out", "a.zbm"},
      {"--encode", "-c", "pic.png"},
      {"-c", "a.zbm", "b.zbm"},
      {"--", "-o", "-"},
      {"-h"},
      {"--version"},
      {"--info", "--encode", "a"},
      {"-o"},
      {"--bogus", "a"},
      {""},
      {"-j", "4", "-o", "out", "dir"},
      {"-j8", "--jobs=1", "a"},
      {"--files-from", "-", "-0"},
      {"--files-from=list", "-j", "0", "a"},
      {"-0", "a"},
  };
  // Names follow the position in the list, so a line inserted in the middle renames the seeds
  // after it.
  int n = 0;
  for (const auto& line : lines) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < line.size(); i++) {
      // A NUL goes between arguments, not after the last: "-o", "out" becomes 6 bytes, and the
      // single empty argument an empty file.
      if (i) bytes.push_back(0);
      bytes.insert(bytes.end(), line[i].begin(), line[i].end());
    }
    Seed("zbmconv_args", "line-" + std::to_string(n++) + ".bin", bytes);
  }
}

// PNG files written by the project's own PNG writer from loaded images of
// each depth, whole and cut short.
void PngSeeds() {
  const struct {
    int32_t width, height;
    uint16_t bitCount;
  } kinds[] = {{5, 3, 2}, {9, 2, 4}, {4, 4, 8}, {3, 2, 16}, {3, 3, 24}, {2, 2, 32}};
  static ImageRecord record;
  for (const auto& k : kinds) {
    BmpSpec s = PlainBmpSpec(k.width, k.height, k.bitCount);
    if (k.bitCount == 2) s.colors = DefaultColors(4);
    std::vector<uint8_t> bmp = MakeBmp(s);
    std::vector<uint8_t> png;
    if (!ZBmake2(kFuzzReporter, &record, bmp.data(), bmp.size(), 0) || !MakePngBytes(kFuzzReporter, "seed", &record, &png)) continue;
    char name[64];
    snprintf(name, sizeof name, "png-%dbit.png", k.bitCount);
    Seed("png_reader", name, png);
    png.resize(png.size() / 2);
    snprintf(name, sizeof name, "png-%dbit-cut.png", k.bitCount);
    Seed("png_reader", name, png);
  }
}

// A zlib stream of bytes in stored blocks (no compression): what the
// fuzzer changes in it reaches the rows as it stands.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = bytes.size() - at < 65535 ? bytes.size() - at : 65535;
    z.push_back(at + n == bytes.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                       static_cast<uint8_t>(~n >> 8)});
    z.insert(z.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < bytes.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : bytes) a = (a + v) % 65521, b = (b + a) % 65521;
  const uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<uint8_t>(adler >> shift));
  return z;
}

std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The filtered rows of a width x height image of the colour type and bit
// depth, interlaced (Adam7: seven passes, the empty ones left out) or not;
// the rows take the five filters in turn, over bytes of no picture.
std::vector<uint8_t> PngRawRows(uint32_t width, uint32_t height, int type, int depth, bool interlaced) {
  const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const uint32_t whole[1][4] = {{0, 0, 1, 1}};
  std::vector<uint8_t> rows;
  uint32_t n = 0;
  for (int p = 0; p < (interlaced ? 7 : 1); p++) {
    const uint32_t* pass = interlaced ? passes[p] : whole[0];
    if (width <= pass[0] || height <= pass[1]) continue;
    const uint32_t w = (width - pass[0] + pass[2] - 1) / pass[2], h = (height - pass[1] + pass[3] - 1) / pass[3];
    const size_t rowBytes = (static_cast<size_t>(w) * channels[type] * depth + 7) / 8;
    for (uint32_t y = 0; y < h; y++, n++) {
      rows.push_back(static_cast<uint8_t>(n % 5));
      for (size_t i = 0; i < rowBytes; i++) rows.push_back(static_cast<uint8_t>(i * 37 + n * 11 + type));
    }
  }
  return rows;
}

// A PNG file of every colour type and bit depth, interlaced and not, with
// its chunks: the palette where the type needs one, transparency on some,
// text in each of its three forms on one, and the image data split over
// two IDAT chunks.
void RawPngSeeds() {
  const struct {
    int type;
    std::vector<int> depths;
  } types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  const uint32_t width = 9, height = 7;
  for (const auto& t : types) {
    for (int depth : t.depths) {
      for (bool interlaced : {false, true}) {
        std::vector<PngChunk> chunks;
        std::vector<uint8_t> ihdr = Be32(width), h = Be32(height);
        ihdr.insert(ihdr.end(), h.begin(), h.end());
        ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(t.type), 0, 0,
                                 static_cast<uint8_t>(interlaced)});
        chunks.push_back({"IHDR", ihdr});
        if (t.type == 3) {
          PngChunk plte{"PLTE", {}};
          for (int i = 0; i < (1 << depth); i++)
            plte.data.insert(plte.data.end(), {static_cast<uint8_t>(i * 255 >> depth), static_cast<uint8_t>(i * 7),
                                               static_cast<uint8_t>(255 - i)});
          chunks.push_back(plte);
          if (depth == 8) chunks.push_back({"tRNS", {0, 128, 255}});
        }
        if (t.type == 0 && depth == 8) chunks.push_back({"tRNS", {0, 7}});
        if (t.type == 2 && depth == 16) chunks.push_back({"tRNS", {1, 2, 3, 4, 5, 6}});
        if (t.type == 6 && depth == 8 && !interlaced) {
          const char text[] = "Title\0seed";
          chunks.push_back({"tEXt", std::vector<uint8_t>(text, text + sizeof text - 1)});
          std::vector<uint8_t> z = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
          const std::vector<uint8_t> packed = StoredZlib({'a', 'b', 'c'});
          z.insert(z.end(), packed.begin(), packed.end());
          chunks.push_back({"zTXt", z});
          const char itext[] = "Title\0\0\0en\0Titel\0seed";
          chunks.push_back({"iTXt", std::vector<uint8_t>(itext, itext + sizeof itext - 1)});
          chunks.push_back({"gAMA", Be32(45455)});
        }
        const std::vector<uint8_t> data = StoredZlib(PngRawRows(width, height, t.type, depth, interlaced));
        const size_t half = data.size() / 2;
        chunks.push_back({"IDAT", std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(half))});
        chunks.push_back({"IDAT", std::vector<uint8_t>(data.begin() + static_cast<long>(half), data.end())});
        chunks.push_back({"IEND", {}});
        char name[64];
        snprintf(name, sizeof name, "raw-type%d-%d%s.png", t.type, depth, interlaced ? "-interlaced" : "");
        Seed("png_reader", name, JoinPngChunks(chunks));
      }
    }
  }
}

}  // namespace

void ConverterSeeds() {
  // Images of several of the converter's smallest parts: every way its
  // rows are written, rows past the first part, bytes after the rows, and
  // a stream cut parts after the first.
  std::vector<BmpSpec> specs = {PlainBmpSpec(61, 40, 24), PlainBmpSpec(61, 40, 32), PlainBmpSpec(97, 70, 8),
                                Bmp565Spec(61, 40), BitFieldsBmpSpec(61, 40, 32, {0xFF, 0xFF00, 0xFF0000})};
  BmpSpec gap = PlainBmpSpec(61, 40, 4);
  gap.gapBeforePixels = 5000;
  specs.push_back(gap);
  int n = 0;
  for (const BmpSpec& bmpSpec : specs) {
    std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
    const std::string name = "parts-" + std::to_string(n++) + ".zbm";
    Seed("zbm_to_bmp", name, EncodeZbm(bmp.data(), bmp.size()));
    Seed("zbm_to_png", name, EncodeZbm(bmp.data(), bmp.size()));
  }
  std::vector<uint8_t> bmp = MakeBmp(PlainBmpSpec(61, 40, 24));
  std::vector<uint8_t> trailing = bmp;
  trailing.insert(trailing.end(), 6000, 0x5A);
  Seed("zbm_to_bmp", "parts-trailing.zbm", EncodeZbm(trailing.data(), trailing.size()));
  Seed("zbm_to_png", "parts-trailing.zbm", EncodeZbm(trailing.data(), trailing.size()));
  std::vector<uint8_t> cut = EncodeZbm(bmp.data(), bmp.size());
  cut.resize(cut.size() * 3 / 4);
  Seed("zbm_to_bmp", "parts-cut.zbm", cut);
  Seed("zbm_to_png", "parts-cut.zbm", cut);
  // Run-length rows of many segments to PNG: a picture, and data that
  // skips rows with deltas and ends of line and ends early; a colour
  // table past the first part.
  for (int bits : {8, 4}) {
    const std::string tag = bits == 8 ? "rle8" : "rle4";
    BmpSpec r = PlainBmpSpec(97, 70, static_cast<uint16_t>(bits));
    const std::vector<uint8_t> rows = DefaultPixels(r);
    r.compression = bits == 8 ? 1 : 2;
    r.pixels = EncodeRle(rows, 97, 70, bits);
    Seed("zbm_to_png", "parts-" + tag + "-picture.zbm", ZbmOf(r));
    RleStream skips(bits);
    for (int i = 0; i < 30; i++)
      skips.Run(9, static_cast<uint8_t>(i)).Delta(3, static_cast<uint8_t>(i % 5)).Absolute({1, 2, 3}).EndOfLine();
    skips.Run(4, 7).EndOfImage();
    r.pixels = skips.bytes;
    Seed("zbm_to_png", "parts-" + tag + "-skips.zbm", ZbmOf(r));
  }
  BmpSpec farTable = PlainBmpSpec(61, 40, 8);
  farTable.infoSize = 5000;
  Seed("zbm_to_png", "parts-far-table.zbm", ZbmOf(farTable));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
    return 2;
  }
  root = argv[1];
  ReaderSeeds();
  Zbmake2Seeds();
  RowReaderSeeds();
  RoundTripSeeds();
  NamingSeeds();
  ArgumentSeeds();
  PngSeeds();
  RawPngSeeds();
  ConverterSeeds();
  printf("fuzz_make_seeds: %d seeds in %s\n", written, argv[1]);
  return 0;
}

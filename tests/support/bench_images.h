// BMP file images made in code for the benchmarks and the encoder tests:
// a photo-like 24-bit picture (gradients under per-pixel noise, nearly
// incompressible), flat 24-bit graphics (rectangles, lines, discs), an
// 8-bit indexed picture and a 4-bit (16-colour) one. Deterministic for a
// given seed.
#pragma once

#include <cstdint>
#include <vector>

enum class BenchPicture { PhotoLike24, FlatGraphics24, Indexed8, Indexed4 };

std::vector<uint8_t> MakeBenchBmp(BenchPicture kind, int width, int height, uint32_t seed = 1);

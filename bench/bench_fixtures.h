// What the benchmarks work on, made once per run: the three 2048 x 2048
// pictures as BMP images and as ZBM files (made with EncodeZbm), and the
// same files on disk in a scratch folder for the whole-load and process
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bench_images.h"

constexpr int kBenchSide = 2048;

struct BenchFixture {
  const char* name;                // "photo", "flat", "indexed8"
  std::vector<uint8_t> bmp;        // the decoded image
  std::vector<uint8_t> zbm;        // EncodeZbm(bmp)
  std::string zbmPath, bmpPath;    // both on disk
};

// index 0: photo-like 24-bit, 1: flat graphics 24-bit, 2: 8-bit.
const BenchFixture& Fixture(int index);
// The pictures' kinds and names; index 3, the 4-bit picture ("indexed4"),
// is one of the peer benchmarks' only.
BenchPicture FixturePicture(int index);
const char* FixtureName(int index);

// A scratch folder for this run, removed at exit.
const std::string& BenchFolder();

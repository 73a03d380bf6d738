// The native half of bench/web_bench.py: writes the three bench pictures
// as ZBM files into a folder and times the page's read of each, with
// web_picture.cpp built natively: the decode (ZbmReadImage) and the rows to
// RGBA for the canvas, the same work the page's worker does in WebAssembly.
// Prints one line of JSON: per picture, the median milliseconds of each.
//
// web_decode_native FOLDER ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_fixtures.h"
#include "web/web_picture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: web_decode_native FOLDER ROUNDS\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = std::max(1, atoi(argv[2]));
  printf("{");
  for (int index = 0; index < 3; index++) {
    const BenchFixture& fixture = Fixture(index);
    const std::string path = folder + "/" + fixture.name + ".zbm";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(fixture.zbm.data(), 1, fixture.zbm.size(), f) != fixture.zbm.size() || fclose(f) != 0) {
      fprintf(stderr, "web_decode_native: cannot write %s\n", path.c_str());
      return 2;
    }
    std::vector<double> decode, rows;
    for (int round = 0; round < rounds; round++) {
      auto start = std::chrono::steady_clock::now();
      WebPicture* picture = WebPictureRead(fixture.zbm.data(), fixture.zbm.size());
      auto decoded = std::chrono::steady_clock::now();
      if (picture == nullptr || WebPictureResult(picture) != 1 || WebPictureRgba(picture) == nullptr) {
        fprintf(stderr, "web_decode_native: %s refused\n", fixture.name);
        return 1;
      }
      auto end = std::chrono::steady_clock::now();
      WebPictureFree(picture);
      decode.push_back(std::chrono::duration<double, std::milli>(decoded - start).count());
      rows.push_back(std::chrono::duration<double, std::milli>(end - decoded).count());
    }
    std::sort(decode.begin(), decode.end());
    std::sort(rows.begin(), rows.end());
    printf("%s\"%s\": [%.3f, %.3f]", index ? ", " : "", fixture.name, decode[decode.size() / 2], rows[rows.size() / 2]);
  }
  printf("}\n");
  return 0;
}

// The benchmarks' three pictures as BMP images and ZBM files, made once per
// run, and on disk in a scratch folder removed at the end.
#include "bench_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "image/zbm_encode.h"

namespace {

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    exit(2);
  }
}

// Makes the folder when constructed and deletes it with its contents when destroyed.
struct Folder {
  std::string path;
  Folder() {
    const char* tmpdir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so the
    // pattern must be a writable string.
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/q4v-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      perror("bench: mkdtemp");
      exit(2);
    }
    path = pattern;
  }
  ~Folder() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "bench: could not remove %s\n", path.c_str());
  }
};

}  // namespace

const std::string& BenchFolder() {
  // Created on the first call and destroyed at normal exit or through exit(), so the returned
  // reference holds for the whole run.
  static Folder folder;
  return folder.path;
}

BenchPicture FixturePicture(int index) {
  static const BenchPicture kinds[4] = {BenchPicture::PhotoLike24, BenchPicture::FlatGraphics24,
                                        BenchPicture::Indexed8, BenchPicture::Indexed4};
  // The index is not checked; it must be 0 to 3.
  return kinds[index];
}

const char* FixtureName(int index) {
  static const char* names[4] = {"photo", "flat", "indexed8", "indexed4"};
  return names[index];
}

const BenchFixture& Fixture(int index) {
  // Only indexes 0 to 2 have a slot here, though the kind and name tables go up to 3. Each fixture
  // lives on the heap, so references already handed out stay valid while others are made.
  static std::unique_ptr<BenchFixture> made[3];
  if (!made[index]) {
    auto f = std::make_unique<BenchFixture>();
    f->name = FixtureName(index);
    f->bmp = MakeBenchBmp(FixturePicture(index), kBenchSide, kBenchSide);
    f->zbm = EncodeZbm(f->bmp.data(), f->bmp.size());
    f->zbmPath = BenchFolder() + "/" + f->name + ".zbm";
    f->bmpPath = BenchFolder() + "/" + f->name + ".bmp";
    WriteWhole(f->zbmPath, f->zbm);
    WriteWhole(f->bmpPath, f->bmp);
    // Stored only after both files are written, so a filled slot implies that its paths exist on
    // disk.
    made[index] = std::move(f);
  }
  return *made[index];
}

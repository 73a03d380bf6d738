// Scratch files for the fuzz targets that go through a path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define Q4V_FUZZ_PID _getpid()
#else
#include <unistd.h>
#define Q4V_FUZZ_PID getpid()
#endif

// The scratch files of this process, removed as it ends (libFuzzer ends
// with exit, the replays return from main); not by a child of fork.
struct FuzzScratchFiles {
  std::set<std::string> paths;
  long owner = Q4V_FUZZ_PID;
  ~FuzzScratchFiles() {
    if (owner != Q4V_FUZZ_PID) return;
    for (const std::string& path : paths) std::remove(path.c_str());
  }
};

// A path for this process's scratch file named tag: in TMPDIR when it is
// set, else in memory-backed storage where there is some.
inline std::string FuzzScratchPath(const char* tag) {
  static FuzzScratchFiles files;
  std::error_code error;
  std::filesystem::path dir = "/dev/shm";
  const char* tmpdir = getenv("TMPDIR");
  if ((tmpdir != nullptr && *tmpdir != '\0') || !std::filesystem::is_directory(dir, error))
    dir = std::filesystem::temp_directory_path();
  const std::string path = (dir / ("q4v-fuzz-" + std::to_string(Q4V_FUZZ_PID) + "-" + tag)).string();
  files.paths.insert(path);
  return path;
}

inline bool FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// The file's bytes into *bytes; false when there is no file.
inline bool FuzzReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + n);
  fclose(f);
  return true;
}

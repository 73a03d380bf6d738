// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every file under every folder named there (in sorted order),
// goes once through LLVMFuzzerTestOneInput. A fault aborts the program, so
// ctest sees it fail; a name that does not exist is an error too, so that a
// corpus that went missing is noticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadWhole(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; i++) {
    std::filesystem::path arg(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      std::vector<std::filesystem::path> found;
      for (auto it = std::filesystem::recursive_directory_iterator(arg, error);
           !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) found.push_back(it->path());
      }
      if (error) {
        fprintf(stderr, "replay: cannot list %s\n", argv[i]);
        return 2;
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(arg, error)) {
      files.push_back(arg);
    } else {
      fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  std::vector<uint8_t> bytes;
  for (const auto& file : files) {
    if (!ReadWhole(file, bytes)) {
      fprintf(stderr, "replay: cannot read %s\n", file.string().c_str());
      return 2;
    }
    // A copy of exactly the file's length, so that the sanitizers see a read
    // past its end.
    std::vector<uint8_t> input(bytes);
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
  }
  printf("replay: %zu inputs\n", files.size());
  return 0;
}

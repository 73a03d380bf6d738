#include "support/test_files.h"

#include <atomic>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#define q4v_getpid _getpid
#else
#include <unistd.h>
#define q4v_getpid getpid
#endif

std::string MakeScratchFolder(const std::string& tag) {
  static std::atomic<int> serial{0};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("q4v-" + tag + "-" + std::to_string(q4v_getpid()) + "-" +
                               std::to_string(serial++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string s = dir.string();
  if (!s.empty() && s.back() != '/' && s.back() != '\\') s += std::filesystem::path::preferred_separator;
  return s;
}

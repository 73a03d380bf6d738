// Scratch folders, file texts and lines, and (on POSIX) commands run with their
// output caught.
#include "support/test_files.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#define q4v_getpid _getpid
#else
#include <sys/wait.h>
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

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

#ifndef _WIN32
RunResult RunCaptured(const std::string& command, const std::string& scratch, const std::string& input) {
  const std::string out = scratch + "stdout.txt", err = scratch + "stderr.txt";
  const std::string line = command + " >" + ShellQuoted(out) + " 2>" + ShellQuoted(err) + " <" +
                           ShellQuoted(input.empty() ? "/dev/null" : input);
  int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
}
#endif

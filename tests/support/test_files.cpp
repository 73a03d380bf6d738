// Scratch folders, file texts and lines, and (on POSIX) commands run with their
// output caught.
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define q4v_getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#define q4v_getpid getpid
#endif

namespace {

namespace fs = std::filesystem;

// A scratch folder that is still there, and what it goes with.
struct Scratch {
  std::string path;
  long owner;         // the process that made it
  const void* scope;  // the TestInfo or TestSuite that was running; nullptr: the program
};

// Never destroyed: the sweep at exit runs after the static objects are gone.
std::mutex& ScratchLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<Scratch>& Scratches() {
  static std::vector<Scratch>* scratches = new std::vector<Scratch>;
  return *scratches;
}

// Gives the owner every right on dir and on all under it that is no
// symbolic link (a test may take them away to make a write fail), so that
// all of it can be removed.
void OpenUp(const fs::path& dir) {
  std::error_code e;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, e);
  for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) {
    std::error_code kind;
    const fs::file_type type = it->symlink_status(kind).type();
    if (type == fs::file_type::directory)
      OpenUp(it->path());
    else if (type == fs::file_type::regular)
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, kind);
  }
}

void RemoveScratchTree(const std::string& path) {
  std::error_code e;
  // Windows removes no folder that is a process's current one (a file
  // dialog may have made it so).
  const fs::path current = fs::current_path(e);
  const fs::path within = current.lexically_relative(path);
  if (!e && !within.empty() && *within.begin() != "..") fs::current_path(fs::temp_directory_path(e), e);
  OpenUp(path);
  fs::remove_all(path, e);
  if (e || fs::exists(fs::symlink_status(path, e)))
    fprintf(stderr, "scratch folder %s not removed: %s\n", path.c_str(), e.message().c_str());
}

// Removes the folders that this process made in scope (nullptr: all of them).
void Sweep(const void* scope) {
  std::vector<std::string> ending;
  {
    std::lock_guard<std::mutex> hold(ScratchLock());
    std::vector<Scratch>& all = Scratches();
    for (auto it = all.begin(); it != all.end();) {
      if (it->owner == q4v_getpid() && (scope == nullptr || it->scope == scope)) {
        ending.push_back(it->path);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& path : ending) RemoveScratchTree(path);
}

class ScratchSweeper : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override { Sweep(&test); }
  void OnTestSuiteEnd(const testing::TestSuite& suite) override { Sweep(&suite); }
};

const bool kSweeping = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ScratchSweeper);
  std::atexit([] { Sweep(nullptr); });
  return true;
}();

}  // namespace

std::string MakeScratchFolder(const std::string& tag) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const void* scope = unit.current_test_info();
  if (scope == nullptr) scope = unit.current_test_suite();
  std::lock_guard<std::mutex> hold(ScratchLock());
  static int serial = 0;
  fs::path dir =
      fs::temp_directory_path() / ("q4v-" + tag + "-" + std::to_string(q4v_getpid()) + "-" + std::to_string(serial++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Scratches().push_back({dir.string(), static_cast<long>(q4v_getpid()), scope});
  std::string s = dir.string();
  if (!s.empty() && s.back() != '/' && s.back() != '\\') s += fs::path::preferred_separator;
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
  // A quote cannot be escaped inside single quotes, so each one closes, escapes and reopens them:
  // it's becomes 'it'\''s'.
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

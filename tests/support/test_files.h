// Scratch files for tests.
#pragma once

#include <string>
#include <vector>

// A fresh empty folder under the system's temporary folder (TMPDIR on
// POSIX), unique to this process and tag, with its separator at the end.
// Removed with all it holds, whether the test passed or failed, when what
// made it ends: the test (its fixture's SetUp included), the test suite
// (made in SetUpTestSuite), or the program (made in main or before the
// first test). Only by the process that made it: a child of fork that
// exits leaves its parent's folders alone.
std::string MakeScratchFolder(const std::string& tag);

// The whole file at path as text; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// s as one word of a POSIX shell's command line.
std::string ShellQuoted(const std::string& s);

#ifndef _WIN32
// What a command run through the shell ended with and printed.
struct RunResult {
  int status;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
};
// Runs command (shell text, its words made with ShellQuoted) with standard
// output and error to files in the folder scratch and standard input from
// input (nothing when empty).
RunResult RunCaptured(const std::string& command, const std::string& scratch, const std::string& input = "");
#endif

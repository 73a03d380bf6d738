// zbmconv's command line, read without touching anything: the parse is a
// pure function of the arguments, so that it can be tested and fuzzed on
// its own; main prints what it returns.
#pragma once

#include <string>
#include <vector>

enum class Mode { Convert, Info, Encode };

// What a ZBM file is converted to (-t, --to).
enum class OutputFormat { Bmp, Png };

struct Options {
  Mode mode = Mode::Convert;
  std::string outputFolder;  // empty: beside each input
  bool recursive = false;
  bool force = false;
  bool quiet = false;
  OutputFormat format = OutputFormat::Bmp;
  bool formatGiven = false;  // -t was on the command line
  bool toStandardOutput = false;  // -c: the one output goes to standard output
  bool fast = false;  // --fast: --encode with the quick parse
  std::vector<std::string> inputs;
};

extern const char kVersion[];  // "zbmconv 0.1.0"
extern const char kUsage[];    // the --help text

// Reads argv[1] to argv[argc - 1] into options. 0: go on; 1: help or
// version asked for, *message holds the text for standard output; 2: usage
// error, *message holds the text for standard error.
int ParseOptions(int argc, const char* const* argv, Options* options, std::string* message);

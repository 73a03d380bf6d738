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
  int jobs = 0;  // -j: worker processes; 0 means DefaultJobs
  std::string filesFrom;  // --files-from: a list of names ("-": standard input)
  bool nulSeparated = false;  // -0: the list's names end in NUL, not in a line end
  bool fast = false;  // --fast: --encode with the quick parse
  std::vector<std::string> inputs;  // the names on the command line
};

// The most worker processes -j takes.
constexpr int kMostJobs = 1024;

// The workers without -j: one per processor, as GNU parallel starts, but
// at most kMostDefaultJobs. A batch's outputs mostly go into one folder,
// where the system creates or renames one file at a time: measured on 15
// processors, 6 to 10 workers took the same time and 14 half as long
// again, waiting on each other for that folder.
constexpr int kMostDefaultJobs = 8;
int DefaultJobs(int processors);

extern const char kVersion[];  // "zbmconv 0.1.0"
extern const char kUsage[];    // the --help text

// Reads argv[1] to argv[argc - 1] into options. 0: go on; 1: help or
// version asked for, *message holds the text for standard output; 2: usage
// error, *message holds the text for standard error.
int ParseOptions(int argc, const char* const* argv, Options* options, std::string* message);

// The names in a --files-from list: NUL-terminated with -0, otherwise one
// a line (a CR before the LF dropped); the last one may lack its end.
// Empty names are passed over. Names are taken as they are: never options,
// never shell text.
std::vector<std::string> SplitNameList(const std::string& list, bool nulSeparated);

// What a worker process needs of the options to run a job as this process
// would, as text fields, and back; false when the fields are not such.
std::vector<std::string> WorkerSettings(const Options& options);
bool ReadWorkerSettings(const std::vector<std::string>& fields, Options* options);

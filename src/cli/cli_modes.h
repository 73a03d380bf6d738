// What each of zbmconv's modes does with one input: converted to BMP or
// PNG, shown (--info) or encoded as ZBM, through the viewer's own code.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_job.h"
#include "cli/cli_options.h"
#include "image/image_record.h"

// Where a job's output goes: a file, or standard output (-c).
struct Destination {
  std::string path;  // empty: standard output
  bool ToStandardOutput() const { return path.empty(); }
};

// What a run does: the inputs it takes from a folder, what its outputs are
// named, the verb of its summary line, and what it does with each input.
struct ModeEntry {
  std::vector<std::string> inputExtensions;
  const char* outputExtension;  // null: the mode writes no files
  const char* summaryVerb;
  bool (*action)(const Job& job, ImageRecord* record, const Destination& to);
};

const ModeEntry& ModeOf(const Options& options);

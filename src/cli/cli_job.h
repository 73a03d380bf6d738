// One file a run works on, and the count of how the run's files ended.
#pragma once

#include <string>

// One file to work on: its path, and the folders between the folder
// argument it was found in and itself (mirrored under the output folder).
struct Job {
  std::string path;
  std::string subfolder;  // empty, or ending with a separator
  // For a run that writes files, set by PlanOutputs in the starting
  // process (a worker is given the path and subfolder only):
  std::string output = "";     // the file it writes
  std::string outputKey = "";  // that file as OutputKeys tells files apart
  std::string repeats = "";    // an earlier input that is this input's file and goes to this output, or empty
};

struct Tally {
  int done = 0;
  int skipped = 0;
  int failed = 0;
};

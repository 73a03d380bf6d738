// The inputs of a run beyond the names on the command line: the names of a
// --files-from list, and the files found in folder arguments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_job.h"
#include "cli/cli_options.h"

// The names of a --files-from list, or false when it cannot be read.
bool ReadNameList(const Options& options, std::vector<std::string>* names);

// A walk of the folder arguments, which enters each folder once, known by
// its identity whatever the path that leads to it: a folder met again,
// through a link back to a folder above it (a loop) or a second way into
// it, is noted and left. Links to folders are followed after the folders
// of their argument, so that a folder reached both ways is walked, and its
// outputs named, by its own path.
struct Walk {
  const std::vector<std::string>& extensions;
  bool recursive;
  bool quiet;
  std::vector<Job>* jobs;
  Tally* tally;
  std::map<FolderIdentity, std::string> entered;  // each folder, and the path it was entered by
  std::vector<Job> links;                         // links to folders, still to be followed
};

// A folder argument: the files in it with one of the walk's extensions, in
// name order, onto the walk's jobs (with -r those below it, its own folders
// before those its links lead to). Files that are not regular files (a
// FIFO, a device) are skipped with a note: they are never opened. A folder
// that cannot be read is a failure.
void CollectArgument(const std::string& folder, Walk* walk);

// The outputs of a run: where each goes, and the outputs told apart as the file system tells files apart,
// so that two inputs never write one file, however its path is spelt.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_job.h"
#include "cli/cli_options.h"

// A key for each output path (in the system's path syntax): two keys are
// equal exactly when the two paths name one file, whatever their spelling
// (./a, a//b, a link to a folder) and whatever the folder's case rule. A
// path is known by the identity of the nearest of its folders that exists,
// the folders below that one still to be made, and its name; two names
// that differ only in case are one where that folder takes them for one
// (asked only when two outputs differ so).
std::vector<std::string> OutputKeys(const std::vector<std::string>& outputs);

// Where the output of job goes, named with extension (".BMP"): beside the
// input, or in the output folder below its subfolder.
std::string OutputPathFor(const Options& options, const Job& job, const char* extension);

// What each job writes, and which of them write one file (the same key).
// A job whose input is an earlier job's file (by identity) and whose
// output is that job's output repeats it: it is skipped, whatever -j
// says, instead of being refused as another input for that output.
void PlanOutputs(const Options& options, const char* extension, std::vector<Job>* jobs);

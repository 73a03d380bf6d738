// zbmconv: converts ZBM files to BMP files through the viewer's own loading
// and writing code (the same checks, the same messages, the same bytes), or
// to PNG files holding the same pixels; shows what a file holds, or encodes
// BMP and PNG files as ZBM. Here the command line and the run's steps: its
// inputs (cli_inputs), their outputs (cli_outputs), the jobs here
// (cli_jobs) or in workers (cli_run_workers), each a mode's call
// (cli_modes).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_inputs.h"
#include "cli/cli_jobs.h"
#include "cli/cli_listing.h"
#include "cli/cli_modes.h"
#include "cli/cli_options.h"
#include "cli/cli_outputs.h"
#include "cli/cli_report.h"
#include "cli/cli_run_workers.h"
#include "cli/cli_worker.h"
#include "base/error_report.h"

namespace {

int StandardOutputUsageError(const std::string& text) {
  fprintf(stderr, "zbmconv: %s\nTry 'zbmconv --help'.\n", text.c_str());
  return 2;
}

int Convert(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], kWorkerOption) == 0) return ServeAsWorker(argc - 2, argv + 2);

  Options options;
  std::string message;
  int parsed = ParseOptions(argc, argv, &options, &message);
  if (parsed == 1) {
    PutListing(message);
    return 0;
  }
  if (parsed != 0) {
    fputs(message.c_str(), stderr);
    return 2;
  }

  const ModeEntry& mode = ModeOf(options);
  Tally tally;

  if (options.toStandardOutput) {
    // One file, whole, into a pipe or a file: never a folder's many, never
    // binary bytes onto a terminal.
    if (IsFolder(options.inputs[0])) return StandardOutputUsageError("-c takes a file, not a folder");
    if (StandardOutputIsTerminal())
      return StandardOutputUsageError("-c would write binary data to a terminal; redirect standard output");
    SetStandardOutputBinary();
  }

  // The names on the command line, then those of the list.
  std::vector<std::string> inputs = options.inputs;
  if (!options.filesFrom.empty()) {
    std::vector<std::string> listed;
    if (!ReadNameList(options, &listed)) {
      fprintf(stderr, "zbmconv: cannot read the list %s\n",
              options.filesFrom == "-" ? "on standard input" : PrintableName(options.filesFrom).c_str());
      return 1;
    }
    inputs.insert(inputs.end(), listed.begin(), listed.end());
  }

  std::vector<Job> jobs;
  Walk walk = {mode.inputExtensions, options.recursive, options.quiet, &jobs, &tally, {}, {}};
  for (const std::string& input : inputs) {
    if (IsFolder(input)) {
      CollectArgument(input, &walk);
    } else {
      jobs.push_back({input, ""});  // named on the command line: taken whatever its name
    }
  }

  if (mode.outputExtension != nullptr && !options.outputFolder.empty() && !MakeFolders(options.outputFolder)) {
    fprintf(stderr, "zbmconv: cannot make the folder %s\n", PrintableName(options.outputFolder).c_str());
    return 1;
  }
  if (mode.outputExtension != nullptr && !options.toStandardOutput) PlanOutputs(options, mode.outputExtension, &jobs);

  EnableProgress(!options.quiet && jobs.size() > 1 && StandardErrorIsTerminal());
  if (jobs.size() > 1) KeepFreedMemoryForReuse();
  // -c and --info print into this process's own standard output as they
  // go: they stay here whatever -j says.
  const int workers = options.jobs > 0 ? options.jobs : DefaultJobs(ProcessorCount());
  if (workers > 1 && jobs.size() > 1 && !options.toStandardOutput && options.mode != Mode::Info) {
    RunInWorkers(options, mode, jobs, workers, &tally);
  } else {
    RunInProcess(options, mode, jobs, &tally);
  }
  ClearProgress();

  if (!options.quiet) {
    fprintf(stderr, "zbmconv: %d %s, %d skipped, %d failed\n", tally.done, mode.summaryVerb, tally.skipped,
            tally.failed);
  }
  return tally.failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file. Nothing can be said when this fails.
  if (!OpenMissingStandardStreams()) return 1;
  try {
    return Convert(argc, argv);
  } catch (...) {
    // Out of memory outside any one file (the arguments, the folder
    // listings): nothing can be done.
    ReportLineFor("zbmconv", kNoMemoryText);
    return 1;
  }
}

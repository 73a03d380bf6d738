// A run's jobs in worker processes, and the entry of a worker.
#pragma once

#include <vector>

#include "cli/cli_job.h"
#include "cli/cli_modes.h"
#include "cli/cli_options.h"

// The jobs in worker processes, with what each printed passed on in input
// order, so that the lines, the progress line and the tally are those of
// the jobs run one after another here. Where two jobs would write one
// file, the later starts once the earlier has ended, and is told whether
// that one wrote it.
void RunInWorkers(const Options& options, const ModeEntry& mode, const std::vector<Job>& jobs, int workers,
                  Tally* tally);

// zbmconv started with the worker option by RunInWorkers (the arguments
// after it): jobs from the pipe on standard input, each run as
// RunInProcess runs it. Returns the exit status.
int ServeAsWorker(int count, char** arguments);

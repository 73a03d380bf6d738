// The jobs of a run: one job with its checks and reports, and the jobs
// one after another in this process.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/cli_batch_messages.h"
#include "cli/cli_job.h"
#include "cli/cli_modes.h"
#include "cli/cli_options.h"

// One job as the run's loop does it: its failures reported against its
// path, memory running out for it a failure of this file alone. written:
// what the run has written so far (the outputs' keys; in a worker, the
// paths of the outputs it was told of), which the job adds its output to.
JobEnd RunReportedJob(const Options& options, const ModeEntry& mode, const Job& job, std::set<std::string>* written);

// A job's end counted.
void Count(JobEnd end, Tally* tally);

// The jobs one after another in this process.
void RunInProcess(const Options& options, const ModeEntry& mode, const std::vector<Job>& jobs, Tally* tally);

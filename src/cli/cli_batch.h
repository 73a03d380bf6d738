// A batch spread over worker processes: the starting process keeps a few
// jobs queued in each worker's pipe (so that a worker that finishes a job
// finds the next one waiting, instead of idling while the starting process
// wakes up to send it), gets back how each job ended and what it printed,
// and passes the results on in input order, so that the run prints what it
// would have printed doing the jobs one after another.
// The scheduler is cli_batch_scheduler.cpp, a worker's loop
// cli_worker_loop.cpp, their messages cli_batch_messages.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_batch_messages.h"

struct BatchItem {
  std::string path;
  std::string subfolder;
  // The file the job would write, or empty.
  std::string output;
  // Which file that is, the same for two jobs that would write one file
  // however their outputs are spelt. Jobs with the same key run in input
  // order, one after the other: a later one learns whether an earlier one
  // wrote the file before it starts.
  std::string outputKey;
};

// Runs items in up to `workers` worker processes, each started with the
// settings (sent before its first job). emit gets each item's result, in
// input order, on the calling thread, as soon as it and all before it are
// in.
void RunBatch(const std::vector<BatchItem>& items, int workers, const std::vector<std::string>& settings,
              const std::function<void(size_t index, const BatchResult& result)>& emit);

// The worker's side: reads the settings and gives them to start (false:
// the worker ends with status 2), then runs each job with run, its output
// captured, until the starting process closes the pipe. Returns the exit
// status.
int ServeBatch(const std::function<bool(const std::vector<std::string>& settings)>& start,
               const std::function<JobEnd(const WorkerJob& job)>& run);

// Hooks for a test build of the converter, which sets them before main
// (tests/cli/worker_faults_env.cpp); the shipped program has none.
// Before each worker is started: a system error number (errno, or a
// Windows error code) makes the start fail with it, as though the system
// had said so; 0 lets it go ahead.
using WorkerStartHook = unsigned long (*)();
// In a worker, on each job before it is run, with the file the job would
// write: it may end the worker or hold it there.
using WorkerJobHook = void (*)(const std::string& path, const std::string& output);
void SetWorkerHooks(WorkerStartHook start, WorkerJobHook job);
// The hooks; null in the shipped program.
WorkerStartHook TheWorkerStartHook();
WorkerJobHook TheWorkerJobHook();

// The hooks a test build of the converter sets; null in the shipped
// program.
#include "cli/cli_batch.h"

namespace {

WorkerStartHook startHook = nullptr;
WorkerJobHook jobHook = nullptr;

}  // namespace

void SetWorkerHooks(WorkerStartHook start, WorkerJobHook job) {
  startHook = start;
  jobHook = job;
}

WorkerStartHook TheWorkerStartHook() { return startHook; }
WorkerJobHook TheWorkerJobHook() { return jobHook; }

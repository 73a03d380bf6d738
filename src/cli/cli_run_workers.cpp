// RunInWorkers, the starting side of a run over worker processes, and
// ServeAsWorker, a worker's: both run each job as RunInProcess does.
#include "cli/cli_run_workers.h"

#include <cstdio>
#include <set>
#include <string>

#include "cli/cli_batch.h"
#include "cli/cli_files.h"
#include "cli/cli_jobs.h"
#include "cli/cli_listing.h"
#include "cli/cli_outputs.h"
#include "cli/cli_report.h"
#include "cli/cli_worker.h"

namespace {

const char kWorkerEndedText[] = "the converter stopped while converting this file";
const char kWorkerNotStartedText[] = "the converter could not be started for this file";

}  // namespace

void RunInWorkers(const Options& options, const ModeEntry& mode, const std::vector<Job>& jobs, int workers,
                  Tally* tally) {
  // Repeats stay here: they are skipped where they come in input order.
  std::vector<BatchItem> items;
  std::vector<size_t> sent;  // the job of each item
  for (size_t i = 0; i < jobs.size(); i++) {
    if (!jobs[i].repeats.empty()) continue;
    items.push_back({jobs[i].path, jobs[i].subfolder, jobs[i].output, jobs[i].outputKey});
    sent.push_back(i);
  }
  size_t next = 0;  // the next job in input order to give its lines
  std::set<std::string> none;
  auto repeatsBefore = [&](size_t end) {
    for (; next < end; next++) Count(RunReportedJob(options, mode, jobs[next], &none), tally);
  };
  const int total = static_cast<int>(jobs.size());
  ShowProgress(1, total, jobs[0].path);
  RunBatch(items, workers, WorkerSettings(options), [&](size_t item, const BatchResult& result) {
    ClearProgress();
    const size_t index = sent[item];
    repeatsBefore(index);
    next = index + 1;
    if (result.workerEnded) {
      // With how the worker ended, or the system's reason it could not
      // be started.
      ReportLineFor(jobs[index].path.c_str(), result.notStarted ? kWorkerNotStartedText : kWorkerEndedText,
                    result.why.c_str());
      tally->failed++;
    } else {
      fwrite(result.err.data(), 1, result.err.size(), stderr);
      fflush(stderr);
      PutListing(result.out);
      Count(result.end, tally);
    }
    if (index + 1 < jobs.size()) ShowProgress(static_cast<int>(index) + 2, total, jobs[index + 1].path);
  });
  repeatsBefore(jobs.size());
}

int ServeAsWorker(int count, char** arguments) {
  if (!EndWithStarter(count, arguments)) return 2;
  KeepFreedMemoryForReuse();
  Options options;
  return ServeBatch([&](const std::vector<std::string>& settings) { return ReadWorkerSettings(settings, &options); },
                    [&](const WorkerJob& job) {
                      if (WorkerJobHook hook = TheWorkerJobHook()) {
                        const char* extension = ModeOf(options).outputExtension;
                        hook(job.path, OutputPathFor(options, {job.path, job.subfolder},
                                                     extension != nullptr ? extension : ".BMP"));
                      }
                      std::set<std::string> written(job.written.begin(), job.written.end());
                      return RunReportedJob(options, ModeOf(options), {job.path, job.subfolder}, &written);
                    });
}

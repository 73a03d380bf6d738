// ServeBatch, a worker's loop: jobs from the starting process, each run
// with its output captured and sent back with how it ended.
#include <chrono>

#include "cli/cli_batch.h"
#include "cli/cli_worker.h"

int ServeBatch(const std::function<bool(const std::vector<std::string>& settings)>& start,
               const std::function<JobEnd(const WorkerJob& job)>& run) {
  if (!CaptureStandardStreams()) return 2;
  MessageReader jobs(ReadSomeFromStarter);
  std::vector<std::string> fields;
  if (!jobs.Next(&fields) || !start(fields)) return 2;
  while (jobs.Next(&fields)) {
    WorkerJob job;
    if (!ReadJob(fields, &job)) return 2;
    const auto started = std::chrono::steady_clock::now();
    JobEnd end = run(job);
    std::string out, err;
    if (!TakeCapturedStreams(&out, &err)) return 2;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::string answer = PackAnswer(end, out, err, static_cast<uint64_t>(micros));
    if (!WriteToStarter(answer.data(), answer.size())) return 2;
  }
  return 0;  // the starting process has closed the pipe: no more jobs
}

// A batch spread over worker processes: the starting process keeps a few
// jobs queued in each worker's pipe (so that a worker that finishes a job
// finds the next one waiting, instead of idling while the starting process
// wakes up to send it), gets back how each job ended and what it printed,
// and passes the results on in input order, so that the run prints what it
// would have printed doing the jobs one after another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How a job ended, as RunJob says; a worker sends it back as its number.
enum class JobEnd { Done = 0, Skipped = 1, Failed = 2 };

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

struct BatchResult {
  JobEnd end = JobEnd::Failed;
  std::string out, err;  // what the job printed on standard output and error
  // No worker finished the job: the one that held it ended, or none could
  // be started for it (notStarted).
  bool stopped = false, notStarted = false;
  // Why, when stopped: how the worker ended, as EndWorker says ("killed
  // by signal 9"), or the system's words for why none could be started;
  // empty when the system does not say.
  std::string why;
};

// Runs items in up to `workers` worker processes, each started with the
// settings (sent before its first job). emit gets each item's result, in
// input order, on the calling thread, as soon as it and all before it are
// in.
void RunBatch(const std::vector<BatchItem>& items, int workers, const std::vector<std::string>& settings,
              const std::function<void(size_t index, const BatchResult& result)>& emit);

// A job as a worker gets it: the item, and the outputs already written in
// this run by earlier jobs that it must not write again.
struct WorkerJob {
  std::string path;
  std::string subfolder;
  std::vector<std::string> written;
};

// The worker's side: reads the settings and gives them to start (false:
// the worker ends with status 2), then runs each job with run, its output
// captured, until the starting process closes the pipe. Returns the exit
// status.
int ServeBatch(const std::function<bool(const std::vector<std::string>& settings)>& start,
               const std::function<JobEnd(const WorkerJob& job)>& run);

// Messages between the two: a 32-bit length, then fields, each a 32-bit
// length and its bytes (lengths little-endian).
std::string PackFields(const std::vector<std::string>& fields);
// The fields of a message's body; false when it is not made of such.
bool UnpackFields(const std::string& body, std::vector<std::string>* fields);

// Messages from a byte stream that gives what it has on each read (a
// pipe): several messages from one read, or one message over several
// reads, so that a reader that falls behind catches up in one system call.
class MessageReader {
 public:
  // readSome reads at most size bytes into bytes and says how many; 0
  // when the stream has ended or failed.
  explicit MessageReader(std::function<size_t(void* bytes, size_t size)> readSome);
  // The fields of the next message; false once the stream has ended (also
  // inside a message) or what comes is not a message.
  bool Next(std::vector<std::string>* fields);

 private:
  // At least n bytes from begin_ in buffer_; false when the stream ends
  // first.
  bool Have(size_t n);

  std::function<size_t(void*, size_t)> readSome_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;  // the bytes read and not yet taken
};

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
// The job hook; null in the shipped program.
WorkerJobHook TheWorkerJobHook();

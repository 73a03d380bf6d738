#include "cli/cli_batch.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "cli/cli_worker.h"

namespace {

void PutLength(std::string* to, size_t n) {
  for (int i = 0; i < 4; i++) to->push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

uint32_t LengthAt(const char* p) {
  uint32_t n = 0;
  for (int i = 0; i < 4; i++) n |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return n;
}

// A message's body is at most this long (a job prints a few short lines;
// the bound keeps a garbled length from asking for gigabytes).
const uint32_t kLongestMessage = 64u << 20;

template <typename Read>
bool ReceiveMessage(Read read, std::vector<std::string>* fields) {
  char head[4];
  if (!read(head, sizeof head)) return false;
  uint32_t length = LengthAt(head);
  if (length > kLongestMessage) return false;
  std::string body(length, '\0');
  if (length > 0 && !read(&body[0], length)) return false;
  return UnpackFields(body, fields);
}

bool SendToWorker(WorkerProcess* worker, const std::vector<std::string>& fields) {
  std::string message = PackFields(fields);
  return WriteToWorker(worker, message.data(), message.size());
}

bool ReceiveFromWorker(WorkerProcess* worker, std::vector<std::string>* fields) {
  return ReceiveMessage([worker](void* p, size_t n) { return ReadFromWorker(worker, p, n); }, fields);
}

// A worker's answer: the end as one digit, then the two outputs.
bool ReadResult(const std::vector<std::string>& fields, BatchResult* result) {
  if (fields.size() != 3 || fields[0].size() != 1 || fields[0][0] < '0' || fields[0][0] > '2') return false;
  result->end = static_cast<BatchEnd>(fields[0][0] - '0');
  result->out = fields[1];
  result->err = fields[2];
  result->stopped = false;
  return true;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What the threads feeding the workers and the thread that emits share,
// under lock.
class Batch {
 public:
  Batch(const std::vector<BatchItem>& items, const std::vector<std::string>& settings)
      : items_(items), settings_(settings), previousSameOutput_(items.size(), kNone), taken_(items.size()),
        finished_(items.size()), outputWritten_(items.size()), results_(items.size()) {
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i].output.empty()) continue;
      auto found = last.find(items[i].output);
      if (found != last.end()) previousSameOutput_[i] = found->second;
      last[items[i].output] = i;
    }
  }

  // One thread per worker: jobs to its worker until none is left to take.
  void Feed() {
    WorkerProcess* worker = nullptr;
    size_t index;
    WorkerJob job;
    while (Take(&index, &job)) {
      BatchResult result;
      if (worker == nullptr) {
        worker = StartWorker();
        if (worker != nullptr && !SendToWorker(worker, settings_)) {
          EndWorker(worker);
          worker = nullptr;
        }
      }
      std::vector<std::string> fields = {job.path, job.subfolder};
      fields.insert(fields.end(), job.written.begin(), job.written.end());
      std::vector<std::string> answer;
      if (worker == nullptr || !SendToWorker(worker, fields) || !ReceiveFromWorker(worker, &answer) ||
          !ReadResult(answer, &result)) {
        // The worker has gone with this job (or never came): the job alone
        // is lost, and the next one gets a new worker.
        result = BatchResult();
        result.stopped = true;
        if (worker != nullptr) EndWorker(worker);
        worker = nullptr;
      }
      Finish(index, std::move(result));
    }
    if (worker != nullptr) EndWorker(worker);
  }

  // Waits for item index and everything before it to finish; its result.
  BatchResult WaitFor(size_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return finished_[index]; });
    return std::move(results_[index]);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The first item in input order that may start: not taken, and no item
  // before it with the same output still to finish.
  bool Take(size_t* index, WorkerJob* job) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      while (firstNotTaken_ < items_.size() && taken_[firstNotTaken_]) firstNotTaken_++;
      if (firstNotTaken_ == items_.size()) return false;
      for (size_t i = firstNotTaken_; i < items_.size(); i++) {
        if (taken_[i]) continue;
        size_t before = previousSameOutput_[i];
        if (before != kNone && !finished_[before]) continue;
        taken_[i] = true;
        *index = i;
        job->path = items_[i].path;
        job->subfolder = items_[i].subfolder;
        job->written.clear();
        if (before != kNone && outputWritten_[before]) job->written.push_back(items_[i].output);
        return true;
      }
      changed_.wait(hold);
    }
  }

  void Finish(size_t index, BatchResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t before = previousSameOutput_[index];
    bool wrote = !items_[index].output.empty() && !result.stopped && result.end == BatchEnd::Done;
    outputWritten_[index] = wrote || (before != kNone && outputWritten_[before]);
    results_[index] = std::move(result);
    finished_[index] = true;
    changed_.notify_all();
  }

  const std::vector<BatchItem>& items_;
  const std::vector<std::string>& settings_;
  std::vector<size_t> previousSameOutput_;
  std::vector<bool> taken_, finished_, outputWritten_;
  std::vector<BatchResult> results_;
  size_t firstNotTaken_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
};

}  // namespace

std::string PackFields(const std::vector<std::string>& fields) {
  std::string body;
  for (const std::string& f : fields) {
    PutLength(&body, f.size());
    body += f;
  }
  std::string message;
  PutLength(&message, body.size());
  return message + body;
}

bool UnpackFields(const std::string& body, std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4) return false;
    uint32_t n = LengthAt(body.data() + at);
    at += 4;
    if (n > body.size() - at) return false;
    fields->push_back(body.substr(at, n));
    at += n;
  }
  return true;
}

void RunBatch(const std::vector<BatchItem>& items, int workers, const std::vector<std::string>& settings,
              const std::function<void(size_t index, const BatchResult& result)>& emit) {
  Batch batch(items, settings);
  std::vector<std::thread> feeders;
  size_t count = items.size() < static_cast<size_t>(workers) ? items.size() : static_cast<size_t>(workers);
  for (size_t i = 0; i < count; i++) feeders.emplace_back([&batch] { batch.Feed(); });
  for (size_t i = 0; i < items.size(); i++) emit(i, batch.WaitFor(i));
  for (std::thread& t : feeders) t.join();
}

int ServeBatch(const std::function<bool(const std::vector<std::string>& settings)>& start,
               const std::function<BatchEnd(const WorkerJob& job)>& run) {
  if (!CaptureStandardStreams()) return 2;
  auto read = [](void* p, size_t n) { return ReadFromStarter(p, n); };
  std::vector<std::string> fields;
  if (!ReceiveMessage(read, &fields) || !start(fields)) return 2;
  const char* diesOn = getenv("ZBMCONV_TEST_WORKER_DIES_ON");
  while (ReceiveMessage(read, &fields)) {
    if (fields.size() < 2) return 2;
    WorkerJob job;
    job.path = fields[0];
    job.subfolder = fields[1];
    job.written.assign(fields.begin() + 2, fields.end());
    if (diesOn != nullptr && diesOn[0] != '\0' && EndsWith(job.path, diesOn)) EndThisProcessAbruptly();
    BatchEnd end = run(job);
    std::string out, err;
    if (!TakeCapturedStreams(&out, &err)) return 2;
    std::string answer = PackFields({std::string(1, static_cast<char>('0' + static_cast<int>(end))), out, err});
    if (!WriteToStarter(answer.data(), answer.size())) return 2;
  }
  return 0;  // the starting process has closed the pipe: no more jobs
}

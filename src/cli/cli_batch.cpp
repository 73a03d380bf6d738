// RunBatch, the starting process's side of a batch, and ServeBatch, a worker's
// loop; their messages are fields, each after its 4-byte length.
#include "cli/cli_batch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/system_error.h"
#include "cli/cli_files.h"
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

// What one read from a pipe asks for: more than a pipe holds at once, so
// that one read takes everything that is waiting.
const size_t kReadChunk = 64u << 10;

bool UnpackBody(const char* body, size_t size, std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    uint32_t n = LengthAt(body + at);
    at += 4;
    if (n > size - at) return false;
    fields->emplace_back(body + at, n);
    at += n;
  }
  return true;
}

// A worker's answer: the end as one digit, the two outputs, and the
// microseconds the job took, in decimal.
bool ReadResult(const std::vector<std::string>& fields, BatchResult* result, uint64_t* micros) {
  if (fields.size() != 4 || fields[0].size() != 1 || fields[0][0] < '0' || fields[0][0] > '2') return false;
  if (fields[3].empty() || fields[3].size() > 12) return false;
  uint64_t n = 0;
  for (char c : fields[3]) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  result->end = static_cast<JobEnd>(fields[0][0] - '0');
  result->out = fields[1];
  result->err = fields[2];
  result->stopped = false;
  *micros = n;
  return true;
}

// A job that no worker finished, and why.
BatchResult Stopped(std::string why, bool notStarted = false) {
  BatchResult result;
  result.stopped = true;
  result.notStarted = notStarted;
  result.why = std::move(why);
  return result;
}

WorkerStartHook startHook = nullptr;
WorkerJobHook jobHook = nullptr;

// How many jobs a worker has at most: the one it is on and those queued
// behind it, enough for it to keep busy for kQueuedMicros while the
// feeding thread wakes up to send more. On a busy machine, or in a virtual
// machine, a thread that has been woken can wait several milliseconds for
// a processor, longer than converting a small file takes. (Take keeps the
// queues short once few jobs are left, so that the last jobs do not wait
// behind a long one while other workers have run out.)
const uint64_t kQueuedMicros = 10000;
const size_t kFewestQueued = 2, kMostQueued = 32;
// What a job is taken to last before the worker has said.
const uint64_t kFirstJobMicros = 500;

// The jobs to keep in a worker whose jobs take about jobMicros each.
size_t QueuedJobsFor(uint64_t jobMicros) {
  uint64_t n = 1 + (kQueuedMicros + jobMicros - 1) / (jobMicros > 0 ? jobMicros : 1);
  return n < kFewestQueued ? kFewestQueued : n > kMostQueued ? kMostQueued : static_cast<size_t>(n);
}

// ... and, but for the first, at most this many bytes of them unanswered,
// half of the smallest buffer a pipe has (a page): a job written while
// others are queued then never waits for the worker to read it, so the
// feeding thread cannot block on a worker that is itself blocked writing
// an answer that the thread is not reading. (The first one is written to
// a worker that has answered everything, which is reading.)
const size_t kQueuedBytes = 2048;

// What the threads feeding the workers and the thread that emits share,
// under lock.
class Batch {
 public:
  Batch(const std::vector<BatchItem>& items, size_t feeders, const std::vector<std::string>& settings)
      : items_(items), settings_(PackFields(settings)), previousSameOutput_(items.size(), kNone),
        taken_(items.size()), finished_(items.size()), outputWritten_(items.size()), results_(items.size()),
        untaken_(items.size()), feeders_(feeders) {
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i].output.empty()) continue;
      auto found = last.find(items[i].outputKey);
      if (found != last.end()) previousSameOutput_[i] = found->second;
      last[items[i].outputKey] = i;
    }
  }

  // What a feeding thread keeps about its worker.
  struct Line {
    WorkerProcess* worker = nullptr;
    MessageReader answers{[this](void* p, size_t n) { return ReadSomeFromWorker(worker, p, n); }};
    struct Sent {
      size_t index, bytes;
    };
    std::deque<Sent> sent;  // unanswered, in the order sent
    size_t sentBytes = 0;
    bool writable = true;  // false once a write has found the worker gone
    // What the worker's jobs take, as it says: a running average, each
    // answer weighing a quarter.
    uint64_t jobMicros = kFirstJobMicros;

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
  };

  // A worker for line, started with the settings (null when it could not
  // be started or went at once), with its first jobs sent, at most
  // kFewestQueued and only those that may start now: started one after
  // another on the calling thread before any thread feeds them, each start
  // a fraction of a millisecond, every worker begins converting as soon as
  // it is up. (A feeding thread that starts its own worker may first wait
  // for a processor behind the workers already converting, with eight up
  // to tens of milliseconds, its worker idle all that time.)
  void Start(Line* line) {
    BatchResult lost;  // the first job tries again
    line->worker = StartWithSettings(&lost);
    if (line->worker != nullptr) Fill(line, kFewestQueued, false);
  }

  // Once every worker is started: each one's queue filled as its feeding
  // thread will keep it, from the calling thread, with the jobs that may
  // start now. The feeding threads, started next, can then take as long
  // to get a processor as the queues last (about kQueuedMicros); with only
  // the first jobs of Start, every worker idled 2 to 5 ms for its thread.
  void TopUp(Line* line) {
    if (line->worker != nullptr) Fill(line, QueuedJobsFor(line->jobMicros), false);
  }

  // One thread per worker, its line as Start left it: keeps QueuedJobsFor
  // jobs in its worker and takes the answers in the order sent, until no
  // job is left to take. A worker that ends (or never starts) costs the
  // job it was on, the first unanswered one; those queued behind it, which
  // it never began, go back to be taken again, and the next job gets a new
  // worker.
  void Feed(Line* line) {
    for (;;) {
      Fill(line, QueuedJobsFor(line->jobMicros), true);
      if (line->sent.empty()) {
        if (line->writable) break;  // nothing left to take
        // The worker answered all it had and went.
        EndWorker(line->worker);
        line->worker = nullptr;
        line->writable = true;
        continue;
      }
      std::vector<std::string> answer;
      BatchResult result;
      uint64_t micros;
      if (line->answers.Next(&answer) && ReadResult(answer, &result, &micros)) {
        line->jobMicros = (3 * line->jobMicros + micros) / 4;
        Finish(line->sent.front().index, std::move(result));
        line->sentBytes -= line->sent.front().bytes;
        line->sent.pop_front();
        continue;
      }
      // The jobs behind go back at once; the one it held is finished once
      // the worker's end says how it ended.
      const size_t held = line->sent.front().index;
      line->sent.pop_front();
      for (const Line::Sent& s : line->sent) PutBack(s.index);
      line->sent.clear();
      line->sentBytes = 0;
      Finish(held, Stopped(EndWorker(line->worker)));
      line->worker = nullptr;
      line->writable = true;
    }
    if (line->worker != nullptr) EndWorker(line->worker);
  }

  // Waits for item index and everything before it to finish; its result.
  BatchResult WaitFor(size_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    awaited_ = index;
    awaitedDone_.wait(hold, [&] { return finished_[index]; });
    awaited_ = kNone;
    return std::move(results_[index]);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // A worker with the settings sent, or null when it could not be
  // started or has gone at once; *lost then says so, for the job that
  // was to be its first.
  WorkerProcess* StartWithSettings(BatchResult* lost) {
    unsigned long error = startHook != nullptr ? startHook() : 0;
    WorkerProcess* worker = error == 0 ? StartWorker(&error) : nullptr;
    if (worker == nullptr) {
      char words[256];
      DescribeSystemError(error, words, sizeof words);
      *lost = Stopped(words, true);
    } else if (!WriteToWorker(worker, settings_.data(), settings_.size())) {
      *lost = Stopped(EndWorker(worker));
      worker = nullptr;
    }
    return worker;
  }

  // Sends the line's worker jobs until it has `most` (a worker first
  // started for the first of them). With nothing queued, waits for a job
  // that may start if wait says so; else only adds what may start now and
  // fits.
  void Fill(Line* line, size_t most, bool wait) {
    while (line->writable && line->sent.size() < most) {
      size_t index;
      std::string message;
      const size_t room = line->sent.empty()            ? SIZE_MAX
                          : line->sentBytes < kQueuedBytes ? kQueuedBytes - line->sentBytes
                                                           : 0;
      if (!Take(line->sent.size(), room, wait, &index, &message)) break;
      BatchResult lost;
      if (line->worker == nullptr) {
        line->worker = StartWithSettings(&lost);
        line->answers = MessageReader([line](void* p, size_t n) { return ReadSomeFromWorker(line->worker, p, n); });
      }
      if (line->worker != nullptr && WriteToWorker(line->worker, message.data(), message.size())) {
        line->sent.push_back({index, message.size()});
        line->sentBytes += message.size();
        continue;
      }
      if (!line->sent.empty()) {
        // Gone while on a job sent before: that one is charged once its
        // answers up to it have been read; this one was never received.
        PutBack(index);
        line->writable = false;
        break;
      }
      // The worker never came, or went with nothing to do: the job alone
      // is lost, so that a worker that cannot start costs each job once
      // instead of being started again for ever.
      if (line->worker != nullptr) lost = Stopped(EndWorker(line->worker));
      line->worker = nullptr;
      Finish(index, std::move(lost));
    }
  }

  // The first item in input order that may start: not taken, and no item
  // before it with the same output still to finish; its message. A thread
  // with no job queued waits for one when none may start yet, if wait says
  // so. One that has `queued` jobs queued gets no more when none may start
  // now, when the first that may does not fit in room bytes, or when it
  // already holds its share of the jobs left to take. False then, and when
  // every item is taken.
  bool Take(size_t queued, size_t room, bool wait, size_t* index, std::string* message) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      while (firstNotTaken_ < items_.size() && taken_[firstNotTaken_]) firstNotTaken_++;
      if (firstNotTaken_ == items_.size()) return false;
      if (queued > 0 && queued * feeders_ >= untaken_) return false;
      for (size_t i = firstNotTaken_; i < items_.size(); i++) {
        if (taken_[i]) continue;
        size_t before = previousSameOutput_[i];
        if (before != kNone && !finished_[before]) continue;
        const BatchItem& item = items_[i];
        const bool written = before != kNone && outputWritten_[before];
        const size_t bytes = 12 + item.path.size() + item.subfolder.size() + (written ? 4 + item.output.size() : 0);
        if (bytes > room) return false;
        taken_[i] = true;
        untaken_--;
        *index = i;
        hold.unlock();
        std::vector<std::string> fields = {item.path, item.subfolder};
        if (written) fields.push_back(item.output);
        *message = PackFields(fields);
        return true;
      }
      if (queued > 0 || !wait) return false;
      waitingTakers_++;
      mayStart_.wait(hold);
      waitingTakers_--;
    }
  }

  // A job sent to a worker that went before starting it, to be taken
  // again.
  void PutBack(size_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    taken_[index] = false;
    untaken_++;
    if (index < firstNotTaken_) firstNotTaken_ = index;
    if (waitingTakers_ > 0) mayStart_.notify_all();
  }

  void Finish(size_t index, BatchResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t before = previousSameOutput_[index];
    bool wrote = !items_[index].output.empty() && !result.stopped && result.end == JobEnd::Done;
    outputWritten_[index] = wrote || (before != kNone && outputWritten_[before]);
    results_[index] = std::move(result);
    finished_[index] = true;
    // Each wakes only for what it waits for: the emitting thread for the
    // next item in input order, the feeding threads for a job that may
    // start now (one whose earlier item with the same output has ended).
    if (index == awaited_) awaitedDone_.notify_one();
    if (waitingTakers_ > 0) mayStart_.notify_all();
  }

  const std::vector<BatchItem>& items_;
  const std::string settings_;  // the message that starts each worker
  std::vector<size_t> previousSameOutput_;
  std::vector<bool> taken_, finished_, outputWritten_;
  std::vector<BatchResult> results_;
  size_t firstNotTaken_ = 0;
  size_t untaken_;  // items not taken
  size_t feeders_;  // threads feeding workers
  size_t awaited_ = kNone;  // the item the emitting thread waits for
  int waitingTakers_ = 0;
  std::mutex lock_;
  std::condition_variable awaitedDone_, mayStart_;
};

}  // namespace

std::string PackFields(const std::vector<std::string>& fields) {
  size_t body = 0;
  for (const std::string& f : fields) body += 4 + f.size();
  std::string message;
  message.reserve(4 + body);
  PutLength(&message, body);
  for (const std::string& f : fields) {
    PutLength(&message, f.size());
    message += f;
  }
  return message;
}

bool UnpackFields(const std::string& body, std::vector<std::string>* fields) {
  return UnpackBody(body.data(), body.size(), fields);
}

MessageReader::MessageReader(std::function<size_t(void*, size_t)> readSome) : readSome_(std::move(readSome)) {}

bool MessageReader::Have(size_t n) {
  while (end_ - begin_ < n) {
    if (begin_ > 0) {
      // What is left moves to the front, so the buffer grows only for a
      // message longer than it.
      memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    size_t wanted = n > kReadChunk ? n : kReadChunk;
    if (buffer_.size() < wanted) buffer_.resize(wanted);
    size_t got = readSome_(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) return false;
    end_ += got;
  }
  return true;
}

bool MessageReader::Next(std::vector<std::string>* fields) {
  if (!Have(4)) return false;
  uint32_t length = LengthAt(buffer_.data() + begin_);
  if (length > kLongestMessage || !Have(4 + static_cast<size_t>(length))) return false;
  const char* body = buffer_.data() + begin_ + 4;
  begin_ += 4 + static_cast<size_t>(length);
  return UnpackBody(body, length, fields);
}

void RunBatch(const std::vector<BatchItem>& items, int workers, const std::vector<std::string>& settings,
              const std::function<void(size_t index, const BatchResult& result)>& emit) {
  size_t count = items.size() < static_cast<size_t>(workers) ? items.size() : static_cast<size_t>(workers);
  Batch batch(items, count, settings);
  // Each output's name looked up once, on a thread of its own, while the
  // workers start: a job begins by asking whether its output exists, and
  // on Linux asking about a name that the system has not seen takes the
  // folder's lock, behind every worker linking a finished file in there.
  // Looked up first, the answer is one the system keeps, and the workers'
  // own checks (which still decide) no longer wait for the lock. The
  // workers take a few milliseconds to start, about what the lookups
  // take; looked up once the workers had begun, the lookups themselves
  // waited behind the workers' links and fell behind the jobs.
  std::thread lookups([&items] {
    for (const BatchItem& item : items)
      if (!item.output.empty()) PathExists(item.output);
  });
  std::vector<std::unique_ptr<Batch::Line>> lines;
  for (size_t i = 0; i < count; i++) {
    lines.push_back(std::make_unique<Batch::Line>());
    batch.Start(lines.back().get());
  }
  for (auto& line : lines) batch.TopUp(line.get());
  std::vector<std::thread> feeders;
  for (auto& line : lines) feeders.emplace_back([&batch, &line] { batch.Feed(line.get()); });
  for (size_t i = 0; i < items.size(); i++) emit(i, batch.WaitFor(i));
  for (std::thread& t : feeders) t.join();
  lookups.join();
}

int ServeBatch(const std::function<bool(const std::vector<std::string>& settings)>& start,
               const std::function<JobEnd(const WorkerJob& job)>& run) {
  if (!CaptureStandardStreams()) return 2;
  MessageReader jobs(ReadSomeFromStarter);
  std::vector<std::string> fields;
  if (!jobs.Next(&fields) || !start(fields)) return 2;
  while (jobs.Next(&fields)) {
    if (fields.size() < 2) return 2;
    WorkerJob job;
    job.path = fields[0];
    job.subfolder = fields[1];
    job.written.assign(fields.begin() + 2, fields.end());
    const auto started = std::chrono::steady_clock::now();
    JobEnd end = run(job);
    std::string out, err;
    if (!TakeCapturedStreams(&out, &err)) return 2;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::string answer = PackFields(
        {std::string(1, static_cast<char>('0' + static_cast<int>(end))), out, err, std::to_string(micros)});
    if (!WriteToStarter(answer.data(), answer.size())) return 2;
  }
  return 0;  // the starting process has closed the pipe: no more jobs
}

void SetWorkerHooks(WorkerStartHook start, WorkerJobHook job) {
  startHook = start;
  jobHook = job;
}

WorkerJobHook TheWorkerJobHook() { return jobHook; }

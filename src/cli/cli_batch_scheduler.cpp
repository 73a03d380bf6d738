// RunBatch, the starting process's side of a batch: which job goes to which
// worker when, and the results handed on in input order.
#include "cli/cli_batch.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/system_error.h"
#include "cli/cli_files.h"
#include "cli/cli_worker.h"

namespace {

// A job that no worker finished, and why.
BatchResult WorkerEnded(std::string why, bool notStarted = false) {
  BatchResult result;
  result.workerEnded = true;
  result.notStarted = notStarted;
  result.why = std::move(why);
  return result;
}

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
      : items_(items), settings_(PackFields(settings)), states_(items.size()), untaken_(items.size()),
        feeders_(feeders) {
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i].output.empty()) continue;
      auto found = last.find(items[i].outputKey);
      if (found != last.end()) states_[i].previousSameOutput = found->second;
      last[items[i].outputKey] = i;
    }
  }

  // What a feeding thread keeps about its worker.
  struct WorkerConnection {
    WorkerProcess* worker = nullptr;
    MessageReader answers{[this](void* p, size_t n) { return ReadSomeFromWorker(worker, p, n); }};
    struct Sent {
      size_t index, bytes;
    };
    std::deque<Sent> sent;  // unanswered, in the order sent
    size_t sentBytes = 0;
    bool writable = true;  // false once a write has found the worker ended
    // What the worker's jobs take, as it says: a running average, each
    // answer weighing a quarter.
    uint64_t jobMicros = kFirstJobMicros;

    WorkerConnection() = default;
    WorkerConnection(const WorkerConnection&) = delete;
    WorkerConnection& operator=(const WorkerConnection&) = delete;
  };

  // A worker for connection, started with the settings (null when it could not
  // be started or ended at once), with its first jobs sent, at most
  // kFewestQueued and only those that may start now: started one after
  // another on the calling thread before any thread feeds them, each start
  // a fraction of a millisecond, every worker begins converting as soon as
  // it is up. (A feeding thread that starts its own worker may first wait
  // for a processor behind the workers already converting, with eight up
  // to tens of milliseconds, its worker idle all that time.)
  void Start(WorkerConnection* connection) {
    BatchResult lost;  // the first job tries again
    connection->worker = StartWithSettings(&lost);
    if (connection->worker != nullptr) Fill(connection, kFewestQueued, false);
  }

  // Once every worker is started: each one's queue filled as its feeding
  // thread will keep it, from the calling thread, with the jobs that may
  // start now. The feeding threads, started next, can then take as long
  // to get a processor as the queues last (about kQueuedMicros); with only
  // the first jobs of Start, every worker idled 2 to 5 ms for its thread.
  void TopUp(WorkerConnection* connection) {
    if (connection->worker != nullptr) Fill(connection, QueuedJobsFor(connection->jobMicros), false);
  }

  // One thread per worker, its connection as Start left it: keeps QueuedJobsFor
  // jobs in its worker and takes the answers in the order sent, until no
  // job is left to take. A worker that ends (or never starts) costs the
  // job it was on, the first unanswered one; those queued behind it, which
  // it never began, go back to be taken again, and the next job gets a new
  // worker.
  void Feed(WorkerConnection* connection) {
    for (;;) {
      Fill(connection, QueuedJobsFor(connection->jobMicros), true);
      if (connection->sent.empty()) {
        if (connection->writable) break;  // nothing left to take
        // The worker answered all it had and ended.
        EndWorker(connection->worker);
        connection->worker = nullptr;
        connection->writable = true;
        continue;
      }
      std::vector<std::string> answer;
      BatchResult result;
      uint64_t micros;
      if (connection->answers.Next(&answer) && ReadAnswer(answer, &result, &micros)) {
        connection->jobMicros = (3 * connection->jobMicros + micros) / 4;
        Finish(connection->sent.front().index, std::move(result));
        connection->sentBytes -= connection->sent.front().bytes;
        connection->sent.pop_front();
        continue;
      }
      // The jobs behind go back at once; the one it held is finished once
      // the worker's end says how it ended.
      const size_t held = connection->sent.front().index;
      connection->sent.pop_front();
      for (const WorkerConnection::Sent& s : connection->sent) PutBack(s.index);
      connection->sent.clear();
      connection->sentBytes = 0;
      Finish(held, WorkerEnded(EndWorker(connection->worker)));
      connection->worker = nullptr;
      connection->writable = true;
    }
    if (connection->worker != nullptr) EndWorker(connection->worker);
  }

  // Waits for item index and everything before it to finish; its result.
  BatchResult WaitFor(size_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    awaited_ = index;
    awaitedDone_.wait(hold, [&] { return states_[index].finished; });
    awaited_ = kNone;
    return std::move(states_[index].result);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Where an item stands.
  struct ItemState {
    size_t previousSameOutput = kNone;  // the item before it with the same output, or kNone
    bool taken = false;                 // sent to a worker (or lost for want of one)
    bool finished = false;              // its result is in
    bool outputWritten = false;         // its output has been written, by it or by an item before it
    BatchResult result;
  };

  // A worker with the settings sent, or null when it could not be
  // started or has ended at once; *lost then says so, for the job that
  // was to be its first.
  WorkerProcess* StartWithSettings(BatchResult* lost) {
    const WorkerStartHook startHook = TheWorkerStartHook();
    unsigned long error = startHook != nullptr ? startHook() : 0;
    WorkerProcess* worker = error == 0 ? StartWorker(&error) : nullptr;
    if (worker == nullptr) {
      char words[256];
      DescribeSystemError(error, words, sizeof words);
      *lost = WorkerEnded(words, true);
    } else if (!WriteToWorker(worker, settings_.data(), settings_.size())) {
      *lost = WorkerEnded(EndWorker(worker));
      worker = nullptr;
    }
    return worker;
  }

  // Sends the connection's worker jobs until it has `most` (a worker first
  // started for the first of them). With nothing queued, waits for a job
  // that may start if wait says so; else only adds what may start now and
  // fits.
  void Fill(WorkerConnection* connection, size_t most, bool wait) {
    while (connection->writable && connection->sent.size() < most) {
      size_t index;
      std::string message;
      const size_t room = connection->sent.empty()            ? SIZE_MAX
                          : connection->sentBytes < kQueuedBytes ? kQueuedBytes - connection->sentBytes
                                                           : 0;
      if (!Take(connection->sent.size(), room, wait, &index, &message)) break;
      BatchResult lost;
      if (connection->worker == nullptr) {
        connection->worker = StartWithSettings(&lost);
        connection->answers = MessageReader([connection](void* p, size_t n) { return ReadSomeFromWorker(connection->worker, p, n); });
      }
      if (connection->worker != nullptr && WriteToWorker(connection->worker, message.data(), message.size())) {
        connection->sent.push_back({index, message.size()});
        connection->sentBytes += message.size();
        continue;
      }
      if (!connection->sent.empty()) {
        // Gone while on a job sent before: that one is charged once its
        // answers up to it have been read; this one was never received.
        PutBack(index);
        connection->writable = false;
        break;
      }
      // The worker never came, or ended with nothing to do: the job alone
      // is lost, so that a worker that cannot start costs each job once
      // instead of being started again for ever.
      if (connection->worker != nullptr) lost = WorkerEnded(EndWorker(connection->worker));
      connection->worker = nullptr;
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
      while (firstNotTaken_ < items_.size() && states_[firstNotTaken_].taken) firstNotTaken_++;
      if (firstNotTaken_ == items_.size()) return false;
      if (queued > 0 && queued * feeders_ >= untaken_) return false;
      for (size_t i = firstNotTaken_; i < items_.size(); i++) {
        if (states_[i].taken) continue;
        size_t before = states_[i].previousSameOutput;
        if (before != kNone && !states_[before].finished) continue;
        const BatchItem& item = items_[i];
        const std::string* written = before != kNone && states_[before].outputWritten ? &item.output : nullptr;
        const size_t bytes = JobMessageSize(item.path, item.subfolder, written);
        if (bytes > room) return false;
        states_[i].taken = true;
        untaken_--;
        *index = i;
        hold.unlock();
        *message = PackJob(item.path, item.subfolder, written);
        return true;
      }
      if (queued > 0 || !wait) return false;
      waitingTakers_++;
      mayStart_.wait(hold);
      waitingTakers_--;
    }
  }

  // A job sent to a worker that ended before starting it, to be taken
  // again.
  void PutBack(size_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    states_[index].taken = false;
    untaken_++;
    if (index < firstNotTaken_) firstNotTaken_ = index;
    if (waitingTakers_ > 0) mayStart_.notify_all();
  }

  void Finish(size_t index, BatchResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t before = states_[index].previousSameOutput;
    bool wrote = !items_[index].output.empty() && !result.workerEnded && result.end == JobEnd::Done;
    states_[index].outputWritten = wrote || (before != kNone && states_[before].outputWritten);
    states_[index].result = std::move(result);
    states_[index].finished = true;
    // Each wakes only for what it waits for: the emitting thread for the
    // next item in input order, the feeding threads for a job that may
    // start now (one whose earlier item with the same output has ended).
    if (index == awaited_) awaitedDone_.notify_one();
    if (waitingTakers_ > 0) mayStart_.notify_all();
  }

  const std::vector<BatchItem>& items_;
  const std::string settings_;  // the message that starts each worker
  std::vector<ItemState> states_;  // one per item
  size_t firstNotTaken_ = 0;
  size_t untaken_;  // items not taken
  size_t feeders_;  // threads feeding workers
  size_t awaited_ = kNone;  // the item the emitting thread waits for
  int waitingTakers_ = 0;
  std::mutex lock_;
  std::condition_variable awaitedDone_, mayStart_;
};

}  // namespace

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
  std::vector<std::unique_ptr<Batch::WorkerConnection>> connections;
  for (size_t i = 0; i < count; i++) {
    connections.push_back(std::make_unique<Batch::WorkerConnection>());
    batch.Start(connections.back().get());
  }
  for (auto& connection : connections) batch.TopUp(connection.get());
  std::vector<std::thread> feeders;
  for (auto& connection : connections) feeders.emplace_back([&batch, &connection] { batch.Feed(connection.get()); });
  for (size_t i = 0; i < items.size(); i++) emit(i, batch.WaitFor(i));
  for (std::thread& t : feeders) t.join();
  lookups.join();
}

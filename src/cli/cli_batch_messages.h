// What the starting process and a worker send each other over the pipe:
// messages of fields, each after its length; a job going out, how it ended
// coming back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How a job ended, as RunJob says; a worker sends it back as its number.
enum class JobEnd { Done = 0, Skipped = 1, Failed = 2 };

struct BatchResult {
  JobEnd end = JobEnd::Failed;
  std::string out, err;  // what the job printed on standard output and error
  // No worker finished the job: the one that held it ended, or none could
  // be started for it (notStarted).
  bool workerEnded = false, notStarted = false;
  // Why, when the worker ended: how the worker ended, as EndWorker says ("killed
  // by signal 9"), or the system's words for why none could be started;
  // empty when the system does not say.
  std::string why;
};

// A job as a worker gets it: the item, and the outputs already written in
// this run by earlier jobs that it must not write again.
struct WorkerJob {
  std::string path;
  std::string subfolder;
  std::vector<std::string> written;
};

// Messages between the two: a 32-bit length, then fields, each a 32-bit
// length and its bytes (lengths little-endian).
std::string PackFields(const std::vector<std::string>& fields);
// The fields of a message's body; false when it is not made of such.
bool UnpackFields(const std::string& body, std::vector<std::string>* fields);

// A job's message: its path, its subfolder and, when an earlier job wrote
// the same output, that output. JobMessageSize is its length in bytes,
// known before it is packed.
size_t JobMessageSize(const std::string& path, const std::string& subfolder, const std::string* written);
std::string PackJob(const std::string& path, const std::string& subfolder, const std::string* written);
// The job of a message's fields; false when they are not one.
bool ReadJob(const std::vector<std::string>& fields, WorkerJob* job);

// A worker's answer: the end as one digit, the two outputs, and the
// microseconds the job took, in decimal.
std::string PackAnswer(JobEnd end, const std::string& out, const std::string& err, uint64_t micros);
// The result and microseconds of an answer's fields; false when they are
// not one.
bool ReadAnswer(const std::vector<std::string>& fields, BatchResult* result, uint64_t* micros);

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

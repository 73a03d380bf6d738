// The messages of a batch, packed and read: fields, each after its 4-byte
// length, in a message after its own.
#include "cli/cli_batch_messages.h"

#include <cstring>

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

size_t JobMessageSize(const std::string& path, const std::string& subfolder, const std::string* written) {
  return 12 + path.size() + subfolder.size() + (written != nullptr ? 4 + written->size() : 0);
}

std::string PackJob(const std::string& path, const std::string& subfolder, const std::string* written) {
  std::vector<std::string> fields = {path, subfolder};
  if (written != nullptr) fields.push_back(*written);
  return PackFields(fields);
}

bool ReadJob(const std::vector<std::string>& fields, WorkerJob* job) {
  if (fields.size() < 2) return false;
  job->path = fields[0];
  job->subfolder = fields[1];
  job->written.assign(fields.begin() + 2, fields.end());
  return true;
}

std::string PackAnswer(JobEnd end, const std::string& out, const std::string& err, uint64_t micros) {
  return PackFields({std::string(1, static_cast<char>('0' + static_cast<int>(end))), out, err, std::to_string(micros)});
}

bool ReadAnswer(const std::vector<std::string>& fields, BatchResult* result, uint64_t* micros) {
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
  result->workerEnded = false;
  *micros = n;
  return true;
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

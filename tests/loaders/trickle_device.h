// A device for the Qt plugin's tests that gives its bytes as a pipe does.
#pragma once

#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A device that comes a few bytes at a time, as a pipe or a socket does:
// sequential, no seeking, each read given at most `piece` bytes (enough
// for the six of the signature that QImageReader peeks at to tell the
// format). With failAt, a read at or past that byte fails, as a disk or
// a network that goes away mid-file does.
class Trickle : public QIODevice {
 public:
  Trickle(const std::vector<uint8_t>& bytes, qint64 piece, qint64 failAt = -1)
      : bytes_(bytes), piece_(piece), failAt_(failAt) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(bytes_.size()) - at_ + QIODevice::bytesAvailable();
  }
  // Bytes the reader has taken from the device so far.
  qint64 taken() const { return at_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (failAt_ >= 0 && at_ >= failAt_) {
      setErrorString("the device went away");
      return -1;
    }
    qint64 n = std::min({maxSize, piece_, static_cast<qint64>(bytes_.size()) - at_});
    if (failAt_ >= 0) n = std::min(n, failAt_ - at_);
    if (n <= 0) return 0;
    std::memcpy(data, bytes_.data() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::vector<uint8_t> bytes_;
  qint64 piece_;
  qint64 failAt_;
  qint64 at_ = 0;
};

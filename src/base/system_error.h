// The system's last error and its own words for it: errno and strerror on
// POSIX, GetLastError and FormatMessageA on Windows (in English where the
// system has its texts in English). Platform code: system_error_posix.cpp,
// system_error_win32.cpp.
#pragma once

#include <cstddef>

// The number of the last failed system call on this thread.
unsigned long LastSystemError();
// Makes error the last one, so that a routine that tidies up after a
// failure hands on the failure's own number, not that of the tidying.
void SetLastSystemError(unsigned long error);

// Keeps the last error from here to the end of the scope.
class KeepLastSystemError {
 public:
  KeepLastSystemError() : error_(LastSystemError()) {}
  ~KeepLastSystemError() { SetLastSystemError(error_); }
  KeepLastSystemError(const KeepLastSystemError&) = delete;
  KeepLastSystemError& operator=(const KeepLastSystemError&) = delete;

 private:
  unsigned long error_;
};

// The system's words for error, written into out (size bytes, cut to fit,
// with no full stop or line end at the end); empty for 0. Allocates
// nothing.
void DescribeSystemError(unsigned long error, char* out, size_t size);

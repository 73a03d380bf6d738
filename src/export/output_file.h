// A file being written: made under a temporary name beside its target and
// put in the target's place only once it is complete and closed, so that a
// failure leaves what stood at the target as it was. Every failure is reported
// here, worded as the viewer's writer words it: "open write file [path]"
// (the temporary cannot be made, or the target cannot be replaced) and
// "write file [path]" (a short write, a close that fails), with the
// system's reason going with each report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "base/error_report.h"

struct OutputFile {
  Reporter to;       // where the reports go
  const char* path;  // the target, as the reports name it
  FILE* file;
  bool vanishes;     // the system removes the file if it is closed before it is put in place
  bool standard;     // the process's standard output (kStandardOutputTarget)
  bool writesBack;   // sent on to the disk as it is written (WritesBackAsWritten)
  uint64_t unsent;   // bytes written since it was last sent on
  char tempPath[kPathSize + 64];  // its name, empty when it has none
};

// The target that stands for standard output (compared as a pointer, never
// as a name: a file may be called anything). Its bytes go there as they are
// written: no temporary, nothing to put in place, and what went out before
// a failure stays out. The reports name it "standard output".
extern const char kStandardOutputTarget[];

// Whether a finished output may take the place of a file that stands at
// its path. The viewer's saves may (its dialog has asked first, its quick
// save replaces by design); the converter's only with -f. Allowed at
// start.
void AllowReplacingFiles(bool allowed);
// After a 0 from the routines below with replacing not allowed: whether
// the output was complete but a file stood at its path (another program
// made it meanwhile). Nothing was reported then, and that file is as it
// was. False after every other end; each output opened asks again.
bool OutputMetAFileInPlace();

// For tests: a hook called before each step of an output file, with the
// target's path. An error number of the system (errno, or a Windows error
// code) makes the step fail with it, as though the system had answered so;
// 0 lets the step go ahead. None at start.
enum class OutputStep { Open, Write, Close, Place };
using OutputStepHook = unsigned long (*)(OutputStep step, const char* path);
void SetOutputStepHook(OutputStepHook hook);
// The close of a written file, checked (fclose's result), with the hook's
// say; for the platform's code that puts the file in place.
int CloseWrittenFile(FILE* file, const char* path);

// The two reports, for callers that fail before or without a file.
void ReportOpenFailure(Reporter to, const char* path, const char* reason = nullptr);
void ReportWriteFailure(Reporter to, const char* path, const char* reason = nullptr);

// Makes the temporary file for path. 1, or 0 after the open report.
int OpenOutputFile(Reporter to, const char* path, OutputFile* output);

// The write report of output.
void ReportOutputWriteFailure(const OutputFile* output);

// One block; 1, or 0 after the write report (the file is still open: the
// caller abandons it).
int WriteOutputBlock(OutputFile* output, const void* data, size_t size);

// Blocks written one after another, as few system calls as the system
// allows (writev on POSIX, WriteFile per block on Windows), straight from
// where they lie: no copy through the stream's buffer. 1, or 0 after the
// write report, as WriteOutputBlock. Empty blocks are passed over.
struct OutputPiece {
  const void* data;
  size_t size;
};
int WriteOutputPieces(OutputFile* output, const OutputPiece* pieces, size_t count);
// The platform's part of it (output_pieces_posix.cpp, _win32.cpp): every
// byte or false, with the system's reason in LastSystemError.
bool WritePiecesTo(FILE* file, const OutputPiece* pieces, size_t count);

// Tells the system the file will have size bytes, so that it sets aside
// room for them at once rather than page by page as they are written
// (fallocate on Linux, keeping the file's size; nothing elsewhere). For
// standard output that is a pipe, the pipe is given room for up to a
// megabyte of them (on Linux), so that the writer goes on while the
// reader takes what went before. A hint only: nothing is shown or
// returned when the system declines.
void ReserveOutputBytes(OutputFile* output, uint64_t size);

// Whether the output for path, which may replace a file, is sent on to the
// disk as it is written: where a file stands at path, the output reaches
// the disk before it takes that file's place, and what went to the disk
// while the rest was being made is not waited for then (on Linux; never
// elsewhere). OpenOutputFile asks.
bool WritesBackAsWritten(const char* path);
// Asks the system to start writing to the disk what has been written to
// output so far, without waiting for it (sync_file_range on Linux), for an
// output that WritesBackAsWritten, after each write that brings what is
// not yet sent on to kWriteBackStep bytes (fewer would go to the disk in
// small pieces, each at a cost). A hint only: nothing is shown or returned
// when the system declines.
constexpr uint64_t kWriteBackStep = uint64_t{512} << 10;
void WriteBackOutput(OutputFile* output);

// After a failure: the temporary file is closed and removed, the target
// stays as it was.
void AbandonOutputFile(OutputFile* output);

// Closes the finished file and puts it in the target's place. 1, or 0
// after a report, with the temporary file removed.
int FinishOutputFile(OutputFile* output);

// A whole file of size bytes at data, through the steps above.
int WriteWholeFile(Reporter to, const char* path, const void* data, size_t size);

// An output file's steps (open, write, close, put in place), each failure
// reported with the system's reason, and the tests' hook that fails a step.
#include "export/output_file.h"

#include "base/error_report.h"
#include "base/system_error.h"
#include "export/file_replace.h"

namespace {

bool replacingAllowed = true;
bool metFileInPlace = false;
OutputStepHook stepHook = nullptr;

// What the test hook says of a step: 0, or the error it is to fail with.
unsigned long HookSays(OutputStep step, const char* path) { return stepHook != nullptr ? stepHook(step, path) : 0; }

// The report of a failure that the system has just given its reason for.
void ReportWithReason(const OutputFile* output, void (*report)(Reporter, const char*, const char*)) {
  char reason[256];
  DescribeSystemError(LastSystemError(), reason, sizeof reason);
  report(output->to, output->path, reason);
}

void ReportOutputOpenFailure(const OutputFile* output) { ReportWithReason(output, ReportOpenFailure); }

// After a write of an output that is sent on to the disk as it is written.
void SendOnWhenDue(OutputFile* output, const OutputPiece* pieces, size_t count) {
  for (size_t i = 0; i < count; i++) output->unsent += pieces[i].size;
  if (output->unsent < kWriteBackStep) return;
  WriteBackOutput(output);
  output->unsent = 0;
}

}  // namespace

const char kStandardOutputTarget[] = "standard output";

void AllowReplacingFiles(bool allowed) { replacingAllowed = allowed; }

bool OutputMetAFileInPlace() { return metFileInPlace; }

void SetOutputStepHook(OutputStepHook hook) { stepHook = hook; }

int CloseWrittenFile(FILE* file, const char* path) {
  const unsigned long fault = HookSays(OutputStep::Close, path);
  const int closed = fclose(file);
  if (fault == 0) return closed;
  SetLastSystemError(fault);
  return EOF;
}

void ReportOpenFailure(Reporter to, const char* path, const char* reason) {
  ReportErrorWithReason(to, OpenFailed, reason, "open write file [%s]", path);
}

void ReportWriteFailure(Reporter to, const char* path, const char* reason) {
  ReportErrorWithReason(to, WriteFailed, reason, "write file [%s]", path);
}

void ReportOutputWriteFailure(const OutputFile* output) { ReportWithReason(output, ReportWriteFailure); }

int OpenOutputFile(Reporter to, const char* path, OutputFile* output) {
  output->to = to;
  output->path = path;
  metFileInPlace = false;
  output->standard = path == kStandardOutputTarget;
  output->writesBack = false;
  output->unsent = 0;
  if (const unsigned long fault = HookSays(OutputStep::Open, path)) {
    output->file = nullptr;
    SetLastSystemError(fault);
  } else if (output->standard) {
    output->file = stdout;
    output->tempPath[0] = '\0';
    output->vanishes = true;
  } else {
    output->file = OpenFileFor(path, output->tempPath, sizeof output->tempPath, &output->vanishes);
  }
  if (output->file == nullptr) {
    ReportOutputOpenFailure(output);
    return 0;
  }
  output->writesBack = !output->standard && replacingAllowed && WritesBackAsWritten(path);
  return 1;
}

// Every write of an output goes through here, straight to the file.
int WriteOutputPieces(OutputFile* output, const OutputPiece* pieces, size_t count) {
  if (const unsigned long fault = HookSays(OutputStep::Write, output->path)) {
    SetLastSystemError(fault);
  } else if (WritePiecesTo(output->file, pieces, count)) {
    if (output->writesBack) SendOnWhenDue(output, pieces, count);
    return 1;
  }
  ReportOutputWriteFailure(output);
  return 0;
}

int WriteOutputBlock(OutputFile* output, const void* data, size_t size) {
  const OutputPiece piece = {data, size};
  return WriteOutputPieces(output, &piece, 1);
}

void AbandonOutputFile(OutputFile* output) {
  KeepLastSystemError keep;
  if (output->standard) {
    // What went out is out; the rest is not written.
    (void)fflush(output->file);
    output->file = nullptr;
    return;
  }
  fclose(output->file);
  output->file = nullptr;
  if (!output->vanishes) remove(output->tempPath);
}

// The file is closed and checked before it takes the target's place: a
// close that fails (the last bytes did not reach the disk) is a failed
// write, with the target as it was. A target that cannot be made or
// replaced (a folder of that name, no right to it) is reported as one that
// cannot be opened for writing; a file that stands there when replacing is
// not allowed, not at all (the caller tells it).
int FinishOutputFile(OutputFile* output) {
  FILE* file = output->file;
  output->file = nullptr;
  if (output->standard) {
    const unsigned long fault = HookSays(OutputStep::Close, output->path);
    if (fault == 0 && fflush(file) == 0) return 1;
    if (fault != 0) SetLastSystemError(fault);
    ReportOutputWriteFailure(output);
    return 0;
  }
  Placement placement;
  if (const unsigned long fault = HookSays(OutputStep::Place, output->path)) {
    output->file = file;
    AbandonOutputFile(output);
    SetLastSystemError(fault);
    placement = Placement::NotPlaced;
  } else {
    placement = PutFileInPlace(file, output->tempPath, output->vanishes, output->path, replacingAllowed);
  }
  switch (placement) {
    case Placement::Placed:
      return 1;
    case Placement::WriteFailed:
      ReportOutputWriteFailure(output);
      return 0;
    case Placement::FileInPlace:
      metFileInPlace = true;
      return 0;
    case Placement::NotPlaced:
      break;
  }
  ReportOutputOpenFailure(output);
  return 0;
}

int WriteWholeFile(Reporter to, const char* path, const void* data, size_t size) {
  OutputFile output;
  if (!OpenOutputFile(to, path, &output)) return 0;
  if (!WriteOutputBlock(&output, data, size)) {
    AbandonOutputFile(&output);
    return 0;
  }
  return FinishOutputFile(&output);
}

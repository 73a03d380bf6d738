#include "export/output_file.h"

#include "base/error_report.h"
#include "export/file_replace.h"

void ReportOpenFailure(HWND window, const char* path) {
  ReportError(window, OpenFailed, "open write file [%s]", path);
}

void ReportWriteFailure(HWND window, const char* path) {
  ReportError(window, WriteFailed, "write file [%s]", path);
}

void ReportOutputWriteFailure(const OutputFile* output) {
  if (!output->quiet) ReportWriteFailure(output->window, output->path);
}

namespace {

void ReportOutputOpenFailure(const OutputFile* output) {
  if (!output->quiet) ReportOpenFailure(output->window, output->path);
}

int OpenOutput(HWND window, const char* path, bool quiet, OutputFile* output) {
  output->window = window;
  output->path = path;
  output->quiet = quiet;
  output->file = OpenFileFor(path, output->tempPath, sizeof output->tempPath, &output->unnamed);
  if (output->file == nullptr) {
    ReportOutputOpenFailure(output);
    return 0;
  }
  return 1;
}

}  // namespace

int OpenOutputFile(HWND window, const char* path, OutputFile* output) { return OpenOutput(window, path, false, output); }

int OpenOutputFileQuietly(const char* path, OutputFile* output) { return OpenOutput(nullptr, path, true, output); }

int WriteOutputBlock(OutputFile* output, const void* data, size_t size) {
  if (size == 0 || fwrite(data, 1, size, output->file) == size) return 1;
  ReportOutputWriteFailure(output);
  return 0;
}

void AbandonOutputFile(OutputFile* output) {
  fclose(output->file);
  output->file = nullptr;
  if (!output->unnamed) remove(output->tempPath);
}

// A close that fails (the last buffered bytes did not reach the disk) is a
// failed write.
int FinishOutputFile(OutputFile* output) {
  if (output->unnamed) {
    // Linked in while open, once its last bytes have reached it; closing
    // it then lets go of the descriptor only.
    FILE* file = output->file;
    output->file = nullptr;
    if (fflush(file) != 0) {
      fclose(file);
      ReportOutputWriteFailure(output);
      return 0;
    }
    const int placed = LinkFileInPlace(file, output->path);
    const int closed = fclose(file) == 0;
    if (!placed) {
      ReportOutputOpenFailure(output);
      return 0;
    }
    if (!closed) {
      ReportOutputWriteFailure(output);
      return 0;
    }
    return 1;
  }
  const int closed = fclose(output->file) == 0;
  output->file = nullptr;
  if (!closed) {
    ReportOutputWriteFailure(output);
    remove(output->tempPath);
    return 0;
  }
  if (!PutFileInPlace(output->tempPath, output->path)) {
    // The target cannot be replaced (a folder of that name, no right to
    // it): the same as a target that cannot be opened for writing.
    ReportOutputOpenFailure(output);
    remove(output->tempPath);
    return 0;
  }
  return 1;
}

int WriteWholeFile(HWND window, const char* path, const void* data, size_t size) {
  OutputFile output;
  if (!OpenOutputFile(window, path, &output)) return 0;
  if (!WriteOutputBlock(&output, data, size)) {
    AbandonOutputFile(&output);
    return 0;
  }
  return FinishOutputFile(&output);
}

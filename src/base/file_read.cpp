// Whole files read into one block, each failure shown as the viewer shows it,
// and the box for an input that cannot be opened.
#include "base/file_read.h"

#include <cstdio>
#include <cstdlib>

#include "base/error_report.h"
#include "base/file_open.h"
#include "base/large_block.h"

namespace {

void FreeBlock(void* block) { free(block); }

}  // namespace

int ReportUnopenedInput(Reporter to, const char* path, const char* notRegular) {
  // The box keeps the text of a file that cannot be opened; what the name
  // is instead goes with it as the reason, which the converter shows.
  char reason[64] = "";
  if (notRegular != nullptr) snprintf(reason, sizeof reason, "%s, not a regular file", notRegular);
  ReportErrorWithReason(to, OpenFailed, reason, "open read file [%s]", path);
  return 0;
}

WholeFileRead LargeBlockRead(size_t slack) { return {slack, SIZE_MAX - slack, AllocateLargeBlock, FreeBlock}; }

int ReadWholeFile(Reporter to, const char* path, const WholeFileRead& how, WholeFileUse use, void* context) {
  const char* notRegular = nullptr;
  FILE* file = OpenRegularStream(path, &notRegular);
  if (file == nullptr) return ReportUnopenedInput(to, path, notRegular);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  long measured = -1;
  int result = 0;

  if (fseek(file, 0, SEEK_END) == 0) measured = ftell(file);
  if (measured < 0 || fseek(file, 0, SEEK_SET) != 0 || static_cast<unsigned long>(measured) > how.largest)
    goto unreadable;
  size = static_cast<size_t>(measured);
  bytes = static_cast<uint8_t*>(how.allocate(size + how.slack != 0 ? size + how.slack : 1));
  if (bytes == nullptr) {
    ReportStatus(to, NoMemory);
    goto release;
  }
  if (fread(bytes, 1, size, file) != size) goto unreadable;
  result = use(context, bytes, size);  // its failures are shown there
  goto release;

  // Every failure once the file is open: its box is shown first, while the
  // file is still open, then the block and the file are given back.
unreadable:
  ReportStatus(to, ReadFailed);
release:
  if (bytes != nullptr) how.release(bytes);
  fclose(file);
  return result;
}

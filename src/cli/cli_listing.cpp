// The converter's listing on standard output, and its failures.
#include "cli/cli_listing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_files.h"
#include "cli/cli_report.h"

// Puts text on standard output and flushes it at once; a write or flush that fails ends the
// process there, so callers have no error to handle.
const char kStandardOutputName[] = "standard output";

[[noreturn]] void EndForFailedListing() {
  // Saved first, since the calls below may change errno.
  const int error = errno;
  if (StandardOutputWasClosed(error)) EndForClosedStandardOutput();
  ClearProgress();
  fprintf(stderr, "zbmconv: cannot write to standard output (%s)\n", strerror(error));
  fflush(stderr);
  std::_Exit(1);
}

void PutListing(const std::string& text) {
  if ((!text.empty() && fwrite(text.data(), 1, text.size(), stdout) != text.size()) || fflush(stdout) != 0)
    EndForFailedListing();
}

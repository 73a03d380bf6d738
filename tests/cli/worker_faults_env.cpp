// Linked into a copy of zbmconv: its workers go wrong as the environment
// says.
//   ZBMCONV_TEST_WORKER_DIES_ON=<tail>     a worker taking a file whose path
//       ends in <tail> ends abruptly, as a crashing worker would: killed by
//       SIGKILL (POSIX), ended with exit code 3 (Windows);
//   ZBMCONV_TEST_WORKER_EXITS_WITH=<code>  ... or ends with that exit code
//       instead (decimal, or 0x and hex);
//   ZBMCONV_TEST_WORKER_HOLDS_ON=<tail>    a worker taking such a file
//       begins its output, writes a part of it, makes "<output>.held" to
//       say so and holds there until it is killed, as a worker in the
//       middle of a long write would;
//   ZBMCONV_TEST_WORKER_START_FAILS=<error>  every worker start fails with
//       that error of the system (errno, or a Windows error code).
// (-j 1, in one process, starts no worker and is left as it is.)
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "cli/cli_batch.h"
#include "cli/cli_report.h"
#include "export/output_file.h"

namespace {

const char* diesOn = nullptr;
const char* exitsWith = nullptr;
const char* holdsOn = nullptr;
unsigned long startError = 0;

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t = tail != nullptr ? tail : "";
  return !t.empty() && s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

[[noreturn]] void EndAbruptly() {
  const unsigned long code = exitsWith != nullptr ? strtoul(exitsWith, nullptr, 0) : 3;
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
#else
  if (exitsWith == nullptr) raise(SIGKILL);
  _exit(static_cast<int>(code));
#endif
}

[[noreturn]] void HoldWriting(const std::string& out) {
  OutputFile output;
  if (OpenOutputFile(StandardErrorReporter(), out.c_str(), &output) && WriteOutputBlock(&output, "BM", 2)) fflush(output.file);
  FILE* mark = fopen((out + ".held").c_str(), "wb");
  if (mark != nullptr) fclose(mark);
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

void OnJob(const std::string& path, const std::string& output) {
  if (EndsWith(path, diesOn)) EndAbruptly();
  if (EndsWith(path, holdsOn)) HoldWriting(output);
}

unsigned long OnStart() { return startError; }

struct ArmFromEnvironment {
  ArmFromEnvironment() {
    diesOn = getenv("ZBMCONV_TEST_WORKER_DIES_ON");
    exitsWith = getenv("ZBMCONV_TEST_WORKER_EXITS_WITH");
    holdsOn = getenv("ZBMCONV_TEST_WORKER_HOLDS_ON");
    const char* fails = getenv("ZBMCONV_TEST_WORKER_START_FAILS");
    if (fails != nullptr) startError = strtoul(fails, nullptr, 0);
    SetWorkerHooks(OnStart, OnJob);
  }
} armFromEnvironment;

}  // namespace

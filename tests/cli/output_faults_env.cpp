// Linked into a copy of zbmconv: Q4V_OUTPUT_FAULT=<step>:<what> makes the
// given step of every output file (open, write, close, place) go wrong:
//   <number>  the step fails with that error of the system (errno, or a
//             Windows error code), as though the system had said so;
//   appear    another program makes a file at the output's path just then
//             (its bytes: kOtherProgramsBytes); the step itself goes on;
//   kill      the process is killed there, as by a signal or a crash.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "export/output_file.h"

namespace {

const char kOtherProgramsBytes[] = "made by another program";

OutputStep faultStep;
const char* faultWhat = nullptr;

void EndAbruptly() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  raise(SIGKILL);
#endif
}

unsigned long Fault(OutputStep step, const char* path) {
  if (step != faultStep) return 0;
  if (strcmp(faultWhat, "kill") == 0) EndAbruptly();
  if (strcmp(faultWhat, "appear") == 0) {
    FILE* other = fopen(path, "wb");
    if (other != nullptr) {
      fputs(kOtherProgramsBytes, other);
      fclose(other);
    }
    return 0;
  }
  return strtoul(faultWhat, nullptr, 10);
}

struct ArmFromEnvironment {
  ArmFromEnvironment() {
    const char* fault = getenv("Q4V_OUTPUT_FAULT");
    if (fault == nullptr) return;
    const struct {
      const char* name;
      OutputStep step;
    } steps[] = {{"open:", OutputStep::Open},
                 {"write:", OutputStep::Write},
                 {"close:", OutputStep::Close},
                 {"place:", OutputStep::Place}};
    for (const auto& s : steps) {
      if (strncmp(fault, s.name, strlen(s.name)) == 0) {
        faultStep = s.step;
        faultWhat = fault + strlen(s.name);
        SetOutputStepHook(Fault);
      }
    }
  }
} armFromEnvironment;

}  // namespace

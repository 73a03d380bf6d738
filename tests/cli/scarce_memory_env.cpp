// Linked into a copy of zbmconv with failing_new.cpp: Q4V_FAIL_NEW_FROM,
// a number of bytes, makes every allocation at least that large fail from
// the start of the program on.
#include <cstdlib>

#include "support/failing_new.h"

namespace {

struct ArmFromEnvironment {
  ArmFromEnvironment() {
    const char* bytes = std::getenv("Q4V_FAIL_NEW_FROM");
    if (bytes != nullptr) FailAllocationsFrom(std::strtoull(bytes, nullptr, 10));
  }
} armFromEnvironment;

}  // namespace

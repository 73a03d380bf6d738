// The system's code page and path syntax, on Windows.
#include <windows.h>

#include "export/output_naming.h"

namespace {
CodePageRule MakeAnsiRule() {
  CodePageRule rule{};
  for (int b = 0; b < 256; b++) rule.length[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 2 : 1;
  rule.continuationTrail = false;
  return rule;
}
}  // namespace

// The ANSI code page's lead bytes, taken once: the code page does not
// change while the program runs.
const CodePageRule& SystemCodePageRule() {
  static const CodePageRule rule = MakeAnsiRule();
  return rule;
}

// Windows paths: drives, and backslashes as well as slashes.
const PathRule& SystemPathRule() {
  static const PathRule rule = {SystemCodePageRule(), true};
  return rule;
}

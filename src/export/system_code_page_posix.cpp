// The system's code page and path syntax, on POSIX systems.
#include "export/output_naming.h"

// The portable build takes paths as UTF-8, and only a slash separates:
// a backslash or a colon is a byte of a name like any other.
const CodePageRule& SystemCodePageRule() { return Utf8Rule(); }

const PathRule& SystemPathRule() {
  static const PathRule rule = {Utf8Rule(), false};
  return rule;
}

#include "export/output_naming.h"

// The portable build takes paths as UTF-8.
const CodePageRule& SystemCodePageRule() { return Utf8Rule(); }

// The file names given on the viewer's command line: by Explorer for a
// double click or "Open with", for files dropped on the program's icon, or
// typed by hand.
#pragma once

#include <string>
#include <vector>

#include "export/output_naming.h"

// Splits the arguments of a command line (the part after the program's
// name, as WinMain receives it) the way the Windows C runtime splits them:
// blanks and tabs separate arguments except inside double quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or
// closes quoting, 2n+1 give n backslashes and a literal quote; "" inside
// quotes is a literal quote; other backslashes are taken as they stand.
// Unlike the runtime, the line is read in the code page of rule: the second
// byte of a double-byte character (0x5C in many Shift-JIS names) is never
// taken for a backslash. Empty arguments name no file and are left out.
std::vector<std::string> SplitCommandLine(const CodePageRule& rule, const char* line);

// What the converter lists on standard output (the lines of converted
// files, --info, --help), and how a failure there ends the run.
#pragma once

#include <string>

// The name that reports give standard output.
extern const char kStandardOutputName[];

// Standard output has failed under the listing (the lines of converted
// files, --info): a reader that has closed its pipe ends the run as a
// closed pipe ends any program (head has read what it wanted); any other
// failure ends it with status 1 and its cause. At once, whatever -j says:
// the workers end with this process.
[[noreturn]] void EndForFailedListing();

// What the listing (or --help, --version) prints, onto standard output
// now.
void PutListing(const std::string& text);

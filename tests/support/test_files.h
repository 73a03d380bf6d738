// Scratch files for tests.
#pragma once

#include <string>

// A fresh empty folder under the system's temporary folder, unique to this
// process and tag. Removed by nothing: the build tree's tmp is thrown away.
std::string MakeScratchFolder(const std::string& tag);

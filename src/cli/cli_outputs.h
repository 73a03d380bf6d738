// The outputs of a run told apart as the file system tells files apart,
// so that two inputs never write one file, however its path is spelt.
#pragma once

#include <string>
#include <vector>

// A key for each output path (in the system's path syntax): two keys are
// equal exactly when the two paths name one file, whatever their spelling
// (./a, a//b, a link to a folder) and whatever the folder's case rule. A
// path is known by the identity of the nearest of its folders that exists,
// the folders below that one still to be made, and its name; two names
// that differ only in case are one where that folder takes them for one
// (asked only when two outputs differ so).
std::vector<std::string> OutputKeys(const std::vector<std::string>& outputs);

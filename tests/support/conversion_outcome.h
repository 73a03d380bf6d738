// What a conversion into a file left, for tests that set one path of the
// converter against another: its result, the file at its output and the
// boxes it showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ConversionOutcome {
  int result;
  bool fileMade;
  std::vector<uint8_t> file;
  std::vector<std::string> messages;  // caption, then text, of each box
};

// The outcome of a conversion that returned result: the file at output
// (read, then removed) and the boxes captured since the last clearing
// (then cleared).
ConversionOutcome FinishConversion(int result, const std::string& output);

// Expects converter's outcome to be viewer's: the same result, messages and
// file (or none); what names the case in a failure.
void ExpectSameOutcome(const ConversionOutcome& converter, const ConversionOutcome& viewer, const std::string& what);

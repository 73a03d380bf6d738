// The converter's output on standard error: failures as
// "<input path>: <text>", and the progress line on a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "base/error_report.h"

// A name (or a text holding names) as the converter prints it, on standard
// output and error alike, to a terminal or not: each control character
// (below 0x20 and 0x7F, and on POSIX the C1 controls as UTF-8 writes them)
// becomes a C escape (\t, \n, \r, \x1b, \u009b), so that a name never
// drives a terminal nor splits a line of the listing. Every other byte is
// printed as it is: a name without control characters byte for byte.
std::string PrintableName(const std::string& name);
// The same onto stream; allocates nothing.
void PutPrintable(FILE* stream, const char* text);

// The input that the next failure is about.
void SetReportedInput(const std::string& path);
// "<input path>: <text>" on standard error, after clearing any progress
// line; both printable as PrintableName makes them.
void ReportLine(const std::string& text);
// The same for the input named here, with the system's reason in brackets
// behind when one is given; allocates nothing.
void ReportLineFor(const char* input, const char* text, const char* reason = nullptr);
// The reporter of the converter's code: ReportLine's line for each report,
// with the system's reason behind.
Reporter StandardErrorReporter();
// Shows "[count/total] name" in place (only when enabled), and clears it.
void EnableProgress(bool enabled);
void ShowProgress(int count, int total, const std::string& name);
void ClearProgress();

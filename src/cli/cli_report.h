// The converter's output on standard error: failures as
// "<input path>: <text>", and the progress line on a terminal.
#pragma once

#include <string>

// The input that the next failure is about.
void SetReportedInput(const std::string& path);
// "<input path>: <text>" on standard error, after clearing any progress line.
void ReportLine(const std::string& text);
// The same for the input named here, with the system's reason in brackets
// behind when one is given; allocates nothing.
void ReportLineFor(const char* input, const char* text, const char* reason = nullptr);
// Shows "[count/total] name" in place (only when enabled), and clears it.
void EnableProgress(bool enabled);
void ShowProgress(int count, int total, const std::string& name);
void ClearProgress();

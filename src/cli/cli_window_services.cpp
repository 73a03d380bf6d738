// Window services of the converter: each message box of the viewer's code
// becomes one line "<input path>: <text>" on standard error, with exactly
// the text that the box would show and, where the system gave one, its
// reason behind in brackets; titles go nowhere.
#include <cstdio>
#include <string>

#include "cli/cli_report.h"
#include "base/error_report.h"
#include "base/window_services.h"

namespace {
std::string reportedInput;
bool progressEnabled = false;
size_t progressWidth = 0;  // characters of the line on screen
}  // namespace

void SetReportedInput(const std::string& path) { reportedInput = path; }

void EnableProgress(bool enabled) { progressEnabled = enabled; }

void ClearProgress() {
  if (progressWidth == 0) return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(progressWidth), "");
  fflush(stderr);
  progressWidth = 0;
}

void ShowProgress(int count, int total, const std::string& name) {
  if (!progressEnabled) return;
  char line[64];
  snprintf(line, sizeof line, "[%d/%d] ", count, total);
  std::string text = line + name;
  if (text.size() > 79) text = text.substr(0, 76) + "...";
  size_t previous = progressWidth;
  fprintf(stderr, "\r%s", text.c_str());
  if (previous > text.size()) fprintf(stderr, "%*s\r%s", static_cast<int>(previous - text.size()), "", text.c_str());
  fflush(stderr);
  progressWidth = text.size();
}

void ReportLineFor(const char* input, const char* text, const char* reason) {
  ClearProgress();
  if (reason != nullptr && reason[0] != '\0')
    fprintf(stderr, "%s: %s (%s)\n", input, text, reason);
  else
    fprintf(stderr, "%s: %s\n", input, text);
  fflush(stderr);
}

void ReportLine(const std::string& text) { ReportLineFor(reportedInput.c_str(), text.c_str()); }

// Allocates nothing: it also carries the report that memory ran out. The
// system's reason for the failure, where one was noted, follows the text.
int ShowMessageBox(HWND, const char* text, const char*, unsigned) {
  char reason[256];
  TakeReportReason(reason, sizeof reason);
  ReportLineFor(reportedInput.c_str(), text ? text : "", reason);
  return 1;  // IDOK
}

void SetWindowTitle(HWND, const char*) {}

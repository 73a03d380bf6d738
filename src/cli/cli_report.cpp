// The converter's reports: each becomes one line "<input path>: <text>" on
// standard error, with exactly the text that the viewer's box would show
// and, where the system gave one, its reason behind in brackets; and the
// progress line.
#include <cstdio>
#include <string>

#include "cli/cli_files.h"
#include "cli/cli_report.h"
#include "base/error_report.h"

namespace {
std::string reportedInput;
bool progressEnabled = false;
size_t progressWidth = 0;  // characters of the line on screen

// The escape that stands for the character at p in what is printed (into
// out, 7 bytes), and its length; 0 when it is printed as it is. *taken:
// the bytes of the character.
size_t EscapeAt(const char* p, char* out, size_t* taken) {
  const unsigned char c = static_cast<unsigned char>(p[0]);
  *taken = 1;
  const char* named = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
  if (named != nullptr) return static_cast<size_t>(snprintf(out, 7, "%s", named));
  if (c < 0x20 || c == 0x7F) return static_cast<size_t>(snprintf(out, 7, "\\x%02x", c));
  const unsigned char next = static_cast<unsigned char>(p[1]);  // p is ended by a NUL
  if (kNamesAreUtf8 && c == 0xC2 && next >= 0x80 && next <= 0x9F) {
    *taken = 2;
    return static_cast<size_t>(snprintf(out, 7, "\\u%04x", next));
  }
  return 0;
}
}  // namespace

std::string PrintableName(const std::string& name) {
  std::string printed;
  printed.reserve(name.size());
  for (const char* p = name.c_str(); *p != '\0';) {
    char escape[7];
    size_t taken;
    const size_t n = EscapeAt(p, escape, &taken);
    printed.append(n > 0 ? escape : p, n > 0 ? n : taken);
    p += taken;
  }
  return printed;
}

void PutPrintable(FILE* stream, const char* text) {
  for (const char* p = text; *p != '\0';) {
    char escape[7];
    size_t taken;
    if (EscapeAt(p, escape, &taken) > 0) {
      fputs(escape, stream);
    } else {
      fputc(*p, stream);
    }
    p += taken;
  }
}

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
  std::string text = line + PrintableName(name);
  if (text.size() > 79) text = text.substr(0, 76) + "...";
  size_t previous = progressWidth;
  fprintf(stderr, "\r%s", text.c_str());
  if (previous > text.size()) fprintf(stderr, "%*s\r%s", static_cast<int>(previous - text.size()), "", text.c_str());
  fflush(stderr);
  progressWidth = text.size();
}

namespace {

// The line of input's report of the words text (one of them, or all three
// of a report), with the reason behind. Allocates nothing.
void PutReportLine(const char* input, const ReportWords& text, const char* reason) {
  ClearProgress();
  PutPrintable(stderr, input);
  fputs(": ", stderr);
  PutPrintable(stderr, text.head);
  PutPrintable(stderr, text.separator);
  PutPrintable(stderr, text.detail);
  if (reason != nullptr && reason[0] != '\0') {
    fputs(" (", stderr);
    PutPrintable(stderr, reason);
    fputc(')', stderr);
  }
  fputc('\n', stderr);
  fflush(stderr);
}

// Allocates nothing: it also carries the report that memory ran out.
void PutOnStandardError(const Reporter&, const Report& report) {
  PutReportLine(reportedInput.c_str(), WordsOf(report), report.reason);
}

}  // namespace

void ReportLineFor(const char* input, const char* text, const char* reason) {
  PutReportLine(input, {text, "", ""}, reason);
}

void ReportLine(const std::string& text) { ReportLineFor(reportedInput.c_str(), text.c_str()); }

Reporter StandardErrorReporter() { return Reporter(PutOnStandardError, nullptr); }

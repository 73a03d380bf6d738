// Reports: a StatusCode and its detail as one text, captioned "Q4V Load", or
// ZBmake2's own text captioned "Error!"; handed to a reporter, and the
// reporter of a message buffer.
#include "base/error_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kErrorCaption[] = "Q4V Load";
const char kSurfaceCaption[] = "Error!";
const char kNoMemoryText[] = "Memory allocation Error Not Enough Memory";

namespace {

struct ErrorKind {
  const char* head;
  const char* separator;
};

// Indexed by -code - 1.
const ErrorKind kKinds[] = {
    {kNoMemoryText, " : at "},                               // -1 NoMemory
    {"File Not Found", " : at "},                             // -2 OpenFailed
    {"File Read Error", " : at "},                            // -3 ReadFailed
    {"File Write Error", " : at "},                           // -4 WriteFailed
    {"Error", " : "},                                         // -5 GeneralError
};

// The detail is sized to its text: one that holds a path longer than the
// path buffers names it whole (the viewer's window cuts it to TitleText).
// Only when no block can be had for a longer text does it go cut.
void ReportFormatted(Reporter to, int code, const char* reason, const char* format, va_list args) {
  char shortDetail[kTitleTextSize];
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(shortDetail, sizeof shortDetail, format, args);
  if (length < 0) shortDetail[0] = '\0';
  const char* detail = shortDetail;
  char* longDetail = nullptr;
  if (length >= 0 && static_cast<size_t>(length) >= sizeof shortDetail) {
    longDetail = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (longDetail != nullptr && vsnprintf(longDetail, static_cast<size_t>(length) + 1, format, again) == length)
      detail = longDetail;
  }
  va_end(again);
  ReportStatus(to, code, detail, reason);
  free(longDetail);
}

void PutInMessage(const Reporter& to, const Report& report) {
  MessageReport* message = static_cast<MessageReport*>(to.context);
  if (message->reports++ != 0) return;
  message->code = report.code;
  if (message->text != nullptr && message->capacity != 0) ComposeReportText(report, message->text, message->capacity);
}

}  // namespace

ReportWords WordsOf(const Report& report) {
  if (report.ownText) return {report.detail != nullptr ? report.detail : "", "", ""};
  if (report.code > NoMemory || report.code < GeneralError) return {"Unknown Type Error", "", ""};
  const ErrorKind& kind = kKinds[-report.code - 1];
  if (report.detail == nullptr || report.detail[0] == '\0') return {kind.head, "", ""};
  return {kind.head, kind.separator, report.detail};
}

const char* CaptionOf(const Report& report) { return report.ownText ? kSurfaceCaption : kErrorCaption; }

unsigned StyleOf(const Report& report) { return report.ownText ? MB_ICONERROR : MB_OK | MB_ICONERROR; }

// The text is sized to what it holds: a detail carrying a whole 1039-byte
// path is shown whole, never cut and never written past a fixed buffer.
std::string ComposeErrorText(int code, const char* detail) {
  const ReportWords words = WordsOf({code, detail, nullptr, false});
  std::string text = words.head;
  text += words.separator;
  text += words.detail;
  return text;
}

void ComposeReportText(const Report& report, char* out, size_t size) {
  if (size == 0) return;
  const ReportWords words = WordsOf(report);
  size_t n = 0;
  for (const char* part : {words.head, words.separator, words.detail}) {
    const size_t length = strlen(part);
    const size_t room = size - 1 - n;
    const size_t taken = length < room ? length : room;
    memcpy(out + n, part, taken);
    n += taken;
  }
  out[n] = '\0';
}

void ReportStatus(Reporter to, int code, const char* detail, const char* reason) {
  to.put(to, Report{code, detail, reason, false});
}

void ReportSurfaceError(Reporter to, const char* text) { to.put(to, Report{0, text, nullptr, true}); }

void ReportError(Reporter to, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportFormatted(to, code, nullptr, format, args);
  va_end(args);
}

void ReportErrorWithReason(Reporter to, int code, const char* reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportFormatted(to, code, reason, format, args);
  va_end(args);
}

Reporter MessageReporter(MessageReport* message) { return Reporter(PutInMessage, message); }

// The fuzz targets' reporter: nothing is shown, every report is counted,
// and the last one kept as the viewer's box would show it, for the targets'
// checks.
#include "fuzz_support.h"

FuzzBoxLog FuzzBoxes;

void FuzzResetBoxes() {
  FuzzBoxes.boxes = 0;
  FuzzBoxes.text.clear();
  FuzzBoxes.caption.clear();
  FuzzBoxes.style = 0;
}

namespace {

void PutInLog(const Reporter&, const Report& report) {
  const ReportWords words = WordsOf(report);
  FUZZ_CHECK(words.head != nullptr && words.separator != nullptr && words.detail != nullptr);
  FuzzBoxes.boxes++;
  FuzzBoxes.text = std::string(words.head) + words.separator + words.detail;
  FuzzBoxes.caption = CaptionOf(report);
  FuzzBoxes.style = StyleOf(report);
}

}  // namespace

const Reporter kFuzzReporter(PutInLog, nullptr);

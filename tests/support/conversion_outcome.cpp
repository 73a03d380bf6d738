// What a conversion left (see conversion_outcome.h).
#include "support/conversion_outcome.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/bmp_builder.h"
#include "support/captured_window_services.h"

// Gathers what a conversion left behind, the captured boxes and the output file, into one value,
// so that two runs can be compared field by field. Taking them also clears them, so a second run
// at the same path starts with neither.
ConversionOutcome FinishConversion(int result, const std::string& output) {
  ConversionOutcome o{result, std::filesystem::is_regular_file(output), {}, {}};
  for (const CapturedBox& b : CapturedBoxes) {
    o.messages.push_back(b.caption);
    o.messages.push_back(b.text);
  }
  ClearCaptured();
  if (o.fileMade) {
    o.file = ReadFileBytes(output);
    std::filesystem::remove(output);
  }
  return o;
}

void ExpectSameOutcome(const ConversionOutcome& converter, const ConversionOutcome& viewer, const std::string& what) {
  EXPECT_EQ(converter.result, viewer.result) << what;
  EXPECT_EQ(converter.messages, viewer.messages) << what;
  EXPECT_EQ(converter.fileMade, viewer.fileMade) << what;
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes, not the files' bytes.
  EXPECT_TRUE(converter.file == viewer.file) << what << ": " << converter.file.size() << " bytes against "
                                             << viewer.file.size();
}

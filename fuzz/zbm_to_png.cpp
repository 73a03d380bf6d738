// Fuzz target: the converter's straight road to PNG (ConvertZbmToPng: the
// stream decoded once to its end and marked, then again a part at a time
// from the marks, in the smallest parts it takes, the file read in the
// smallest pieces) against the viewer's (LoadZbm, then WritePng) on
// arbitrary file bytes, through files in scratch storage. Besides the
// sanitizers:
// - the same result, the same number of boxes and the same last one;
// - the same file at the output, or none from either.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "image/image_record.h"
#include "image/zbm_load.h"
#include "png/png_file.h"
#include "png/zbm_to_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = FuzzScratchPath("to-png.zbm");
  static const std::string viewerOutput = FuzzScratchPath("viewer.PNG");
  static const std::string converterOutput = FuzzScratchPath("converter.PNG");
  static ZbmToPngBlocks blocks;
  blocks.partBytes = kZbmToPngLeastPart;
  blocks.inputBytes = 1;  // the least it takes
  FUZZ_CHECK(FuzzWriteFile(input, data, size));
  remove(viewerOutput.c_str());
  remove(converterOutput.c_str());

  FuzzResetBoxes();
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  int viewer = LoadZbm(kFuzzReporter, record.get(), input.c_str(), 1);
  if (viewer == 1) viewer = WritePng(kFuzzReporter, viewerOutput.c_str(), record.get());
  ReleaseSurface(nullptr, record.get());
  const FuzzBoxLog seen = FuzzBoxes;

  FuzzResetBoxes();
  const int converter = ConvertZbmToPng(kFuzzReporter, input.c_str(), converterOutput.c_str(), &blocks);
  FUZZ_CHECK(converter == viewer);
  FUZZ_CHECK(FuzzBoxes.boxes == seen.boxes && FuzzBoxes.text == seen.text && FuzzBoxes.caption == seen.caption);

  std::vector<uint8_t> viewerFile, converterFile;
  const bool viewerMade = FuzzReadFile(viewerOutput, &viewerFile);
  const bool converterMade = FuzzReadFile(converterOutput, &converterFile);
  FUZZ_CHECK(viewerMade == converterMade && viewerMade == (viewer == 1));
  FUZZ_CHECK(viewerFile == converterFile);
  return 0;
}

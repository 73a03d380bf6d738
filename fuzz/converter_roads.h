// What the converter's straight roads to a file (BMP, PNG) must keep to on
// arbitrary file bytes, against the viewer's road (LoadZbm, then the
// writer), through files in scratch storage: the same result, the same
// number of boxes and the same last one; the same file at the output, or
// none from either.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "image/image_record.h"
#include "image/zbm_load.h"

// data as the file input (named name.zbm), written by the viewer's road
// with write and by the converter's with convert and blocks, each to a file
// with the extension ext.
template <typename Record, typename Blocks>
void CheckConverterRoad(const uint8_t* data, size_t size, const char* name, const char* ext,
                        int (*write)(Reporter, const char*, Record*),
                        int (*convert)(Reporter, const char*, const char*, Blocks*), Blocks* blocks) {
  const std::string input = FuzzScratchPath((std::string(name) + ".zbm").c_str());
  const std::string viewerOutput = FuzzScratchPath((std::string("viewer.") + ext).c_str());
  const std::string converterOutput = FuzzScratchPath((std::string("converter.") + ext).c_str());
  FUZZ_CHECK(FuzzWriteFile(input, data, size));
  remove(viewerOutput.c_str());
  remove(converterOutput.c_str());

  FuzzResetBoxes();
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  int viewer = LoadZbm(kFuzzReporter, record.get(), input.c_str(), 1);
  if (viewer == 1) viewer = write(kFuzzReporter, viewerOutput.c_str(), record.get());
  ReleaseSurface(nullptr, record.get());
  const FuzzBoxLog seen = FuzzBoxes;

  FuzzResetBoxes();
  const int converter = convert(kFuzzReporter, input.c_str(), converterOutput.c_str(), blocks);
  FUZZ_CHECK(converter == viewer);
  FUZZ_CHECK(FuzzBoxes.boxes == seen.boxes && FuzzBoxes.text == seen.text && FuzzBoxes.caption == seen.caption);

  std::vector<uint8_t> viewerFile, converterFile;
  const bool viewerMade = FuzzReadFile(viewerOutput, &viewerFile);
  const bool converterMade = FuzzReadFile(converterOutput, &converterFile);
  FUZZ_CHECK(viewerMade == converterMade && viewerMade == (viewer == 1));
  FUZZ_CHECK(viewerFile == converterFile);
}

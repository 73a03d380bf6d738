// The converter's straight road from a ZBM file to an output file against
// the viewer's (LoadZbm, then the writer), for the tests of each road: the
// same file at the output (or none), the same result and the same boxes,
// whatever sizes of parts and pieces the converter is held to.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/error_report.h"
#include "image/image_record.h"
#include "image/zbm_load.h"
#include "support/captured_window_services.h"
#include "support/conversion_outcome.h"

// The sizes of the decoded parts and of the file's pieces.
struct PartSizes {
  size_t part, input;
};

// One road: the viewer's writer of the format, the converter's routine and
// its blocks (partBytes, inputBytes), and the sizes it is tried with: its
// own first, then the least it takes and sizes that end parts and pieces
// at odd places.
template <typename Blocks>
struct ConverterRoad {
  int (*write)(Reporter to, const char* path, ImageRecord* record);
  int (*convert)(Reporter to, const char* input, const char* output, Blocks* blocks);
  Blocks* blocks;
  std::vector<PartSizes> sizes;
};

template <typename Blocks>
ConversionOutcome ViewerPath(const ConverterRoad<Blocks>& road, const std::string& input, const std::string& output) {
  ClearCaptured();
  ImageRecord record = {};
  int result = LoadZbm(nullptr, &record, input.c_str(), 1);
  if (result == 1) result = road.write(nullptr, output.c_str(), &record);
  ReleaseSurface(nullptr, &record);
  return FinishConversion(result, output);
}

template <typename Blocks>
ConversionOutcome ConverterPath(const ConverterRoad<Blocks>& road, const std::string& input, const std::string& output,
                                PartSizes sizes) {
  ClearCaptured();
  road.blocks->partBytes = sizes.part;
  road.blocks->inputBytes = sizes.input;
  return FinishConversion(road.convert(nullptr, input.c_str(), output.c_str(), road.blocks), output);
}

// Both roads on the file at input, the converter's with each of its sizes;
// returns whether the viewer's made a file.
template <typename Blocks>
bool ExpectSamePaths(const ConverterRoad<Blocks>& road, const std::string& input, const std::string& output) {
  const ConversionOutcome viewer = ViewerPath(road, input, output);
  for (PartSizes sizes : road.sizes)
    ExpectSameOutcome(ConverterPath(road, input, output, sizes), viewer,
                      input + " in parts of " + std::to_string(sizes.part));
  // A refusal is always shown, a success never.
  EXPECT_EQ(viewer.messages.empty(), viewer.result == 1) << input;
  return viewer.fileMade;
}

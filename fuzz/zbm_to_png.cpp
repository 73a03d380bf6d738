// Fuzz target: the converter's straight road to PNG (ConvertZbmToPng: the
// stream decoded once to its end and marked, then again a part at a time
// from the marks, in the smallest parts it takes, the file read in the
// smallest pieces) against the viewer's (LoadZbm, then WritePng) on
// arbitrary file bytes, through files in scratch storage. Besides the
// sanitizers:
// - the same result, the same number of boxes and the same last one;
// - the same file at the output, or none from either.
#include <cstdint>

#include "converter_roads.h"
#include "png/png_file.h"
#include "png/zbm_to_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZbmToPngBlocks blocks;
  blocks.partBytes = kZbmToPngLeastPart;
  blocks.inputBytes = 1;  // the least it takes
  CheckConverterRoad(data, size, "to-png", "PNG", WritePng, ConvertZbmToPng, &blocks);
  return 0;
}

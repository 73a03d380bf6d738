// Fuzz target: the converter's straight road (ConvertZbmToBmp, the image
// decoded a part at a time into the smallest parts it takes, the file read
// in the smallest pieces) against the viewer's (LoadZbm, then WriteBmp) on
// arbitrary file bytes, through files in scratch storage. Besides the sanitizers:
// - the same result, the same number of boxes and the same last one;
// - the same file at the output, or none from either.
#include <cstdint>

#include "converter_roads.h"
#include "export/bmp_writer.h"
#include "export/zbm_to_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZbmToBmpBlocks blocks;
  blocks.partBytes = kZbmToBmpLeastPart;
  blocks.inputBytes = kZbmToBmpLeastInput;
  CheckConverterRoad(data, size, "to-bmp", "BMP", WriteBmp, ConvertZbmToBmp, &blocks);
  return 0;
}

// ZBM files of BMP images made in code, encoded with EncodeZbm.
#include "support/zbm_files.h"

#include "image/zbm_encode.h"

std::vector<uint8_t> ZbmOf(const std::vector<uint8_t>& bmp) { return EncodeZbm(bmp.data(), bmp.size()); }

std::vector<uint8_t> ZbmOf(const BmpSpec& bmpSpec) { return ZbmOf(MakeBmp(bmpSpec)); }

std::string WriteZbmFile(const std::string& path, const std::vector<uint8_t>& bmp) {
  WriteFileBytes(path, ZbmOf(bmp));
  return path;
}

/*
 * Gives the core's own decoding of a ZBM buffer as a tightly packed RgbPicture, the yardstick for
 * what a loader returns.
 */
#include "core_picture.h"

#include "image/zbm_pixels.h"

RgbPicture CorePicture(const std::vector<uint8_t>& zbm, std::string* refusal) {
  ZbmImage image;
  char message[1200];
  RgbPicture p;
  if (ZbmReadImage(zbm.data(), zbm.size(), &image, message, sizeof message) != ZBM_READ_OK) {
    if (refusal != nullptr) *refusal = message;
    return p;
  }
  p.width = image.width;
  p.height = image.height;
  p.rgb.resize(3 * static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  // Rows carry no padding: at width 5, row 2 starts at byte 30.
  for (int32_t y = 0; y < image.height; y++) ZbmImageRgbRow(&image, y, &p.rgb[3 * static_cast<size_t>(image.width) * y]);
  ZbmFreeImage(&image);
  return p;
}

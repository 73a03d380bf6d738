/*
 * Turns what gdk-pixbuf and Qt decoded into RgbPicture for comparison, and gathers the Qt plugin's
 * warnings in one string that a mutex guards, since images may be read on several threads.
 */
#include "loader_pictures.h"

#include <gtest/gtest.h>

#include <mutex>

RgbPicture FromPixbuf(GdkPixbuf* pixbuf) {
  RgbPicture p;
  p.width = gdk_pixbuf_get_width(pixbuf);
  p.height = gdk_pixbuf_get_height(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Rows may be padded, so only 3 * width bytes are taken from each; this holds for pixbufs of 3
  // channels, without alpha.
  for (int y = 0; y < p.height; y++) p.rgb.insert(p.rgb.end(), pixels + y * stride, pixels + y * stride + 3 * p.width);
  return p;
}

RgbPicture FromQImage(const QImage& image) {
  RgbPicture p;
  p.width = image.width();
  p.height = image.height();
  // Expects 3 bytes a pixel, as in Format_RGB888; at width 5 that is 15 bytes, and any padding
  // after them is left out.
  for (int y = 0; y < p.height; y++) p.rgb.insert(p.rgb.end(), image.constScanLine(y), image.constScanLine(y) + 3 * p.width);
  return p;
}

void ExpectSamePicture(const RgbPicture& got, const RgbPicture& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.rgb.size(), want.rgb.size());
  for (size_t i = 0; i < got.rgb.size(); i++) {
    if (got.rgb[i] != want.rgb[i]) {
      // At width 5, i = 20 is pixel 6: x 1, y 1, channel 2.
      size_t pixel = i / 3;
      FAIL() << "first difference at x " << pixel % static_cast<size_t>(want.width) << ", y "
             << pixel / static_cast<size_t>(want.width) << ", channel " << i % 3 << ": " << int(got.rgb[i])
             << " instead of " << int(want.rgb[i]);
    }
  }
}

namespace {

std::mutex QtWarningsLock;
std::string QtWarnings;

void CollectWarning(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category == nullptr || std::string(context.category) != "q4v.imageformats.zbm") return;
  std::lock_guard<std::mutex> hold(QtWarningsLock);
  QtWarnings += text.toStdString();
}

}  // namespace

void CollectQtWarnings() { qInstallMessageHandler(CollectWarning); }

std::string TakeQtWarnings() {
  std::lock_guard<std::mutex> hold(QtWarningsLock);
  std::string taken;
  // Taken and cleared under one lock, so no warning is lost between the two.
  taken.swap(QtWarnings);
  return taken;
}

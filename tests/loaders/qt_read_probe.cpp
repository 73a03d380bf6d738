// A program that reads one image with QImageReader, as an image viewer or
// a thumbnailer would, for the tests that measure what a read costs: its
// peak memory is that of the read alone, apart from the test's own.
//
//   qt_read_probe <plugin dir> <file> [<width> <height>]
//
// With a width and height, the image is read scaled to that size. Prints
// "size W H" (what QImageReader::size() answered before the read), then
// "image W H uniform|mixed RRGGBB" (the first pixel) or "null"; exits 0
// when it got that far.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: qt_read_probe <plugin dir> <file> [<width> <height>]\n");
    return 2;
  }
  QCoreApplication::addLibraryPath(QString::fromLocal8Bit(argv[1]));
  QCoreApplication app(argc, argv);
  QImageReader reader(QString::fromLocal8Bit(argv[2]));
  const QSize size = reader.size();
  std::printf("size %d %d\n", size.width(), size.height());
  if (argc == 5) reader.setScaledSize(QSize(std::atoi(argv[3]), std::atoi(argv[4])));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::printf("null\n");
    return 0;
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  const uchar* first = rgb.constScanLine(0);
  bool uniform = true;
  for (int y = 0; y < rgb.height() && uniform; y++) {
    const uchar* line = rgb.constScanLine(y);
    for (int x = 0; x < rgb.width() && uniform; x++) uniform = std::memcmp(line + 3 * x, first, 3) == 0;
  }
  std::printf("image %d %d %s %02X%02X%02X\n", rgb.width(), rgb.height(), uniform ? "uniform" : "mixed", first[0],
              first[1], first[2]);
  return 0;
}

// A program that reads one image with QImageReader, as an image viewer or
// a thumbnailer would, in a process of its own: for the tests that measure
// what a read costs (its peak memory is that of the read alone, apart from
// the test's own), and for a reader of another Qt than the test's (Qt 5
// and Qt 6 do not share a process). Built for each Qt.
//
//   qt_read_probe [--format <name>] [--ppm <out>] <plugin dir> <file> [<width> <height>]
//
// With a width and height, the image is read scaled to that size; with a
// format, as that format (no look at the content); with --ppm, the picture
// read is also written to out as a PPM file. Prints "size W H" (what
// QImageReader::size() answered before the read), then "image W H
// uniform|mixed RRGGBB" (the first pixel) or "null"; exits 0 when it got
// that far. The plugin's messages go to standard error, as Qt writes them.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* format = "";
  const char* ppm = nullptr;
  int at = 1;
  for (; at + 1 < argc; at += 2) {
    if (std::strcmp(argv[at], "--format") == 0) {
      format = argv[at + 1];
    } else if (std::strcmp(argv[at], "--ppm") == 0) {
      ppm = argv[at + 1];
    } else {
      break;
    }
  }
  if (argc - at != 2 && argc - at != 4) {
    std::fprintf(stderr, "usage: qt_read_probe [--format <name>] [--ppm <out>] <plugin dir> <file> [<width> <height>]\n");
    return 2;
  }
  QCoreApplication::addLibraryPath(QString::fromLocal8Bit(argv[at]));
  QCoreApplication app(argc, argv);
  QImageReader reader(QString::fromLocal8Bit(argv[at + 1]), QByteArray(format));
  const QSize size = reader.size();
  std::printf("size %d %d\n", size.width(), size.height());
  if (argc - at == 4) reader.setScaledSize(QSize(std::atoi(argv[at + 2]), std::atoi(argv[at + 3])));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::printf("null\n");
    return 0;
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  if (ppm != nullptr && !rgb.save(QString::fromLocal8Bit(ppm), "PPM")) {
    std::fprintf(stderr, "qt_read_probe: cannot write %s\n", ppm);
    return 1;
  }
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

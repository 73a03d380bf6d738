// The Qt plugin's answers before and during a read, through QImageReader
// with the plugin of the build tree: the size and format from the header
// alone, the allocation limit met before the rows (Qt 6), the rows taken
// from the device in pieces, a scaled read as the full read box-filtered,
// the reader's clip rectangles and prepared images as programs use them,
// and refusals that leave no picture. The core's reading entry
// (ZbmReadImage) gives what every file must give. Built once for each Qt.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/zbm_format.h"
#include "core_picture.h"
#include "image/zbm_pixels.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/zbm_files.h"
#include "trickle_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The plugin's log.
std::string Logged;
void CollectWarning(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category != nullptr && std::string(context.category) == "q4v.imageformats.zbm")
    Logged += text.toStdString() + "\n";
}

// What the core's entry reads of a file: its size and rows, or its refusal.
struct Reference {
  bool ok = false;
  int width = 0, height = 0;
  Bytes rgb;  // top row first
  std::string message;
};
Reference ReadReference(const Bytes& zbm) {
  Reference r;
  RgbPicture picture = CorePicture(zbm, &r.message);
  r.ok = r.message.empty();
  r.width = picture.width;
  r.height = picture.height;
  r.rgb = std::move(picture.rgb);
  return r;
}

Bytes Pixels(const QImage& image) {
  Bytes rgb;
  const QImage in = image.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < in.height(); y++) rgb.insert(rgb.end(), in.constScanLine(y), in.constScanLine(y) + 3 * in.width());
  return rgb;
}

QByteArray AsQt(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// 8-bit run-length rows: runs whose index changes along the row and from
// row to row, some rows ended early, one skipped by a delta.
Bytes RunLengthPicture(int32_t width, int32_t height, int bits) {
  BmpSpec bmpSpec = PlainBmpSpec(width, height, static_cast<uint16_t>(bits));
  bmpSpec.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
  RleStream rle(bits);
  for (int32_t y = 0; y < height; y++) {
    if (y == 2) {
      rle.Delta(0, 1);
      continue;
    }
    const int32_t end = y % 5 == 3 ? width / 2 : width;
    for (int32_t x = 0; x < end; x += 7)
      rle.Run(static_cast<uint8_t>(std::min(7, end - x)), static_cast<uint8_t>((x / 7 * 3 + y) % (bits == 8 ? 256 : 16) * (bits == 8 ? 1 : 0x11)));
    rle.EndOfLine();
  }
  rle.EndOfImage();
  bmpSpec.pixels = rle.bytes;
  return ZbmOf(bmpSpec);
}

struct Picture {
  const char* name;
  Bytes zbm;
};
std::vector<Picture> Pictures() {
  return {
      {"2-bit", ZbmOf(PlainBmpSpec(37, 9, 2))},
      {"4-bit", ZbmOf(PlainBmpSpec(17, 3, 4))},
      {"8-bit", ZbmOf(PlainBmpSpec(45, 31, 8))},
      {"16-bit 5-6-5", ZbmOf(Bmp565Spec(7, 3))},
      {"24-bit", ZbmOf(PaintedBmp24(53, 29, [](int x, int y) { return static_cast<uint32_t>(x * 4801 + y * 977) * 2654435761u; }))},
      {"32-bit", ZbmOf(PlainBmpSpec(3, 2, 32))},
      {"run-length 8", RunLengthPicture(41, 23, 8)},
      {"run-length 4", RunLengthPicture(30, 17, 4)},
  };
}

class QtPlugin : public testing::Test {
 protected:
  void SetUp() override { Logged.clear(); }
};

TEST_F(QtPlugin, SizeAndFormatAreAnsweredFromTheHeaderBeforeTheRead) {
  for (const Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    const Reference want = ReadReference(p.zbm);
    ASSERT_TRUE(want.ok) << want.message;
    // A file in memory, and the same bytes from a pipe.
    QByteArray data = AsQt(p.zbm);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    Trickle pipe(p.zbm, 7);
    for (QIODevice* device : {static_cast<QIODevice*>(&buffer), static_cast<QIODevice*>(&pipe)}) {
      QImageReader reader(device);
      EXPECT_EQ(reader.format(), QByteArray("zbm"));
      EXPECT_TRUE(reader.canRead());
      EXPECT_TRUE(reader.supportsOption(QImageIOHandler::Size));
      EXPECT_EQ(reader.size(), QSize(want.width, want.height));
      EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888);
      // Asking took nothing away from the read.
      const QImage image = reader.read();
      ASSERT_FALSE(image.isNull()) << Logged;
      EXPECT_EQ(image.format(), QImage::Format_RGB888);
      EXPECT_EQ(image.size(), QSize(want.width, want.height));
      EXPECT_TRUE(Pixels(image) == want.rgb);
    }
  }
  const Bytes bomb = ZbmOf(EndOfLinesBmp(20000, 20000));
  EXPECT_LT(bomb.size(), 64u * 1024);
  QByteArray data = AsQt(bomb);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "zbm");
  EXPECT_EQ(reader.size(), QSize(20000, 20000));
  EXPECT_EQ(buffer.pos(), 0);
}

TEST_F(QtPlugin, TheHeaderIsLookedForInTheFirstMegabyteOnly) {
  // 3 MB between the file's header and its stream, which the stream's
  // offset skips: a size() that read on to the picture's header would take
  // them all.
  const Bytes plain = Pictures()[4].zbm;
  const uint32_t pad = 3 * 1024 * 1024;
  Bytes zbm(plain.begin(), plain.begin() + kZbmHeaderSize);
  zbm.resize(kZbmHeaderSize + pad, 0x5A);
  zbm.insert(zbm.end(), plain.begin() + kZbmHeaderSize, plain.end());
  const uint32_t offset = kZbmHeaderSize + pad;
  for (int i = 0; i < 4; i++) zbm[kZbmStreamOffsetAt + i] = static_cast<uint8_t>(offset >> (8 * i));
  const Reference want = ReadReference(zbm);
  ASSERT_TRUE(want.ok) << want.message;
  Trickle pipe(zbm, 64 * 1024);
  QImageReader reader(&pipe, "zbm");
  EXPECT_FALSE(reader.size().isValid());
  EXPECT_LE(pipe.taken(), 1024 * 1024 + 64 * 1024);
  // The read still has the whole file.
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << Logged;
  EXPECT_TRUE(Pixels(image) == want.rgb);
}

TEST_F(QtPlugin, ADeviceThatFailsMidFileGivesNoImageAndItsError) {
  const Bytes zbm = Pictures()[4].zbm;
  for (const QSize scaled : {QSize(), QSize(10, 7)}) {
    Logged.clear();
    Trickle pipe(zbm, 64, static_cast<qint64>(zbm.size() / 2));
    QImageReader reader(&pipe, "zbm");
    if (scaled.isValid()) reader.setScaledSize(scaled);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(Logged, "the device went away\n");
  }
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
TEST_F(QtPlugin, TheAllocationLimitRefusesBeforeTheRowsAreRead) {
  // 1000 x 1000 pixels of noise: 3 MB of rows in a file of about as much,
  // read under a limit of 1 MB.
  const Bytes zbm = ZbmOf(PaintedBmp24(1000, 1000, [](int x, int y) { return static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u; }));
  ASSERT_GT(zbm.size(), 1000000u);
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);
  Trickle pipe(zbm, 4096);
  QImageReader refused(&pipe, "zbm");
  EXPECT_TRUE(refused.read().isNull());
  EXPECT_NE(Logged.find("1000 x 1000"), std::string::npos) << Logged;
  // Only the header's bytes were taken, not the rows.
  EXPECT_LT(pipe.taken(), 256 * 1024);

  // The same file under no limit.
  QImageReader::setAllocationLimit(0);
  Trickle again(zbm, 4096);
  QImageReader reader(&again, "zbm");
  const QImage image = reader.read();
  QImageReader::setAllocationLimit(limit);
  ASSERT_FALSE(image.isNull()) << Logged;
  EXPECT_TRUE(Pixels(image) == ReadReference(zbm).rgb);
}

TEST_F(QtPlugin, TheAllocationLimitRefusesALargerScaledSize) {
  // A few hundred bytes asked for at 20000 x 20000 (1.2 GB of pixels),
  // under the default limit (128 MB in Qt 6.4): Qt's own handlers refuse that.
  const Bytes zbm = Pictures()[4].zbm;
  Trickle pipe(zbm, 4096);
  QImageReader reader(&pipe, "zbm");
  reader.setScaledSize(QSize(20000, 20000));
  EXPECT_TRUE(reader.read().isNull());
  EXPECT_NE(Logged.find("20000 x 20000"), std::string::npos) << Logged;
}
#endif

// The box filter of a smaller picture: source column x belongs to the
// box x * width / source width, rows alike; each pixel is its box's mean.
Bytes BoxFiltered(const Reference& full, int width, int height) {
  std::vector<double> sum(3 * static_cast<size_t>(width) * height, 0.0);
  std::vector<int> count(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < full.height; y++) {
    for (int x = 0; x < full.width; x++) {
      const size_t box = static_cast<size_t>(y * height / full.height) * width + x * width / full.width;
      count[box]++;
      for (int c = 0; c < 3; c++) sum[3 * box + c] += full.rgb[3 * (static_cast<size_t>(y) * full.width + x) + c];
    }
  }
  Bytes rgb(sum.size());
  for (size_t i = 0; i < sum.size(); i++) rgb[i] = static_cast<uint8_t>(sum[i] / count[i / 3] + 0.5);
  return rgb;
}

TEST_F(QtPlugin, ScaledReadsAreTheFullReadBoxFiltered) {
  struct Case {
    const char* name;
    Bytes zbm;
    QSize scaled;
  };
  const std::vector<Picture> pictures = Pictures();
  const std::vector<Case> cases = {
      {"24-bit to 10x7", pictures[4].zbm, QSize(10, 7)},
      {"24-bit to its width, 5 rows", pictures[4].zbm, QSize(53, 5)},
      {"24-bit to one column", pictures[4].zbm, QSize(1, 29)},
      {"8-bit to one pixel", pictures[2].zbm, QSize(1, 1)},
      {"run-length 8 to 13x9", pictures[6].zbm, QSize(13, 9)},
      {"run-length 4 to 29x16", pictures[7].zbm, QSize(29, 16)},
      {"2-bit to 36x2", pictures[0].zbm, QSize(36, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reference full = ReadReference(c.zbm);
    ASSERT_TRUE(full.ok) << full.message;
    const Bytes want = BoxFiltered(full, c.scaled.width(), c.scaled.height());
    Trickle pipe(c.zbm, 13);
    QImageReader reader(&pipe, "zbm");
    reader.setScaledSize(c.scaled);
    const QImage image = reader.read();
    ASSERT_EQ(image.size(), c.scaled) << Logged;
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    const Bytes got = Pixels(image);
    ASSERT_EQ(got.size(), want.size());
    // The mean's rounding is the scaler's own: one step either way.
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_LE(std::abs(got[i] - want[i]), 1) << "pixel " << i / 3 % static_cast<size_t>(c.scaled.width()) << ", "
                                               << i / 3 / static_cast<size_t>(c.scaled.width()) << " channel " << i % 3;
    }
  }
}

TEST_F(QtPlugin, LargerScaledSizesAreTheFullReadScaledByQt) {
  const Bytes zbm = Pictures()[4].zbm;
  QByteArray data = AsQt(zbm);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QImage full = QImageReader(&buffer, "zbm").read();
  ASSERT_FALSE(full.isNull());
  for (const QSize scaled : {QSize(80, 40), QSize(20, 40), QSize(53, 29)}) {
    Trickle pipe(zbm, 13);
    QImageReader reader(&pipe, "zbm");
    reader.setScaledSize(scaled);
    const QImage image = reader.read();
    EXPECT_EQ(image, full.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) << scaled.width();
  }
}

QImage FromRgb(const Bytes& rgb, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; y++) std::copy_n(&rgb[3 * static_cast<size_t>(width) * y], 3 * width, image.scanLine(y));
  return image;
}

// What a program asks of the reader before its read, as image viewers and
// games ask it.
struct ReadCase {
  const char* name;
  QSize scaled;                    // invalid: none
  QRect clip, scaledClip;          // null: none
  int quality = -1;                // -1: not asked
  QImage prepared;                 // given to read(QImage*); null: read()
  QSize coverWith;                 // valid: the scaled size and clip made from size(), as below
};

// The reader's order, for a handler that scales down itself (by the box
// filter, when no clip rectangle comes first) and leaves the rest to Qt:
// the clip rectangle, the scaled size, the scaled clip rectangle.
QImage Expected(const Reference& full, const ReadCase& c) {
  QImage image = FromRgb(full.rgb, full.width, full.height);
  if (c.clip.isNull() && c.scaled.isValid() && c.scaled.width() <= full.width && c.scaled.height() <= full.height) {
    image = FromRgb(BoxFiltered(full, c.scaled.width(), c.scaled.height()), c.scaled.width(), c.scaled.height());
  } else {
    if (!c.clip.isNull()) image = image.copy(c.clip);
    if (c.scaled.isValid()) image = image.scaled(c.scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (!c.scaledClip.isNull()) image = image.copy(c.scaledClip);
  return image;
}

TEST_F(QtPlugin, ClipRectanglesQualityAndPreparedImagesGiveWhatTheReaderPromises) {
  QImage sameKind(53, 29, QImage::Format_RGB888), otherKind(100, 100, QImage::Format_ARGB32);
  sameKind.fill(Qt::red);
  otherKind.fill(Qt::blue);
  const std::vector<ReadCase> cases = {
      // A jigsaw game's texture: size() first, then the picture scaled to
      // cover 48 x 24 and the middle of it clipped out.
      {"scaled to cover from size(), then clipped", QSize(48, 26), QRect(), QRect(0, 1, 48, 24), -1, QImage(),
       QSize(48, 24)},
      {"clipped, then scaled", QSize(15, 10), QRect(5, 3, 30, 20), QRect(), -1, QImage(), QSize()},
      {"clipped only", QSize(), QRect(10, 4, 20, 11), QRect(), -1, QImage(), QSize()},
      {"scaled clip rectangle only", QSize(), QRect(), QRect(2, 2, 40, 20), -1, QImage(), QSize()},
      {"scaled down, then clipped", QSize(26, 14), QRect(), QRect(3, 2, 10, 8), -1, QImage(), QSize()},
      {"clipped, scaled up, clipped", QSize(90, 60), QRect(1, 1, 30, 20), QRect(10, 5, 50, 40), -1, QImage(), QSize()},
      {"a quality asked for", QSize(), QRect(), QRect(), 10, QImage(), QSize()},
      {"into a prepared image of its size and format", QSize(), QRect(), QRect(), -1, sameKind, QSize()},
      {"into a prepared image of another size and format", QSize(), QRect(), QRect(), -1, otherKind, QSize()},
      {"scaled into a prepared image", QSize(20, 9), QRect(), QRect(), -1, otherKind, QSize()},
  };
  const Bytes zbm = Pictures()[4].zbm;
  const Reference full = ReadReference(zbm);
  ASSERT_TRUE(full.ok) << full.message;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Trickle pipe(zbm, 13);
    QImageReader reader(&pipe, "zbm");
    if (c.coverWith.isValid()) {
      const QSize scaled = reader.size().scaled(c.coverWith, Qt::KeepAspectRatioByExpanding);
      reader.setScaledSize(scaled);
      reader.setScaledClipRect(QRect((scaled.width() - c.coverWith.width()) / 2,
                                     (scaled.height() - c.coverWith.height()) / 2, c.coverWith.width(),
                                     c.coverWith.height()));
    } else {
      if (c.scaled.isValid()) reader.setScaledSize(c.scaled);
      if (!c.clip.isNull()) reader.setClipRect(c.clip);
      if (!c.scaledClip.isNull()) reader.setScaledClipRect(c.scaledClip);
    }
    if (c.quality >= 0) reader.setQuality(c.quality);
    QImage image = c.prepared;
    if (c.prepared.isNull()) {
      image = reader.read();
    } else {
      ASSERT_TRUE(reader.read(&image)) << Logged;
    }
    const QImage want = Expected(full, c);
    ASSERT_EQ(image.size(), want.size()) << Logged;
    const Bytes got = Pixels(image), wanted = Pixels(want);
    // The box filter's rounding is the scaler's own: one step either way.
    for (size_t i = 0; i < got.size(); i++) ASSERT_LE(std::abs(got[i] - wanted[i]), 1) << "byte " << i;
  }
}

TEST_F(QtPlugin, ARefusedReadLeavesNoPictureAndTheReason) {
  const Bytes zbm = Pictures()[4].zbm;
  const Bytes cut(zbm.begin(), zbm.begin() + static_cast<ptrdiff_t>(zbm.size() / 2));
  const Reference cutRefusal = ReadReference(cut);
  ASSERT_FALSE(cutRefusal.ok);
  struct Case {
    const char* name;
    Bytes zbm;
    qint64 failAt;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a file cut short", cut, -1, cutRefusal.message},
      {"a device that fails mid-file", zbm, static_cast<qint64>(zbm.size() / 2), "the device went away"},
  };
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  cases.push_back({"over the allocation limit", ZbmOf(EndOfLinesBmp(20000, 20000)), -1,
                   "Not enough memory for a ZBM image of 20000 x 20000 pixels"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool prepared : {false, true}) {
      Logged.clear();
      Trickle pipe(c.zbm, 4096, c.failAt);
      QImageReader reader(&pipe, "zbm");
      // A program that reads into an image it keeps (a viewer's last
      // picture) must not be left showing it as if it were this file's.
      QImage image(8, 8, QImage::Format_RGB32);
      image.fill(Qt::red);
      if (prepared) {
        EXPECT_FALSE(reader.read(&image));
      } else {
        image = reader.read();
      }
      EXPECT_TRUE(image.isNull());
      EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
      EXPECT_EQ(Logged, c.message + "\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication::addLibraryPath(QT_PLUGIN_DIR);
  qInstallMessageHandler(CollectWarning);
  // No platform: an image read needs none (and Qt 5's offscreen one leaks its screen).
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

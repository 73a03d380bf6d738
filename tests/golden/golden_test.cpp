// The golden corpus of this folder through every reader of ZBM files the
// project has. Each accepted file NAME.zbm must give the bytes of NAME.bmp
// and NAME.png from the converter, and the pixels of NAME.png from every
// loader as installed (as built, in a build tree of the sanitizers, whose
// modules the host's tools cannot load to install them); each refused file
// refused-NAME.zbm the message of refused-NAME.txt from all of them (from
// imlib2, which carries no message, its bad-image code). The expected
// files are checked apart from the code that wrote them: ImageMagick reads
// each pair to the same pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Without Xlib's header, whose macros (None, Bool) clash with other headers.
#define X_DISPLAY_MISSING
#include <Imlib2.h>

#include "imlib2_pictures.h"
#include "loader_fixtures.h"
#include "loader_pictures.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace {

std::string scratch;

struct GoldenCase {
  std::string name;  // the file name without .zbm
  std::string zbm;   // its path
  bool refused;
  std::string message;  // refused: the one line of its .txt
  RgbPicture picture;   // accepted: the expected PNG as ImageMagick reads it
};

std::string Expected(const GoldenCase& c, const char* extension) {
  return std::string(GOLDEN_DIR) + "/" + c.name + extension;
}

// Every case of the corpus, in name order, with what it must give.
const std::vector<GoldenCase>& Corpus() {
  static const std::vector<GoldenCase> corpus = [] {
    std::vector<GoldenCase> cases;
    for (const auto& entry : std::filesystem::directory_iterator(GOLDEN_DIR)) {
      if (entry.path().extension() != ".zbm") continue;
      GoldenCase c;
      c.name = entry.path().stem().string();
      c.zbm = entry.path().string();
      c.refused = c.name.compare(0, 8, "refused-") == 0;
      if (c.refused) {
        const std::vector<std::string> lines = Lines(ReadFileText(Expected(c, ".txt")));
        EXPECT_EQ(lines.size(), 1u) << c.name << ".txt must hold one line";
        if (!lines.empty()) c.message = lines[0];
      } else {
        c.picture = PicturePixels(Expected(c, ".png"), scratch + "/" + c.name + ".png.ppm");
      }
      cases.push_back(c);
    }
    std::sort(cases.begin(), cases.end(), [](const GoldenCase& a, const GoldenCase& b) { return a.name < b.name; });
    return cases;
  }();
  return corpus;
}

// zbmconv on the case into a folder of its own: the one output file, or
// the one refusal line and no output file.
void Converter(const GoldenCase& c, const std::string& format, const char* written, const char* expected) {
  const std::string out = scratch + "/" + format + "/" + c.name;
  std::filesystem::create_directories(out);
  const RunResult run = RunCaptured(std::string(ZBMCONV_PATH) + " -q -j 1 -t " + format + " -o " + ShellQuoted(out) +
                                        " " + ShellQuoted(c.zbm),
                                    out);
  const std::string output = out + "/" + c.name + written;
  if (c.refused) {
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.zbm + ": " + c.message);
    EXPECT_FALSE(std::filesystem::exists(output));
    return;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<uint8_t> got = ReadFileBytes(output), want = ReadFileBytes(Expected(c, expected));
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(got == want) << output << " is not " << c.name << expected;
}

void ConverterToBmp(const GoldenCase& c) { Converter(c, "bmp", ".BMP", ".bmp"); }
void ConverterToPng(const GoldenCase& c) { Converter(c, "png", ".PNG", ".png"); }

// The file through a GdkPixbufLoader asked for "zbm" by name, as a program
// that knows its file to be ZBM asks: the picture (null on a refusal) and
// the error. A file refused after its header may have had its picture
// prepared, as gdk-pixbuf's own loaders do: the error is what tells.
GdkPixbuf* PixbufByType(const std::string& path, GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("zbm", error);
  if (loader == nullptr) return nullptr;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), error))
    gdk_pixbuf_loader_close(loader, error);
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = *error == nullptr ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

bool HasZbmSignature(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const std::vector<uint8_t> signature = {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00};
  return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// A file by its content type, which gdk-pixbuf takes from the MIME database
// of the install; by name in the build tree, where nothing is installed,
// and for a file without the signature, which is no ZBM file to a reader
// that looks.
void Pixbuf(const GoldenCase& c) {
  GError* error = nullptr;
#ifdef GOLDEN_BUILD_TREE
  const bool byType = true;
#else
  const bool byType = !HasZbmSignature(c.zbm);
#endif
  GdkPixbuf* pixbuf = byType ? PixbufByType(c.zbm, &error) : gdk_pixbuf_new_from_file(c.zbm.c_str(), &error);
  if (c.refused) {
    EXPECT_EQ(pixbuf, nullptr);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    const std::string text = error->message, tail = ": " + c.message;
    g_error_free(error);
    if (byType) {
      EXPECT_EQ(text, c.message);
    } else {
      // gdk_pixbuf_new_from_file puts its own words and the file's name
      // before the module's message.
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
    }
    return;
  }
  ASSERT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  ExpectSamePicture(FromPixbuf(pixbuf), c.picture);
  g_object_unref(pixbuf);
}

// QImageReader finds the plugin (installed, or the build tree's) on
// QT_PLUGIN_PATH, and the format by the file's content; a file without the
// signature is read as "zbm" by name, as with gdk-pixbuf.
void QtPlugin(const GoldenCase& c) {
  TakeQtWarnings();
  QImageReader reader(QString::fromStdString(c.zbm), HasZbmSignature(c.zbm) ? QByteArray() : QByteArray("zbm"));
  EXPECT_EQ(reader.format(), QByteArray("zbm"));
  const QImage image = reader.read();
  if (c.refused) {
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    EXPECT_EQ(TakeQtWarnings(), c.message);
    return;
  }
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString() << " " << TakeQtWarnings();
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  ExpectSamePicture(FromQImage(image), c.picture);
}

// The same in a Qt 5 program (Qt 5 and Qt 6 share no process), with the Qt 5
// plugin on its plugin path: the size it tells before the read, the
// picture it reads (written out by Qt's own PPM writer), or no picture and
// the plugin's message, which Qt writes to standard error after its
// category's name.
void Qt5Plugin(const GoldenCase& c) {
  const std::string out = scratch + "/qt5/" + c.name, ppm = out + "/read.ppm";
  std::filesystem::create_directories(out);
  const RunResult run = RunCaptured("QT_PLUGIN_PATH=" + ShellQuoted(QT5_PLUGIN_PATH) + " " + QT5_READ_PROBE +
                                        (HasZbmSignature(c.zbm) ? "" : " --format zbm") + " --ppm " + ShellQuoted(ppm) +
                                        " " + ShellQuoted(QT5_PLUGIN_PATH) + " " + ShellQuoted(c.zbm),
                                    out);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  std::string logged;
  const std::string category = "q4v.imageformats.zbm: ";
  for (const std::string& line : Lines(run.err))
    if (line.compare(0, category.size(), category) == 0) logged += line.substr(category.size());
  if (c.refused) {
    EXPECT_EQ(lines[1], "null");
    EXPECT_EQ(logged, c.message);
    EXPECT_FALSE(std::filesystem::exists(ppm));
    return;
  }
  EXPECT_EQ(logged, "");
  EXPECT_EQ(lines[0], "size " + std::to_string(c.picture.width) + " " + std::to_string(c.picture.height));
  ASSERT_NE(lines[1], "null");
  ExpectSamePicture(ReadPpm(ppm), c.picture);
}

// imlib2 finds the loader (installed, or the build tree's) on
// IMLIB2_LOADER_PATH and takes the file by its content; the pixels come at
// once, as feh loads them, so a file refused in its rows is refused by the
// loading call. imlib2 carries no message: a refusal is its bad-image code.
void Imlib2(const GoldenCase& c) {
  const Imlib2Load load = LoadWithImlib2(c.zbm, Imlib2Way::Immediate);
  if (c.refused) {
    EXPECT_EQ(load.error, HasZbmSignature(c.zbm) ? IMLIB_ERR_BAD_IMAGE : IMLIB_ERR_NO_LOADER);
    return;
  }
  ASSERT_EQ(load.error, 0) << imlib_strerror(load.error);
  EXPECT_TRUE(load.opaque);
  ExpectSamePicture(load.picture, c.picture);
}

struct Reader {
  const char* name;
  void (*read)(const GoldenCase& c);
};

// Every reader of ZBM files on this system, each given every case. The
// Windows codec reads the corpus under Wine (tests/wic, wic_codec_test).
const Reader kReaders[] = {
    {"zbmconv to BMP", ConverterToBmp},
    {"zbmconv to PNG", ConverterToPng},
    {"gdk-pixbuf", Pixbuf},
    {"Qt 6", QtPlugin},
    {"Qt 5", Qt5Plugin},
    {"imlib2", Imlib2},
};

TEST(Golden, TheCorpusHoldsBothKinds) {
  size_t accepted = 0, refused = 0;
  for (const GoldenCase& c : Corpus()) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      refused++;
      EXPECT_FALSE(c.message.empty());
      EXPECT_FALSE(std::filesystem::exists(Expected(c, ".bmp")));
    } else {
      accepted++;
      EXPECT_GT(c.picture.width, 0);
      EXPECT_TRUE(std::filesystem::exists(Expected(c, ".bmp")));
      EXPECT_FALSE(std::filesystem::exists(Expected(c, ".txt")));
    }
  }
  EXPECT_GE(accepted, 30u);
  EXPECT_GE(refused, 15u);
}

// The expected BMP and PNG of a case hold one picture, as a reader that is
// not the project's sees them.
TEST(Golden, EachExpectedBmpHoldsThePicturesOfItsPng) {
  for (const GoldenCase& c : Corpus()) {
    if (c.refused) continue;
    SCOPED_TRACE(c.name);
    ExpectSamePicture(PicturePixels(Expected(c, ".bmp"), scratch + "/" + c.name + ".bmp.ppm"), c.picture);
  }
}

TEST(Golden, EveryReaderGivesWhatEachCaseExpects) {
  for (const Reader& reader : kReaders) {
    for (const GoldenCase& c : Corpus()) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      reader.read(c);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  CollectQtWarnings();
  scratch = MakeScratchFolder("golden");
  return RUN_ALL_TESTS();
}

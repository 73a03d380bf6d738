// Every fuzz seed and every regression fixture through both loaders' own
// code, built as in the preset (under ASan and UBSan in the asan preset):
// the gdk-pixbuf module loaded with dlopen and driven through the vtable
// that its fill_vtable gives, the bytes fed in pieces of odd sizes as a
// GdkPixbufLoader feeds them, until it refuses them; the Qt plugin found
// by QImageReader in the build tree. A file is either an image of the size
// that the core's entry gives, or the error value with the entry's message;
// never a fault.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/zbm_pixels.h"
#include "trickle_device.h"

namespace {

std::vector<std::filesystem::path> InputFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* root : {SEEDS_DIR, REGRESSION_DIR}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      if (ext == ".cpp" || ext == ".txt" || ext == ".md") continue;
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the module's callbacks saw.
struct Seen {
  int sizeCalls = 0;
  int prepared = 0;
  int updated = 0;
  int width = 0, height = 0;
};

void OnSize(gint* width, gint* height, gpointer data) {
  Seen* seen = static_cast<Seen*>(data);
  seen->sizeCalls++;
  seen->width = *width;
  seen->height = *height;
}
void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  Seen* seen = static_cast<Seen*>(data);
  seen->prepared++;
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  // Touch every byte the module wrote, so that the sanitizers see them.
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  unsigned sum = 0;
  for (gsize i = 0; i < gdk_pixbuf_get_byte_length(pixbuf); i++) sum += pixels[i];
  (void)sum;
}
void OnUpdated(GdkPixbuf*, int, int, int, int, gpointer data) { static_cast<Seen*>(data)->updated++; }

class LoadersOnHostileFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle = dlopen(PIXBUF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto fill = reinterpret_cast<GdkPixbufModuleFillVtableFunc>(dlsym(handle, "fill_vtable"));
    ASSERT_NE(fill, nullptr);
    fill(&module);
  }
  static void* handle;
  static GdkPixbufModule module;
};
void* LoadersOnHostileFiles::handle = nullptr;
GdkPixbufModule LoadersOnHostileFiles::module = {};

TEST_F(LoadersOnHostileFiles, EachFileIsAnImageOrTheEntrysRefusal) {
  ASSERT_NE(module.begin_load, nullptr);
  std::vector<std::filesystem::path> files = InputFiles();
  ASSERT_GT(files.size(), 20u) << "the seeds went missing";
  int images = 0, refusals = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadWhole(file);
    ZbmImage image;
    char message[1200];
    const int result = ZbmReadImage(bytes.data(), bytes.size(), &image, message, sizeof message);

    Seen seen;
    GError* error = nullptr;
    gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &seen, &error);
    ASSERT_NE(context, nullptr);
    // Pieces of 1, 2, 3, ... bytes, each in a copy of its own length, until
    // the module refuses the file (as soon as it knows).
    size_t at = 0;
    gboolean ok = TRUE;
    for (size_t piece = 1; at < bytes.size() && ok; piece++) {
      size_t n = std::min(piece, bytes.size() - at);
      std::vector<guchar> copy(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + n));
      ok = module.load_increment(context, copy.data(), static_cast<guint>(n), &error);
      at += n;
    }
    // After a refused piece the host still ends the load, its error unread.
    GError* stopError = nullptr;
    if (!module.stop_load(context, ok ? &error : &stopError)) ok = FALSE;
    if (stopError != nullptr) g_error_free(stopError);
    if (result == ZBM_READ_OK) {
      images++;
      EXPECT_TRUE(ok) << (error ? error->message : "");
      EXPECT_EQ(seen.prepared, 1);
      // A row at a time.
      EXPECT_EQ(seen.updated, image.height);
      EXPECT_EQ(seen.width, image.width);
      EXPECT_EQ(seen.height, image.height);
    } else {
      refusals++;
      EXPECT_FALSE(ok);
      // Prepared only when the header passed and the rows were refused.
      EXPECT_LE(seen.prepared, 1);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
      EXPECT_STREQ(error->message, message);
      EXPECT_NE(message[0], '\0');
    }
    if (error != nullptr) g_error_free(error);

    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "zbm");
    QImage qimage = reader.read();
    EXPECT_EQ(qimage.isNull(), result != ZBM_READ_OK);
    if (!qimage.isNull()) {
      EXPECT_EQ(qimage.width(), image.width);
      EXPECT_EQ(qimage.height(), image.height);
    }
    ZbmFreeImage(&image);
  }
  // The corpus holds both kinds; a loader that refused all would pass
  // the checks above only by this count.
  EXPECT_GT(images, 10);
  EXPECT_GT(refusals, 10);
}

// The Qt plugin's log.
std::string QtLogged;
void CollectQtWarning(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category != nullptr && std::string(context.category) == "q4v.imageformats.zbm")
    QtLogged = text.toStdString();
}

// Each file as Qt programs meet it: asked its size first, then read from a
// pipe at full size and scaled to half (at least a pixel). An image the
// entry takes has the entry's size in all three; a file it refuses gives
// no image and the entry's message, at full size or scaled.
TEST(QtPluginOnHostileFiles, SizeAndImageOrTheEntrysRefusal) {
  int images = 0, refusals = 0;
  for (const auto& file : InputFiles()) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadWhole(file);
    ZbmImage image;
    char message[1200];
    const bool ok = ZbmReadImage(bytes.data(), bytes.size(), &image, message, sizeof message) == ZBM_READ_OK;
    const QSize size = ok ? QSize(image.width, image.height) : QSize();
    ZbmFreeImage(&image);
    (ok ? images : refusals)++;
    const QSize half = ok ? QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2)) : QSize(3, 2);
    for (const QSize scaled : {QSize(), half}) {
      QtLogged.clear();
      Trickle pipe(bytes, 11);
      QImageReader reader(&pipe, "zbm");
      if (ok) {
        EXPECT_EQ(reader.size(), size);
      }
      if (scaled.isValid()) reader.setScaledSize(scaled);
      const QImage qimage = reader.read();
      if (ok) {
        EXPECT_EQ(qimage.size(), scaled.isValid() ? scaled : size) << QtLogged;
      } else {
        EXPECT_TRUE(qimage.isNull());
        EXPECT_EQ(QtLogged, message);
      }
    }
  }
  EXPECT_GT(images, 10);
  EXPECT_GT(refusals, 10);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication::addLibraryPath(QT_PLUGIN_DIR);
  qInstallMessageHandler(CollectQtWarning);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

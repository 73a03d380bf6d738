// Both loaders as programs meet them after an install: gdk-pixbuf through
// the loaders.cache that gdk-pixbuf-query-loaders wrote for the installed
// module (GDK_PIXBUF_MODULE_FILE) and the MIME database of the install
// (XDG_DATA_DIRS: gdk-pixbuf picks its loader by content type); Qt through
// QImageReader, which finds the installed plugin on QT_PLUGIN_PATH. Each
// image must come out pixel for pixel as the converter's BMP output of the
// same file reads in ImageMagick; each refused file must give the error
// value with the converter's message.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loader_fixtures.h"
#include "loader_pictures.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace {

std::string scratch;

std::string WriteCase(const LoaderCase& c) {
  std::string path = scratch + "/in/" + c.name;
  std::filesystem::create_directories(scratch + "/in");
  WriteFileBytes(path, c.zbm);
  return path;
}

TEST(InstalledLoaders, TheInstalledModulesAreTheOnesFound) {
  bool pixbufKnows = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* l = formats; l != nullptr; l = l->next) {
    GdkPixbufFormat* format = static_cast<GdkPixbufFormat*>(l->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (std::string(name) == "zbm") {
      pixbufKnows = true;
      gchar** types = gdk_pixbuf_format_get_mime_types(format);
      ASSERT_NE(types[0], nullptr);
      EXPECT_STREQ(types[0], "image/x-zbm");
      g_strfreev(types);
      EXPECT_TRUE(gdk_pixbuf_format_is_disabled(format) == FALSE);
    }
    g_free(name);
  }
  g_slist_free(formats);
  EXPECT_TRUE(pixbufKnows) << "the loaders.cache of the install does not list the zbm module";
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("zbm"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-zbm"));
}

TEST(InstalledLoaders, EachImageAsTheBmpOutput) {
  for (const LoaderCase& c : AcceptedCases(SAMPLES_DIR)) {
    SCOPED_TRACE(c.name);
    std::string path = WriteCase(c);
    RgbPicture want = ConverterPixels(path, scratch + "/bmp");
    ASSERT_GT(want.width, 0);

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    ExpectSamePicture(FromPixbuf(pixbuf), want);
    g_object_unref(pixbuf);

    QImageReader reader(QString::fromStdString(path));
    EXPECT_EQ(reader.format(), QByteArray("zbm"));
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    ExpectSamePicture(FromQImage(image), want);
  }
}

TEST(InstalledLoaders, TheFormatIsToldByTheSignatureNotTheName) {
  // A ZBM file under another name reads as ZBM in both; Qt's canRead
  // decides by peeking, so the reader still has every byte to read.
  LoaderCase c = AcceptedCases(SAMPLES_DIR)[2];
  c.name = "disguised.dat";
  std::string path = WriteCase(c);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  g_object_unref(pixbuf);
  QImageReader reader(QString::fromStdString(path));
  EXPECT_EQ(reader.format(), QByteArray("zbm"));
  EXPECT_FALSE(reader.read().isNull());
}

TEST(InstalledLoaders, RefusalsCarryTheCoresMessage) {
  for (const LoaderCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    std::string path = WriteCase(c);
    std::string message = ConverterRefusal(path, scratch + "/refused");
    ASSERT_FALSE(message.empty());

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_EQ(pixbuf, nullptr);
    if (c.name == "plain-bmp.zbm") {
      // The content is a BMP, and gdk-pixbuf's own BMP loader takes it
      // when it is installed; either way the ZBM module never sees it.
      if (error != nullptr) g_error_free(error);
      if (pixbuf != nullptr) g_object_unref(pixbuf);
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    std::string text = error->message;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), message.size())), message) << text;
    g_error_free(error);

    TakeQtWarnings();
    QImageReader reader(QString::fromStdString(path), "zbm");
    QImage image = reader.read();
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    // Qt 6.4 words errorString() itself; the core's message is logged.
    EXPECT_EQ(reader.errorString().toStdString(), "Unable to read image data");
    EXPECT_EQ(TakeQtWarnings(), message);
  }
}

TEST(InstalledLoaders, CallsOnManyThreadsKeepTheirOwnResults) {
  // A file manager makes thumbnails on several threads at once: each call
  // must get its own image or its own message.
  std::vector<LoaderCase> accepted = AcceptedCases(SAMPLES_DIR), refused = RefusedCases();
  struct Job {
    std::string path;
    RgbPicture want;
    std::string message;
  };
  std::vector<Job> jobs;
  for (size_t i = 0; i < 4; i++) {
    std::string path = WriteCase(accepted[i]);
    jobs.push_back({path, ConverterPixels(path, scratch + "/bmp"), ""});
    path = WriteCase(refused[i + 2]);
    jobs.push_back({path, RgbPicture(), ConverterRefusal(path, scratch + "/refused")});
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < jobs.size(); t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; round++) {
        const Job& job = jobs[(t + static_cast<size_t>(round)) % jobs.size()];
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(job.path.c_str(), &error);
        if (job.message.empty()) {
          if (pixbuf == nullptr || FromPixbuf(pixbuf).rgb != job.want.rgb) wrong++;
        } else {
          std::string text = error != nullptr ? error->message : "";
          if (pixbuf != nullptr || text.size() < job.message.size() ||
              text.compare(text.size() - job.message.size(), job.message.size(), job.message) != 0)
            wrong++;
        }
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (error != nullptr) g_error_free(error);
        QImage image = QImageReader(QString::fromStdString(job.path), "zbm").read();
        if (job.message.empty() == image.isNull()) wrong++;
        if (!image.isNull() && FromQImage(image).rgb != job.want.rgb) wrong++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  CollectQtWarnings();
  scratch = MakeScratchFolder("installed_loaders");
  return RUN_ALL_TESTS();
}

// The installed gdk-pixbuf module as incremental viewers (Geeqie, eog)
// drive it: a GdkPixbufLoader that picks its module by the file's content,
// fed in the viewers' pieces, whose signals are watched. The order is
// gdk-pixbuf's own loaders': the size once, then the pixbuf prepared
// (cleared, at the size the size callback answered) before any update,
// then the rows as they are filled, each updated once, into that same
// pixbuf; at the end it holds the picture of the converter's BMP output.
// A viewer that clears the pixbuf when it is prepared and draws the
// updated rows from it (as Geeqie does) then shows the picture, not a
// black rectangle.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "loader_fixtures.h"
#include "loader_pictures.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace {

std::string scratch;

struct Watch {
  int sizes = 0;                // size-prepared signals
  int sizeWidth = 0, sizeHeight = 0;
  int askWidth = 0, askHeight = 0;  // asked for at size-prepared (0: the image's)
  int prepared = 0;             // area-prepared signals
  bool preparedAfterSize = false;
  bool preparedCleared = false;
  int preparedWidth = 0, preparedHeight = 0;
  GdkPixbuf* preparedPixbuf = nullptr;  // not referenced: compared only
  int updatesBeforePrepared = 0;
  int badUpdates = 0;           // not whole rows inside the pixbuf
  std::vector<int> rowUpdates;  // per row of the prepared pixbuf
  size_t writes = 0;            // writes made so far
  size_t firstUpdateAtWrite = 0;  // writes made when the first update came (0: none)
};

void OnSize(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  Watch* w = static_cast<Watch*>(data);
  w->sizes++;
  w->sizeWidth = width;
  w->sizeHeight = height;
  if (w->askWidth != 0) gdk_pixbuf_loader_set_size(loader, w->askWidth, w->askHeight);
}

bool AllZero(GdkPixbuf* pixbuf) {
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), width = gdk_pixbuf_get_width(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); y++) {
    const guchar* row = pixels + static_cast<size_t>(y) * stride;
    if (std::any_of(row, row + 3 * width, [](guchar b) { return b != 0; })) return false;
  }
  return true;
}

void OnPrepared(GdkPixbufLoader* loader, gpointer data) {
  Watch* w = static_cast<Watch*>(data);
  w->prepared++;
  w->preparedAfterSize = w->sizes == 1;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  w->preparedPixbuf = pixbuf;
  if (pixbuf == nullptr) return;
  w->preparedWidth = gdk_pixbuf_get_width(pixbuf);
  w->preparedHeight = gdk_pixbuf_get_height(pixbuf);
  w->preparedCleared = AllZero(pixbuf);
  w->rowUpdates.assign(static_cast<size_t>(w->preparedHeight), 0);
}

void OnUpdated(GdkPixbufLoader*, gint x, gint y, gint width, gint height, gpointer data) {
  Watch* w = static_cast<Watch*>(data);
  if (w->firstUpdateAtWrite == 0) w->firstUpdateAtWrite = w->writes;
  if (w->prepared == 0) {
    w->updatesBeforePrepared++;
    return;
  }
  if (x != 0 || width != w->preparedWidth || y < 0 || height < 1 || y + height > w->preparedHeight) {
    w->badUpdates++;
    return;
  }
  for (int row = y; row < y + height; row++) w->rowUpdates[static_cast<size_t>(row)]++;
}

struct ViewerLoad {
  Watch watch;
  std::string error;
  RgbPicture picture;
  bool samePixbuf = false;  // the one prepared is the one at the end
};

// The file through a loader that picks its module by content, as Geeqie's
// gdk_pixbuf_loader_new(), written piece bytes at a time; at size-prepared
// a size asked for when askWidth is not 0, as for a thumbnail.
ViewerLoad LoadAsViewer(const std::vector<uint8_t>& file, size_t piece, int askWidth = 0, int askHeight = 0) {
  ViewerLoad v;
  v.watch.askWidth = askWidth;
  v.watch.askHeight = askHeight;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSize), &v.watch);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), &v.watch);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), &v.watch);
  GError* error = nullptr;
  bool ok = true;
  for (size_t at = 0; at < file.size() && ok; at += piece) {
    v.watch.writes++;
    ok = gdk_pixbuf_loader_write(loader, file.data() + at, std::min(piece, file.size() - at), &error);
  }
  v.watch.writes++;  // the close
  if (ok) ok = gdk_pixbuf_loader_close(loader, &error);
  if (ok) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    v.samePixbuf = pixbuf == v.watch.preparedPixbuf;
    v.picture = FromPixbuf(pixbuf);
  } else {
    v.error = error != nullptr ? error->message : "no error set";
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
  return v;
}

void ExpectViewerOrder(const ViewerLoad& v, int imageWidth, int imageHeight, int width, int height) {
  const Watch& w = v.watch;
  EXPECT_EQ(w.sizes, 1);
  EXPECT_EQ(w.sizeWidth, imageWidth);
  EXPECT_EQ(w.sizeHeight, imageHeight);
  EXPECT_EQ(w.prepared, 1);
  EXPECT_TRUE(w.preparedAfterSize);
  EXPECT_TRUE(w.preparedCleared);
  EXPECT_EQ(w.preparedWidth, width);
  EXPECT_EQ(w.preparedHeight, height);
  EXPECT_EQ(w.updatesBeforePrepared, 0);
  EXPECT_EQ(w.badUpdates, 0);
  EXPECT_TRUE(std::all_of(w.rowUpdates.begin(), w.rowUpdates.end(), [](int n) { return n == 1; }))
      << "each row of the pixbuf updated once";
  EXPECT_TRUE(v.samePixbuf);
}

// The accepted files of the golden corpus, each with the converter's BMP
// output beside it.
std::vector<std::string> GoldenPictures() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(GOLDEN_DIR)) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".zbm" && stem.compare(0, 8, "refused-") != 0) names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PixbufViewer, EveryPictureInTheViewersPiecesInTheLibrarysOrder) {
  const std::vector<std::string> names = GoldenPictures();
  ASSERT_GE(names.size(), 30u);
  for (const std::string& name : names) {
    const std::string base = std::string(GOLDEN_DIR) + "/" + name;
    const std::vector<uint8_t> file = ReadFileBytes(base + ".zbm");
    const RgbPicture want = PicturePixels(base + ".bmp", scratch + "/" + name + ".ppm");
    // Byte by byte, in odd pieces, and in Geeqie's 4 KB.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece));
      const ViewerLoad v = LoadAsViewer(file, piece);
      ASSERT_EQ(v.error, "");
      ExpectViewerOrder(v, want.width, want.height, want.width, want.height);
      ExpectSamePicture(v.picture, want);
    }
  }
}

TEST(PixbufViewer, RowsAreUpdatedWhileTheFileIsStillComing) {
  // An 88 KB photograph in Geeqie's pieces: its first rows are shown long
  // before its last bytes are written.
  const std::string path = std::string(SAMPLES_DIR) + "/photo.ZBM";
  const std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_GT(file.size(), 8 * 4096u);
  const RgbPicture want = ConverterPixels(path, scratch + "/photo");
  const ViewerLoad v = LoadAsViewer(file, 4096);
  ASSERT_EQ(v.error, "");
  ExpectViewerOrder(v, want.width, want.height, want.width, want.height);
  ExpectSamePicture(v.picture, want);
  EXPECT_GT(v.watch.firstUpdateAtWrite, 0u);
  EXPECT_LT(v.watch.firstUpdateAtWrite, v.watch.writes / 2);
}

TEST(PixbufViewer, ThumbnailSizeAskedAtSizePreparedIsThePixbufPrepared) {
  // A thumbnailing viewer asks for a smaller size when it learns the
  // image's: the pixbuf prepared is that size, and its rows are updated
  // as they are filled, not once gdk-pixbuf has scaled at the end.
  const std::vector<uint8_t> file = ReadFileBytes(std::string(SAMPLES_DIR) + "/photo.ZBM");
  struct Ask {
    int width, height;
  };
  for (const Ask& ask : {Ask{160, 120}, Ask{100, 33}, Ask{1, 1}, Ask{320, 240}}) {
    SCOPED_TRACE(std::to_string(ask.width) + " x " + std::to_string(ask.height));
    const ViewerLoad v = LoadAsViewer(file, 4096, ask.width, ask.height);
    ASSERT_EQ(v.error, "");
    ExpectViewerOrder(v, 320, 240, ask.width, ask.height);
    EXPECT_EQ(v.picture.width, ask.width);
    EXPECT_EQ(v.picture.height, ask.height);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  scratch = MakeScratchFolder("pixbuf_viewer");
  return RUN_ALL_TESTS();
}

// The installed gdk-pixbuf module as hosts drive it, a piece at a time:
// the size from the header alone, rows as they are decoded (prepared
// before the first update, the same pixels whatever the pieces), a
// thumbnail of a huge run-length picture scaled while it is decoded, and
// the memory each road takes, measured on a child process (the test
// program run again, or gdk-pixbuf-thumbnailer), whose peak is its own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core_picture.h"
#include "image/zbm_pixels.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string self;
std::string scratch;

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string WriteScratch(const std::string& name, const Bytes& bytes) {
  const std::string path = scratch + "/" + name;
  WriteFileBytes(path, bytes);
  return path;
}

// The 20000 x 20000 picture of end-of-line codes.
const std::string& BombPath() {
  static const std::string path = WriteScratch("end-of-lines-20000.zbm", ZbmOf(EndOfLinesBmp(20000, 20000)));
  return path;
}

// ---- children ---------------------------------------------------------
//
// Run as `self --child MODE PATH`: loads PATH the way MODE says and exits 0
// when the result is as it must be.

int ChildScaled(const char* path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path, 256, 256, &error);
  if (pixbuf == nullptr) {
    fprintf(stderr, "%s\n", error != nullptr ? error->message : "no pixbuf");
    return 1;
  }
  const bool ok = gdk_pixbuf_get_width(pixbuf) == 256 && gdk_pixbuf_get_height(pixbuf) == 256;
  g_object_unref(pixbuf);
  return ok ? 0 : 2;
}

int ChildWhole(const char* path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (pixbuf == nullptr) {
    fprintf(stderr, "%s\n", error != nullptr ? error->message : "no pixbuf");
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}

// Only the size, as gdk_pixbuf_get_file_info asks for it.
int ChildInfo(const char* path) {
  gint width = 0, height = 0;
  return gdk_pixbuf_get_file_info(path, &width, &height) != nullptr && width > 0 ? 0 : 1;
}

int RunChild(const char* mode, const char* path) {
  if (strcmp(mode, "scaled") == 0) return ChildScaled(path);
  if (strcmp(mode, "whole") == 0) return ChildWhole(path);
  if (strcmp(mode, "info") == 0) return ChildInfo(path);
  return 3;
}

// Run as `self --measure LIMIT PROGRAM ARGS...`: runs PROGRAM under an
// address-space limit of LIMIT bytes (0: none) and prints its exit status
// and peak resident set in KiB. The peak that the system counts for a
// process includes the memory of the process it was forked from, so the
// program is forked from this small one, not from the test.
int Measure(int argc, char** argv) {
  const unsigned long long limit = strtoull(argv[2], nullptr, 10);
  if (limit != 0) {
    const struct rlimit l = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_AS, &l);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
  (void)argc;
  return 0;
}

struct ChildRun {
  int status = -1;    // exit status, or -1 when it did not exit
  uint64_t peak = 0;  // bytes of its largest resident set
};

ChildRun RunChildProcess(const std::vector<std::string>& args, uint64_t addressLimit = 0) {
  std::string command = ShellQuoted(self) + " --measure " + std::to_string(addressLimit);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  const RunResult r = RunCaptured(command, scratch);
  ChildRun run;
  unsigned long long kib = 0;
  EXPECT_EQ(r.status, 0) << r.err;
  if (sscanf(r.out.c_str(), "%d %llu", &run.status, &kib) != 2) ADD_FAILURE() << r.out;
  run.peak = kib * 1024;
  return run;
}

// ---- loads in this process ---------------------------------------------

struct Watched {
  std::vector<std::string> events;  // "prepared", "updated"
  int updatesBeforeClose = 0;
  bool closed = false;
};

void OnPrepared(GdkPixbufLoader*, gpointer data) { static_cast<Watched*>(data)->events.push_back("prepared"); }
void OnUpdated(GdkPixbufLoader*, gint, gint, gint, gint, gpointer data) {
  Watched* w = static_cast<Watched*>(data);
  if (w->events.empty() || w->events.back() != "updated") w->events.push_back("updated");
  if (!w->closed) w->updatesBeforeClose++;
}

struct Loaded {
  int width = 0, height = 0;
  Bytes rgb;  // top row first
  std::string error;
  Watched watched;
};

// The file through a GdkPixbufLoader, in pieces of 1, 2, ... piece bytes
// (0: one write).
Loaded LoadInPieces(const Bytes& file, size_t piece) {
  Loaded l;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("zbm", nullptr);
  EXPECT_NE(loader, nullptr);
  if (loader == nullptr) return l;
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), &l.watched);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), &l.watched);
  GError* error = nullptr;
  size_t at = 0;
  bool ok = true;
  for (size_t k = 0; at < file.size() && ok; k++) {
    const size_t n = piece == 0 ? file.size() : std::min(file.size() - at, 1 + k % piece);
    ok = gdk_pixbuf_loader_write(loader, file.data() + at, n, &error);
    at += n;
  }
  l.watched.closed = true;
  if (ok) ok = gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    l.error = error != nullptr ? error->message : "?";
  } else {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    l.width = gdk_pixbuf_get_width(pixbuf);
    l.height = gdk_pixbuf_get_height(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < l.height; y++)
      l.rgb.insert(l.rgb.end(), pixels + static_cast<size_t>(y) * stride,
                   pixels + static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(l.width));
  }
  if (error != nullptr) g_error_free(error);
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return l;
}

std::vector<std::pair<std::string, Bytes>> Images() {
  BmpSpec rle = PlainBmpSpec(61, 23, 8);
  rle.compression = BI_RLE8;
  rle.pixels = EncodeRle(IndexRows(61, 23, 8, [](int32_t x, int32_t y) { return static_cast<uint8_t>(x * y); }), 61,
                         23, 8);
  return {{"24-bit", ZbmOf(PlainBmpSpec(250, 40, 24))},
          {"4-bit", ZbmOf(PlainBmpSpec(33, 17, 4))},
          {"5-6-5", ZbmOf(Bmp565Spec(20, 9))},
          {"run-length", ZbmOf(rle)}};
}

TEST(PixbufRows, AnyPiecesGiveTheCoresPixelsPreparedBeforeUpdated) {
  for (const auto& c : Images()) {
    const RgbPicture core = CorePicture(c.second);
    const int width = core.width, height = core.height;
    const Bytes& want = core.rgb;
    ASSERT_FALSE(want.empty()) << c.first;
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{64}, size_t{300}}) {
      SCOPED_TRACE(c.first + " in pieces of up to " + std::to_string(piece));
      const Loaded l = LoadInPieces(c.second, piece);
      ASSERT_EQ(l.error, "");
      EXPECT_EQ(l.width, width);
      EXPECT_EQ(l.height, height);
      EXPECT_TRUE(l.rgb == want);
      ASSERT_EQ(l.watched.events.size(), 2u);
      EXPECT_EQ(l.watched.events[0], "prepared");
      EXPECT_EQ(l.watched.events[1], "updated");
      // The rows as they come: all of them before the loader is closed.
      EXPECT_EQ(l.watched.updatesBeforeClose, height);
    }
  }
}

TEST(PixbufRows, RefusalsWhileFedCarryTheCoresMessage) {
  const Bytes good = ZbmOf(PlainBmpSpec(30, 20, 8));
  Bytes otherId = good;
  otherId[3] = 'x';
  for (const Bytes& file : {otherId, Bytes(good.begin(), good.end() - 3)}) {
    ZbmImage image;
    char message[1200];
    ASSERT_EQ(ZbmReadImage(file.data(), file.size(), &image, message, sizeof message), ZBM_READ_REFUSED);
    for (size_t piece : {size_t{0}, size_t{3}}) {
      // The sniffing of the loader by its signature needs the first bytes.
      const Loaded l = LoadInPieces(file, piece);
      EXPECT_EQ(l.error, message);
    }
  }
}

TEST(PixbufRows, PictureTooWideForAPixbufIsRefusedFromItsHeader) {
  // 800 000 000 x 1 pixels of 4 bits: rows of 400 MB, which the header
  // says are to come; a pixbuf row of 2.4 GB, more than gdk-pixbuf can
  // count. Refused for want of memory, from the header alone.
  BmpSpec layout = PlainBmpSpec(8, 1, 4);
  Bytes bmp = MakeBmp(layout);
  bmp.resize(BmpPixelOffset(layout));
  const uint32_t width = 800000000;
  for (int i = 0; i < 4; i++) bmp[18 + i] = static_cast<uint8_t>(width >> (8 * i));
  Bytes file = ZbmOf(bmp);
  for (int i = 0; i < 4; i++) file[6 + i] = 0xF0;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("zbm", nullptr);
  ASSERT_NE(loader, nullptr);
  GError* error = nullptr;
  EXPECT_FALSE(gdk_pixbuf_loader_write(loader, file.data(), file.size(), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
  EXPECT_STREQ(error->message, "Not enough memory for a ZBM image of 800000000 x 1 pixels");
  g_error_free(error);
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
}

// gdk_pixbuf_get_file_info on the file: the zbm format and the size.
void ExpectFileInfo(const std::string& path, int wantWidth, int wantHeight) {
  gint width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "zbm");
  g_free(name);
  EXPECT_EQ(width, wantWidth);
  EXPECT_EQ(height, wantHeight);
}

TEST(PixbufRows, FileInfoFromTheHeaderAlone) {
  // Only the first 2 KB of the 20000 x 20000 file: the rest is never read.
  const Bytes bomb = ReadFileBytes(BombPath());
  ExpectFileInfo(WriteScratch("header-only.zbm", Bytes(bomb.begin(), bomb.begin() + 2048)), 20000, 20000);
}

// The ZBM file of a picture's header, colour table and first 4 KB of rows,
// whose stream claims rows the file does not hold.
Bytes FirstRowsOnly(int32_t width, int32_t height, uint16_t bitCount) {
  BmpSpec layout = PlainBmpSpec(1, 1, bitCount);
  Bytes bmp = MakeBmp(layout);
  bmp.resize(BmpPixelOffset(layout) + 4096, 0x5A);
  for (int i = 0; i < 4; i++) {
    bmp[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
    bmp[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  }
  Bytes file = ZbmOf(bmp);
  for (int i = 0; i < 4; i++) file[6 + i] = 0xF0;  // a decoded size of 4 GB
  return file;
}

TEST(PixbufRows, FileInfoOfHugeHeadersWithoutDecoding) {
  // Pictures of 100 MB to gigabytes, told from their first bytes: no
  // pixbuf, no row is made (the child's peak is its own start-up; its
  // address space is bounded, so that a load that takes more fails), and
  // the rows, when they are not there, are never looked for.
  struct Case {
    const char* name;
    Bytes file;
    int32_t width, height;
  };
  const Case cases[] = {
      {"8-bit 6000 x 6000 of run-length rows", ZbmOf(EndOfLinesBmp(6000, 6000)), 6000, 6000},
      {"8-bit 60000 x 60000 of run-length rows", ZbmOf(EndOfLinesBmp(60000, 60000)), 60000, 60000},
      {"8-bit 60000 x 60000, first rows only", FirstRowsOnly(60000, 60000, 8), 60000, 60000},
      {"4-bit 60000 x 60000, first rows only", FirstRowsOnly(60000, 60000, 4), 60000, 60000},
      {"24-bit 36000 x 36000, first rows only", FirstRowsOnly(36000, 36000, 24), 36000, 36000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteScratch("info.zbm", c.file);
    ExpectFileInfo(path, c.width, c.height);
    const ChildRun info = RunChildProcess({self, "--child", "info", path}, uint64_t{1} << 30);
    EXPECT_EQ(info.status, 0);
    EXPECT_LT(info.peak, 32 * kMiB);
    printf("file info of %s (%zu bytes): %llu KiB\n", c.name, c.file.size(),
           static_cast<unsigned long long>(info.peak >> 10));
  }
}

TEST(PixbufRows, ThumbnailOfTheHugeRunLengthPictureTakesAFewMegabytes) {
  ASSERT_LT(std::filesystem::file_size(BombPath()), 80 * 1024u);
  // The size alone costs nothing: the child's own start-up is the floor.
  const ChildRun info = RunChildProcess({self, "--child", "info", BombPath()});
  ASSERT_EQ(info.status, 0);
  const ChildRun scaled = RunChildProcess({self, "--child", "scaled", BombPath()});
  ASSERT_EQ(scaled.status, 0);
  EXPECT_LT(scaled.peak, 64 * kMiB);
  printf("size only: %llu KiB; 256 x 256 from 20000 x 20000: %llu KiB\n",
         static_cast<unsigned long long>(info.peak >> 10), static_cast<unsigned long long>(scaled.peak >> 10));
}

TEST(PixbufRows, ThumbnailerAt256TakesAFewMegabytes) {
  const char* thumbnailer = "/usr/bin/gdk-pixbuf-thumbnailer";
  if (access(thumbnailer, X_OK) != 0) GTEST_SKIP() << "no gdk-pixbuf-thumbnailer";
  const std::string out = scratch + "/thumbnail.png";
  const ChildRun run = RunChildProcess({thumbnailer, "-s", "256", BombPath(), out});
  ASSERT_EQ(run.status, 0);
  EXPECT_LT(run.peak, 64 * kMiB);
  GError* error = nullptr;
  GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(out.c_str(), &error);
  ASSERT_NE(thumbnail, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), 256);
  g_object_unref(thumbnail);
  printf("gdk-pixbuf-thumbnailer -s 256: %llu KiB\n", static_cast<unsigned long long>(run.peak >> 10));
}

TEST(PixbufRows, FullSizeLoadTakesThePixbufAndAFewMegabytes) {
  // 6000 x 6000: a pixbuf of 103 MiB, from a file of 5 KB.
  const std::string path = WriteScratch("end-of-lines-6000.zbm", ZbmOf(EndOfLinesBmp(6000, 6000)));
  const uint64_t pixbuf = uint64_t{6000} * 3 * 6000;
  const ChildRun run = RunChildProcess({self, "--child", "whole", path});
  ASSERT_EQ(run.status, 0);
  EXPECT_LT(run.peak, pixbuf + 16 * kMiB);
  printf("6000 x 6000 at full size: %llu KiB for a pixbuf of %llu KiB\n",
         static_cast<unsigned long long>(run.peak >> 10), static_cast<unsigned long long>(pixbuf >> 10));
}

TEST(PixbufRows, FileOver4GiBIsReadWithoutGatheringIt) {
  // An image and, after its stream's end, zeros to past 4 GiB, as a file
  // extended without being written holds them: read to its end in the
  // host's pieces, nothing of it kept, under an address space of 1 GiB.
  const std::string path = WriteScratch("past-4-gib.zbm", ZbmOf(PlainBmpSpec(30, 20, 8)));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>((uint64_t{4} << 30) + 4 * kMiB)), 0);
  const ChildRun run = RunChildProcess({self, "--child", "whole", path}, uint64_t{1} << 30);
  std::filesystem::remove(path);
  EXPECT_EQ(run.status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "--measure") == 0) return Measure(argc, argv);
  self = std::filesystem::canonical("/proc/self/exe").string();
  scratch = MakeScratchFolder("pixbuf-rows");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

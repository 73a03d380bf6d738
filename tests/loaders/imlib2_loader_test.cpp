// The imlib2 loader of the build tree through imlib2's own loading calls,
// in each of the ways programs load: the pixels at once, the header first
// and the pixels when asked for, or with a progress function, which is
// told of the rows from the bottom up to the whole image and may stop the
// load; imlib2's bound on the size kept before anything is allocated;
// files taken by their content, not their names.
// Without Xlib's header, whose macros (None, Bool) clash with other headers.
#define X_DISPLAY_MISSING
#include <Imlib2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core_picture.h"
#include "image/zbm_pixels.h"
#include "imlib2_pictures.h"
#include "support/bmp_builder.h"
#include "support/rle_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string scratch;

std::string WriteScratch(const std::string& name, const Bytes& bytes) {
  const std::string path = scratch + "/" + name;
  WriteFileBytes(path, bytes);
  return path;
}

const Imlib2Way kWays[] = {Imlib2Way::Immediate, Imlib2Way::HeaderFirst, Imlib2Way::WithProgress};

std::string WayName(Imlib2Way way) {
  return way == Imlib2Way::Immediate ? "at once" : way == Imlib2Way::HeaderFirst ? "header first" : "with progress";
}

TEST(Imlib2Loader, EachWayGivesTheCoresPicture) {
  for (const BmpSpec& layout : {PlainBmpSpec(41, 13, 4), PlainBmpSpec(17, 9, 24), Bmp565Spec(5, 3)}) {
    const Bytes file = ZbmOf(layout);
    const RgbPicture want = CorePicture(file);
    const std::string path = WriteScratch("picture.zbm", file);
    for (Imlib2Way way : kWays) {
      SCOPED_TRACE(std::to_string(layout.width) + " x " + std::to_string(layout.height) + ", " + WayName(way));
      const Imlib2Load load = LoadWithImlib2(path, way);
      ASSERT_EQ(load.error, 0) << imlib_strerror(load.error);
      ASSERT_TRUE(load.pixels);
      EXPECT_TRUE(load.opaque);
      EXPECT_EQ(load.picture.width, want.width);
      EXPECT_EQ(load.picture.height, want.height);
      EXPECT_TRUE(load.picture.rgb == want.rgb);
      EXPECT_EQ(load.progress.empty(), way != Imlib2Way::WithProgress);
    }
  }
}

TEST(Imlib2Loader, HeaderFirstGivesTheSizeOfAFileCutShort) {
  // A 3000 x 2000 picture whose stream lacks its last bytes: asked for
  // the header first, imlib2 has the size; the pixels are refused when
  // they are asked for. Asked for the pixels at once, the load fails.
  const Bytes whole = ZbmOf(EndOfLinesBmp(3000, 2000));
  const std::string path = WriteScratch("cut-short.zbm", Bytes(whole.begin(), whole.end() - 3));
  const Imlib2Load header = LoadWithImlib2(path, Imlib2Way::HeaderFirst);
  EXPECT_EQ(header.width, 3000);
  EXPECT_EQ(header.height, 2000);
  EXPECT_FALSE(header.pixels);
  EXPECT_EQ(LoadWithImlib2(path, Imlib2Way::Immediate).error, IMLIB_ERR_BAD_IMAGE);
}

TEST(Imlib2Loader, ProgressReportsEveryRowFromTheBottomUp) {
  for (const BmpSpec& layout : {PlainBmpSpec(17, 9, 24), PlainBmpSpec(30, 20, 8), Bmp565Spec(5, 1)}) {
    SCOPED_TRACE(std::to_string(layout.width) + " x " + std::to_string(layout.height));
    const Imlib2Load load = LoadWithImlib2(WriteScratch("progress.zbm", ZbmOf(layout)), Imlib2Way::WithProgress);
    ASSERT_EQ(load.error, 0) << imlib_strerror(load.error);
    // Each report the next rows above those before it, the last at the top.
    int top = layout.height;
    for (const Imlib2Rows& rows : load.progress) {
      EXPECT_EQ(rows.y + rows.height, top);
      top = rows.y;
    }
    EXPECT_EQ(top, 0);
  }
}

TEST(Imlib2Loader, StopAskedForByTheProgressFunctionEndsTheLoad) {
  const Imlib2Load load =
      LoadWithImlib2(WriteScratch("stopped.zbm", ZbmOf(PlainBmpSpec(10, 50, 24))), Imlib2Way::WithProgress, 3);
  EXPECT_EQ(load.progress.size(), 3u);
  EXPECT_EQ(load.width, 10);
}

TEST(Imlib2Loader, ImlibsBoundOnTheSizeIsKeptFromTheHeader) {
  // imlib2 takes at most 32767 pixels either way. The pictures past it
  // are refused before their buffer is asked for: 60000 x 60000 would be
  // 14 GB.
  struct Case {
    int32_t width, height;
    bool refused;
  };
  for (const Case& c : {Case{32767, 2, false}, Case{2, 32767, false}, Case{32768, 2, true}, Case{2, 32768, true},
                        Case{60000, 60000, true}}) {
    const std::string path = WriteScratch("size.zbm", ZbmOf(EndOfLinesBmp(c.width, c.height)));
    for (Imlib2Way way : kWays) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + WayName(way));
      const Imlib2Load load = LoadWithImlib2(path, way);
      EXPECT_EQ(load.error, c.refused ? IMLIB_ERR_BAD_IMAGE : 0) << imlib_strerror(load.error);
      EXPECT_EQ(load.pixels, !c.refused);
      EXPECT_EQ(load.picture.width, c.refused ? 0 : c.width);
    }
  }
}

TEST(Imlib2Loader, FilesAreTakenByTheirContent) {
  const Bytes zbm = ZbmOf(PlainBmpSpec(7, 5, 8));
  EXPECT_EQ(LoadWithImlib2(WriteScratch("named-as-png.png", zbm), Imlib2Way::Immediate).error, 0);
  EXPECT_EQ(LoadWithImlib2(WriteScratch("bmp-named-zbm.zbm", MakeBmp(PlainBmpSpec(7, 5, 8))), Imlib2Way::Immediate).error,
            IMLIB_ERR_NO_LOADER);
  // The signature alone is no image.
  EXPECT_EQ(
      LoadWithImlib2(WriteScratch("signature-only.zbm", Bytes(zbm.begin(), zbm.begin() + 6)), Imlib2Way::Immediate).error,
      IMLIB_ERR_BAD_IMAGE);
}

std::vector<std::filesystem::path> HostileFiles() {
  std::vector<std::filesystem::path> files;
  for (const char* root : {SEEDS_DIR, REGRESSION_DIR}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && ext != ".cpp" && ext != ".txt" && ext != ".md") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every fuzz seed and regression fixture (under ASan and UBSan in the asan
// preset): the core's picture when it takes the file and imlib2's bound
// lets it be, else the code of the core's refusal; another loader's file
// without the signature; never a fault.
TEST(Imlib2Loader, HostileFilesGiveTheCoresPictureOrItsRefusal) {
  const std::vector<std::filesystem::path> files = HostileFiles();
  ASSERT_GT(files.size(), 20u) << "the seeds went missing";
  int images = 0, refusals = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const Bytes bytes = ReadFileBytes(path.string());
    ZbmImage image;
    char message[1200];
    const int result = ZbmReadImage(bytes.data(), bytes.size(), &image, message, sizeof message);
    const bool fits = result == ZBM_READ_OK && image.width <= 32767 && image.height <= 32767;
    ZbmFreeImage(&image);
    int want = IMLIB_ERR_BAD_IMAGE;
    if (fits) {
      want = 0;
    } else if (result == ZBM_READ_NO_MEMORY) {
      want = ENOMEM;
    } else if (!bytes.empty() && !ZbmHasSignature(bytes.data(), bytes.size())) {
      want = IMLIB_ERR_NO_LOADER;  // imlib2 itself refuses an empty file
    }
    const std::string copy = WriteScratch("hostile.zbm", bytes);
    for (Imlib2Way way : kWays) {
      SCOPED_TRACE(WayName(way));
      const Imlib2Load load = LoadWithImlib2(copy, way);
      if (way == Imlib2Way::HeaderFirst) {
        // The header alone may pass: the refusal comes with the pixels.
        EXPECT_EQ(load.pixels, fits);
      } else {
        EXPECT_EQ(load.error, want) << imlib_strerror(load.error);
      }
      if (fits) {
        EXPECT_TRUE(load.picture.rgb == CorePicture(bytes).rgb);
      }
    }
    (fits ? images : refusals)++;
  }
  EXPECT_GT(images, 10);
  EXPECT_GT(refusals, 10);
}

}  // namespace

int main(int argc, char** argv) {
  scratch = MakeScratchFolder("imlib2-loader");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

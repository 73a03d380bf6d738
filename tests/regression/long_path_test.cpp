// Paths of the full 1040-byte buffers wherever a path flows in the portable
// code: the reader and its messages, the queue's title, the proposal in
// SavePath, the writer and the title after a save. Nothing overflows, and
// nothing is cut silently in a way that changes which file is read or
// written: a path that does not fit is refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "export/output_naming.h"
#include "export/save_dialog_portable.h"
#include "export/save_image.h"
#include "image/image_record.h"
#include "viewer/viewer_state.h"
#include "base/text.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"
#include "support/zbm_files.h"
#include "viewer/file_queue.h"

namespace {

namespace fs = std::filesystem;

// A folder under base whose path, with its final separator, is exactly
// length bytes long, made of components of at most 200 bytes.
std::string MakeFolderOfLength(const std::string& base, size_t length) {
  std::string folder = base;
  char fill = 'd';
  while (folder.size() < length) {
    size_t room = length - folder.size();  // includes the separator
    size_t component = std::min<size_t>(room - 1, 200);
    if (room - 1 - component > 0 && room - 1 - component < 2) component -= 2;  // leave room for one more
    folder += std::string(component, fill) + "/";
    fill = fill == 'z' ? 'd' : static_cast<char>(fill + 1);
  }
  fs::create_directories(folder);
  EXPECT_EQ(folder.size(), length);
  return folder;
}

std::vector<uint8_t> SmallZbm() {
  return ZbmOf(PlainBmpSpec(3, 2, 24));
}

// Files under folder, recursively.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class LongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseAll(nullptr);
    memset(&CurrentImage, 0, sizeof CurrentImage);
    OpenPath[0] = SavePath[0] = '\0';
    PortableSaveDialog = SaveDialogAnswer{};
    ClearCaptured();
    base = MakeScratchFolder("longpath");
  }
  void TearDown() override { ReleaseAll(nullptr); }
  std::string base;
};

// A file whose path fills the buffer (1039 bytes and the NUL) loads, and
// the record keeps the whole path; the queue's title shows it whole.
TEST_F(LongPath, FullLengthPathLoadsAndTitleShowsItWhole) {
  std::string folder = MakeFolderOfLength(base, kPathSize - 1 - 5);
  std::string path = folder + "a.zbm";
  ASSERT_EQ(path.size(), static_cast<size_t>(kPathSize - 1));
  WriteFileBytes(path, SmallZbm());

  ASSERT_EQ(EnqueueFile(nullptr, path.c_str()), 1);
  ASSERT_EQ(ShowNextImage(nullptr, &CurrentImage, 1), 1);
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_EQ(std::string(CurrentImage.sourcePath), path);
  ASSERT_FALSE(CapturedTitles.empty());
  EXPECT_EQ(CapturedTitles.back(), "(1):[1/1]|" + path);
}

// A missing file of a full-length path: the message and the title both
// carry the whole path.
TEST_F(LongPath, MessagesCarryTheWholePath) {
  std::string folder = MakeFolderOfLength(base, kPathSize - 1 - 5);
  std::string path = folder + "b.zbm";  // never written
  ASSERT_EQ(EnqueueFile(nullptr, path.c_str()), 1);
  EXPECT_EQ(ShowNextImage(nullptr, &CurrentImage, 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open read file [" + path + "]");
  ASSERT_FALSE(CapturedTitles.empty());
  EXPECT_EQ(CapturedTitles.back(), "Error|" + path);
}

// A path longer than the buffers is refused, not cut: the file that the
// cut path would name exists, and is not loaded in its place.
TEST_F(LongPath, TooLongPathIsRefusedNotCut) {
  std::string folder = MakeFolderOfLength(base, kPathSize - 1 - 5);
  std::string cut = folder + "c.zbm";
  WriteFileBytes(cut, SmallZbm());
  for (const std::string& path : {cut + "x", cut + std::string(3000, 'y')}) {
    SCOPED_TRACE(path.size());
    ClearCaptured();
    memset(&CurrentImage, 0, sizeof CurrentImage);
    EXPECT_EQ(LoadZbm(nullptr, &CurrentImage, path.c_str(), 1), 0);
    EXPECT_EQ(CurrentImage.depth, 0);
    EXPECT_EQ(CurrentImage.sourcePath[0], '\0');
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
  }
}

// Saving an image that came from a folder far longer than 259 bytes: the
// proposal keeps the whole folder, the file is written there and nowhere
// else, and the title names the whole source path.
TEST_F(LongPath, SaveKeepsALongFolderWhole) {
  std::string folder = MakeFolderOfLength(base, kPathSize - 1 - 7);
  std::string source = folder + "cat.zbm";
  WriteFileBytes(source, SmallZbm());
  ASSERT_EQ(LoadZbm(nullptr, &CurrentImage, source.c_str(), 1), 1);
  CopyText(OpenPath, sizeof OpenPath, source.c_str());

  SaveImage(nullptr, &CurrentImage);
  EXPECT_EQ(PortableSaveDialog.shownCount, 1);
  EXPECT_EQ(std::string(PortableSaveDialog.shownPath), folder + "cat.BMP");
  EXPECT_TRUE(CapturedBoxes.empty()) << CapturedBoxes[0].text;
  EXPECT_EQ(FilesUnder(base), (std::vector<std::string>{folder + "cat.BMP", source}));
  ASSERT_FALSE(CapturedTitles.empty());
  EXPECT_EQ(CapturedTitles.back(), source + " is saved.");

  // A quick save of the next image goes to the same long folder.
  fs::remove(folder + "cat.BMP");
  std::string other = base + "dog.zbm";
  WriteFileBytes(other, SmallZbm());
  ASSERT_EQ(LoadZbm(nullptr, &CurrentImage, other.c_str(), 1), 1);
  QuickSaveImage(nullptr, &CurrentImage);
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_TRUE(fs::exists(folder + "dog.BMP"));
  EXPECT_EQ(std::string(SavePath), folder + "dog.BMP");
}

// A proposal that would not fit the 1040 bytes is not cut into another
// name: nothing is written, and the user is told.
TEST_F(LongPath, ProposalTooLongForTheBufferWritesNothing) {
  std::string folder = MakeFolderOfLength(base, kPathSize - 1 - 10);
  std::string source = base + std::string(40, 'n') + ".zbm";  // 40 + 4 > the 10 left
  WriteFileBytes(source, SmallZbm());
  ASSERT_EQ(LoadZbm(nullptr, &CurrentImage, source.c_str(), 1), 1);
  CopyText(SavePath, sizeof SavePath, (folder + "x.bmp").c_str());

  QuickSaveImage(nullptr, &CurrentImage);
  EXPECT_EQ(FilesUnder(base), std::vector<std::string>{source});
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
}

// The writer's messages carry a whole full-length path.
TEST_F(LongPath, WriterMessageCarriesTheWholePath) {
  std::string source = base + "w.zbm";
  WriteFileBytes(source, SmallZbm());
  ASSERT_EQ(LoadZbm(nullptr, &CurrentImage, source.c_str(), 1), 1);
  std::string folder = MakeFolderOfLength(base, kPathSize - 1 - 5 - 8);
  std::string path = folder + "missing/" + "w.BMP";  // a folder that does not exist
  ASSERT_EQ(path.size(), static_cast<size_t>(kPathSize - 1));
  EXPECT_EQ(WriteBmp(nullptr, path.c_str(), &CurrentImage), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open write file [" + path + "]");
}

}  // namespace

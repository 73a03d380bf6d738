// The save commands: where SavePath goes through a run, what the dialog
// is shown, what is written and what the title says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/output_naming.h"
#include "export/save_dialog_portable.h"
#include "export/save_image.h"
#include "image/image_record.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"
#include "support/zbm_files.h"

// The record the save commands are given, as the window procedure gives
// them the image on show.
ImageRecord Shown;

namespace fs = std::filesystem;

namespace {

// Only the identity of this handle matters: FailedWriteLeavesTheTitleAsItWas checks that the error
// box is owned by exactly this value.
HWND const kWindow = reinterpret_cast<HWND>(0x4242);

// Shown, SavePath, OpenPath, TitleText and PortableSaveDialog are globals that outlive a test, so
// the fixture resets them before each one. An empty SavePath is the state of a run in which
// nothing has been saved yet.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The surface has to be released before the memset, which would wipe the record's hold on it.
    // An image can still be loaded here, because one test calls SetUp again in a loop.
    ReleaseSurface(nullptr, &Shown);
    memset(&Shown, 0, sizeof Shown);
    SavePath[0] = OpenPath[0] = TitleText[0] = '\0';
    memset(&PortableSaveDialog, 0, sizeof PortableSaveDialog);
    ClearCaptured();
    root = MakeScratchFolder("save");
    fs::create_directories(root + "zbm");
    fs::create_directories(root + "out");
  }
  void TearDown() override { ReleaseSurface(nullptr, &Shown); }

  // A ZBM file of a small 24-bit picture, opened as the viewer opens it.
  std::string Open(const std::string& name, uint8_t seed = 1) {
    // A row of 3 pixels takes 9 bytes and is padded to 12, so 2 rows need the 24 bytes assigned
    // below.
    BmpSpec bmpSpec = PlainBmpSpec(3, 2, 24);
    bmpSpec.pixels.assign(24, seed);
    bmp = MakeBmp(bmpSpec);
    std::string path = WriteZbmFile(root + "zbm/" + name, bmp);
    // The test fills OpenPath itself, apart from the load. The save commands take the proposed
    // folder from OpenPath but the base name from the loaded image, so a test can change one
    // without the other.
    CopyText(OpenPath, sizeof OpenPath, path.c_str());
    EXPECT_EQ(LoadZbm(kWindow, &Shown, path.c_str(), 1), 1);
    return path;
  }

  // An empty typed path accepts the proposal as shown. The answer stays in force for later dialogs
  // until the next Answer or SetUp.
  void Answer(const std::string& typed, bool cancel = false) {
    PortableSaveDialog.cancel = cancel ? 1 : 0;
    CopyText(PortableSaveDialog.typedPath, sizeof PortableSaveDialog.typedPath, typed.c_str());
  }

  std::string root;
  // The bitmap packed by the latest Open; tests compare its size with that of the saved file.
  std::vector<uint8_t> bmp;
};

// With SavePath empty, the folder is seeded from OpenPath, and the image's base name with .BMP is
// put behind it.
TEST_F(SaveTest, FirstSaveProposesTheOpenedFilesFolderAndBaseName) {
  std::string source = Open("cat.ZBM");
  SaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, 1);
  EXPECT_EQ(std::string(PortableSaveDialog.shownPath), root + "zbm/cat.BMP");
  EXPECT_EQ(std::string(SavePath), root + "zbm/cat.BMP");
  ASSERT_TRUE(fs::exists(root + "zbm/cat.BMP"));
  EXPECT_EQ(ReadFileBytes(root + "zbm/cat.BMP").size(), bmp.size());
  ASSERT_EQ(CapturedTitles.size(), 1u);
  EXPECT_EQ(CapturedTitles[0], source + " is saved.") << "names the source, not the file written";
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(SaveTest, LaterSavesKeepTheFolderButNotTheTypedName) {
  Open("cat.ZBM");
  Answer(root + "out/mine.BMP");
  SaveImage(kWindow, &Shown);
  EXPECT_TRUE(fs::exists(root + "out/mine.BMP"));
  EXPECT_EQ(std::string(SavePath), root + "out/mine.BMP");

  std::string dog = Open("dog.ZBM", 2);
  // Without this, the typed out/mine.BMP would still be the dialog's answer and the dog would be
  // written over it.
  Answer("");
  SaveImage(kWindow, &Shown);
  EXPECT_EQ(std::string(PortableSaveDialog.shownPath), root + "out/dog.BMP");
  EXPECT_TRUE(fs::exists(root + "out/dog.BMP"));

  // A quick save writes there at once.
  std::string bird = Open("bird.ZBM", 3);
  int shown = PortableSaveDialog.shownCount;
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, shown) << "no dialog";
  EXPECT_EQ(ReadFileBytes(root + "out/bird.BMP").size(), bmp.size());
  EXPECT_EQ(std::string(SavePath), root + "out/bird.BMP");
  // Titles have been collected since SetUp: one each for mine.BMP, dog.BMP and bird.BMP.
  ASSERT_EQ(CapturedTitles.size(), 3u);
  EXPECT_EQ(CapturedTitles.back(), bird + " is saved.");
}

TEST_F(SaveTest, FirstQuickSaveOfARunGoesThroughTheDialog) {
  Open("cat.ZBM");
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, 1);
  EXPECT_TRUE(fs::exists(root + "zbm/cat.BMP"));
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, 1) << "the second one does not";
  EXPECT_EQ(CapturedTitles.size(), 2u);
}

// The proposal goes into SavePath before the dialog is answered, and cancelling does not take it
// back. The typed path is dropped.
TEST_F(SaveTest, CancelledDialogKeepsTheProposalForTheNextQuickSave) {
  std::string source = Open("cat.ZBM");
  Answer(root + "out/never.BMP", true);
  SaveImage(kWindow, &Shown);
  EXPECT_FALSE(fs::exists(root + "out/never.BMP"));
  EXPECT_FALSE(fs::exists(root + "zbm/cat.BMP"));
  EXPECT_TRUE(CapturedTitles.empty()) << "title unchanged";
  EXPECT_EQ(std::string(SavePath), root + "zbm/cat.BMP");

  // The dialog is still set to cancel, so the file can appear only if this save bypasses it.
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, 1);
  EXPECT_TRUE(fs::exists(root + "zbm/cat.BMP"));
  ASSERT_EQ(CapturedTitles.size(), 1u);
  EXPECT_EQ(CapturedTitles[0], source + " is saved.");
}

TEST_F(SaveTest, QuickSaveReplacesAnExistingFileWithoutAsking) {
  Open("cat.ZBM");
  SaveImage(kWindow, &Shown);
  // Ten bytes differ from the size of the real bitmap, so the size check below shows that the file
  // was replaced.
  WriteFileBytes(root + "zbm/cat.BMP", std::vector<uint8_t>(10, 0));
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(ReadFileBytes(root + "zbm/cat.BMP").size(), bmp.size());
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(SaveTest, NoImageDoesNothing) {
  // OpenPath is filled so that the missing image is the one reason to do nothing. SavePath staying
  // empty shows that no seeding took place either.
  CopyText(OpenPath, sizeof OpenPath, (root + "zbm/cat.ZBM").c_str());
  SaveImage(kWindow, &Shown);
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, 0);
  EXPECT_EQ(SavePath[0], '\0');
  EXPECT_TRUE(CapturedTitles.empty());
  EXPECT_TRUE(CapturedBoxes.empty());
}

TEST_F(SaveTest, WithNothingOpenedTheProgramFolderIsProposed) {
  Open("cat.ZBM");
  OpenPath[0] = '\0';  // as if the image had come without an open or a drop
  // Cancelled, so that the test writes nothing into the program's own folder.
  Answer("", true);
  SaveImage(kWindow, &Shown);
  char folder[kPathSize];
  GetProgramFolder(folder);
  ASSERT_NE(folder[0], '\0');
  EXPECT_EQ(std::string(PortableSaveDialog.shownPath), std::string(folder) + "cat.BMP");

  // The seed itself, apart: the placeholder name behind the folder.
  SavePath[0] = '\0';
  SeedSavePath();
  EXPECT_EQ(std::string(SavePath), std::string(folder) + "dummy.bmp");
}

// A folder so deep that no image name fits behind it in the path buffer,
// though a short name such as the seed's does.
std::string DeepFolder(const std::string& root) {
  // Each step adds 12 bytes, so a root shorter than 1000 bytes gives a path of 1000 to 1011. The
  // folder exists only as text; nothing creates it on disk.
  std::string folder = root;
  while (folder.size() < 1000) folder += "deep-folder/";
  return folder;
}

// Behind a deep folder of at least 1000 bytes, this name and .BMP give at least 1043.
const char kLongBaseName[] = "a-base-name-long-enough-to-pass-the-end";  // 39 bytes

// Every entry under folder, as paths relative to it.
std::vector<std::string> EverythingUnder(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) found.push_back(fs::relative(e.path(), folder).string());
  // Directory iteration has no fixed order; sorting lets two listings be compared directly.
  std::sort(found.begin(), found.end());
  return found;
}

struct RefusedProposalCase {
  const char* name;
  bool firstSave;  // SavePath empty, to be seeded from OpenPath; otherwise it holds a path there
  void (*command)(HWND, ImageRecord*);
};

TEST_F(SaveTest, RefusedProposalLeavesSavePathAsItWasAndAsksWhereTo) {
  const RefusedProposalCase cases[] = {
      {"first save, S", true, SaveImage},
      {"first save, E", true, QuickSaveImage},
      {"later save, S", false, SaveImage},
      {"later quick save, E", false, QuickSaveImage},
  };
  for (const RefusedProposalCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // each case from a fresh start
    Open(std::string(kLongBaseName) + ".ZBM");
    const std::string deep = DeepFolder(root);
    const std::string proposal = deep + kLongBaseName + ".BMP";
    // Guards the premise of the test. A length equal to kPathSize is already too long, since the
    // terminator needs a byte as well.
    ASSERT_GE(proposal.size(), static_cast<size_t>(kPathSize));
    // The last name dropped lies in the deep folder; the image shown came
    // from elsewhere.
    CopyText(OpenPath, sizeof OpenPath, (deep + "x.ZBM").c_str());
    if (!c.firstSave) CopyText(SavePath, sizeof SavePath, (deep + "x.bmp").c_str());
    const std::string before = SavePath;
    // Taken after Open, so the ZBM file is part of the listing and any later difference comes from
    // the commands.
    const std::vector<std::string> files = EverythingUnder(root);
    Answer("", true);

    c.command(kWindow, &Shown);
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
    EXPECT_EQ(CapturedBoxes[0].text, "Error : output path too long [" + proposal + "]");
    EXPECT_EQ(PortableSaveDialog.shownCount, 1) << "the dialog lets the user choose another place";
    EXPECT_EQ(std::string(PortableSaveDialog.shownPath), "") << "with no proposal";
    EXPECT_EQ(std::string(SavePath), before) << "cancelled: as it was before the command";

    // The next quick save does not write anywhere the user was not shown.
    QuickSaveImage(kWindow, &Shown);
    EXPECT_EQ(PortableSaveDialog.shownCount, 2);
    EXPECT_EQ(CapturedBoxes.size(), 2u);
    EXPECT_EQ(std::string(SavePath), before);
    EXPECT_EQ(EverythingUnder(root), files) << "nothing written";
    EXPECT_TRUE(CapturedTitles.empty());
  }
}

TEST_F(SaveTest, AfterARefusedProposalThePlaceChosenServesTheNextQuickSave) {
  const std::string source = Open(std::string(kLongBaseName) + ".ZBM");
  CopyText(OpenPath, sizeof OpenPath, (DeepFolder(root) + "x.ZBM").c_str());
  Answer(root + "out/chosen.BMP");
  SaveImage(kWindow, &Shown);
  EXPECT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(ReadFileBytes(root + "out/chosen.BMP").size(), bmp.size());
  EXPECT_EQ(std::string(SavePath), root + "out/chosen.BMP");
  ASSERT_EQ(CapturedTitles.size(), 1u);
  EXPECT_EQ(CapturedTitles[0], source + " is saved.");

  // Open points OpenPath back at zbm/, but SavePath is no longer empty, so its folder out/ is the
  // one used.
  Open("cat.ZBM", 2);
  QuickSaveImage(kWindow, &Shown);
  EXPECT_EQ(PortableSaveDialog.shownCount, 1) << "no dialog: the folder is known now";
  EXPECT_EQ(ReadFileBytes(root + "out/cat.BMP").size(), bmp.size());
  EXPECT_EQ(CapturedBoxes.size(), 1u);
}

TEST_F(SaveTest, FailedWriteLeavesTheTitleAsItWas) {
  Open("cat.ZBM");
  // SetUp creates only zbm and out under root, so opening a file in this folder fails.
  std::string missing = root + "nowhere/x.BMP";
  Answer(missing);
  SaveImage(kWindow, &Shown);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open write file [" + missing + "]");
  EXPECT_EQ(CapturedBoxes[0].owner, kWindow);
  EXPECT_TRUE(CapturedTitles.empty());
  // The typed path is kept even though the write failed, unlike after a cancelled dialog.
  EXPECT_EQ(std::string(SavePath), missing);
}

}  // namespace

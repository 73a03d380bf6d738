// Saving under Win32 (run under Wine with the Japanese locale): the real
// save dialog, answered by a hook as a user would; the ANSI code page's
// double-byte characters in paths; the file put in place by ReplaceFileA
// or MoveFileExA.
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/bmp_writer.h"
#include "export/file_replace.h"
#include "export/output_naming.h"
#include "export/save_dialog_win32.h"
#include "export/save_image.h"
#include "image/image_record.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"
#include "support/zbm_files.h"
#include "support/win32_box_watch.h"

// The record the save commands are given, as the window procedure gives
// them the image on show.
ImageRecord Shown;

namespace {

// The hook recognises the save dialog by comparing this title byte for byte. If the program's own
// title changes and this one does not, the dialog goes unanswered and the test hangs in its modal
// loop.
const char kDialogTitle[] = "ファイルにセーブ";  // CP932 in this build
const std::string kHyou = "\x95\x5C";           // 表: its second byte is a backslash

// A folder counts as existing too, since only a failed attribute lookup means absence.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// --- The dialog, answered by a thread CBT hook ------------------------------

enum class Answer { Accept, Type, Cancel };

// State shared by a test, the hook and the timer callback, all on one thread. Expect sets the
// answer, WatchActivation notes a window, and ActOnDialog answers it from inside the modal loop.
// The test reads the counts and texts once the save command has returned.
struct DialogWatch {
  Answer answer = Answer::Accept;
  std::string typed;       // for Answer::Type
  int dialogs = 0;         // save dialogs seen
  int prompts = 0;         // overwrite questions seen (each answered Yes)
  std::string bmpSpec;        // the name proposed in the dialog
  std::string folder;      // the folder it opened in
  // Windows already given a timer. A dialog can be activated more than once, and without this list
  // it would be counted and answered again.
  std::vector<HWND> handled;
  // Carries the window from the hook to the timer callback, because a thread timer has no window
  // of its own to pass.
  HWND pending = nullptr;
  HHOOK hook = nullptr;
};

DialogWatch watch;

bool Handled(HWND w) {
  for (HWND h : watch.handled)
    if (h == w) return true;
  return false;
}

// Runs from the message loop of the dialog itself, 150 ms after its activation, when its controls
// can be read and pressed. Tells the overwrite question from the save dialog by its Yes button.
void CALLBACK ActOnDialog(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer set by SetTimer repeats, so it is stopped first. Its id was chosen by the system, as
  // no window was given.
  KillTimer(nullptr, id);
  HWND dialog = watch.pending;
  watch.pending = nullptr;
  // The window may have been closed during the delay.
  if (dialog == nullptr || !IsWindow(dialog)) return;
  if (GetDlgItem(dialog, IDYES) != nullptr) {  // "replace the existing file?"
    watch.prompts++;
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
    return;
  }
  watch.dialogs++;
  char text[kPathSize] = "";
  // A result of zero or less means the dialog gave no name, and the name field is then read
  // directly. With no proposal both ways leave the text empty.
  if (SendMessageA(dialog, CDM_GETSPEC, sizeof text, reinterpret_cast<LPARAM>(text)) <= 0)
    GetDlgItemTextA(dialog, edt1, text, sizeof text);
  watch.bmpSpec = text;
  // Cleared so that a failed folder query yields an empty string and not the file name read above.
  text[0] = '\0';
  SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof text, reinterpret_cast<LPARAM>(text));
  watch.folder = text;
  if (watch.answer == Answer::Cancel) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  if (watch.answer == Answer::Type) {
    // Depending on its style, the dialog's name field is the edit control edt1 or the combo box
    // cmb13, so the text goes to both.
    SendMessageA(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(watch.typed.c_str()));
    SendMessageA(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(watch.typed.c_str()));
  }
  // Posted, not sent: OK may open the overwrite question in a nested modal loop, and a sent
  // message would keep this callback waiting until that question was answered.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// The hook is called before the activation takes place, too early to work the controls, so it only
// notes the window and starts a timer.
LRESULT CALLBACK WatchActivation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND w = reinterpret_cast<HWND>(wParam);
    char title[256] = "";
    GetWindowTextA(w, title, sizeof title);
    // A question box may carry the same title as the dialog that opened it; its Yes button keeps
    // it from being taken for a save dialog.
    bool saveDialog = strcmp(title, kDialogTitle) == 0 && GetDlgItem(w, IDYES) == nullptr;
    bool prompt = GetDlgItem(w, IDYES) != nullptr;
    // Windows that are neither, such as the test window or a box with just an OK button, are left
    // alone.
    if ((saveDialog || prompt) && !Handled(w)) {
      watch.handled.push_back(w);
      watch.pending = w;
      SetTimer(nullptr, 0, 150, ActOnDialog);
    }
  }
  // The next hook's result is passed on, because a nonzero value returned here would block the
  // activation.
  return CallNextHookEx(watch.hook, code, wParam, lParam);
}

// Call before the save command, on the same thread, since the hook sees that thread's windows
// only. Each call starts the counts again from zero; commands run without a new call add to the
// same counts.
void Expect(Answer answer, const std::string& typed = "") {
  // Must come before the reset below, which overwrites the hook handle. When no hook is set the
  // call merely fails.
  UnhookWindowsHookEx(watch.hook);
  watch = DialogWatch();
  watch.answer = answer;
  watch.typed = typed;
  watch.hook = SetWindowsHookExA(WH_CBT, WatchActivation, nullptr, GetCurrentThreadId());
}

// Gives each test an empty record, empty path globals, a scratch folder and a real window. Shown,
// SavePath and OpenPath are globals that outlive a test, so SetUp resets all three.
class Win32SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Released before the wipe, which would otherwise lose what the record refers to. The window
    // member is still null here.
    ReleaseSurface(window, &Shown);
    memset(&Shown, 0, sizeof Shown);
    // An empty SavePath is what makes the first quick save open the dialog.
    SavePath[0] = OpenPath[0] = '\0';
    root = MakeScratchFolder("save-w32");
    // The title "before" is a marker: a test that still finds it knows the command did not report
    // a save.
    window = CreateWindowA("STATIC", "before", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
  }
  void TearDown() override {
    // Removed here so that the windows of later tests are not answered with this test's settings.
    UnhookWindowsHookEx(watch.hook);
    watch.hook = nullptr;
    ReleaseSurface(window, &Shown);
    memset(&Shown, 0, sizeof Shown);
    // The window goes last, because ReleaseSurface is still handed it.
    DestroyWindow(window);
  }

  std::string Title() {
    // The extra 64 bytes leave room for the text that follows a full-length path in the title.
    char text[kPathSize + 64] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
  }

  // A ZBM file in folder, opened as the viewer opens a dropped file.
  std::string Open(const std::string& folder, const std::string& name) {
    // Kept in the fixture so that tests can compare the size of the saved file with the picture it
    // came from.
    bmp = MakeBmp(PlainBmpSpec(4, 3, 24));
    std::string path = WriteZbmFile(folder + name, bmp);
    CopyText(OpenPath, sizeof OpenPath, path.c_str());
    EXPECT_EQ(LoadZbm(window, &Shown, path.c_str(), 1), 1);
    return path;
  }

  HWND window = nullptr;
  std::string root;
  std::vector<uint8_t> bmp;
};

// Lets two folder names be compared whether or not they end in a separator. The empty check is
// needed because back() on an empty string is undefined.
std::string WithoutSeparator(std::string folder) {
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

TEST(SaveDialogRecord, FieldsAsTheDialogIsGivenThem) {
  char path[kPathSize] = "C:\\zbm\\cat.BMP";
  OPENFILENAMEA r;
  // Filled with a nonzero pattern so that a field FillSaveDialogRecord leaves unset fails its
  // check instead of passing as zero.
  memset(&r, 0xCC, sizeof r);
  // Just a value to compare; no window is opened in this test.
  HWND owner = reinterpret_cast<HWND>(0x1234);
  FillSaveDialogRecord(&r, owner, path);
  // With 4-byte pointers this is the size up to and including lpTemplateName: 19 groups of 4
  // bytes, the two 16-bit offsets sharing one. The later members of the structure are outside it.
  EXPECT_EQ(r.lStructSize, 76u);
  EXPECT_EQ(r.hwndOwner, owner);
  EXPECT_EQ(r.hInstance, nullptr);
  // The literal is split before the C because a hex escape takes every hex digit after it, so
  // \x83C would be read as one number. sizeof counts the literal's implicit NUL, so the comparison
  // covers the double NUL that ends the list.
  const char filter[] = "BMP file\0*.BMP\0\x82\xB7\x82\xD7\x82\xC4\x82\xCC\x83t\x83@\x83" "C\x83\x8B\0*.*\0";
  ASSERT_NE(r.lpstrFilter, nullptr);
  EXPECT_EQ(memcmp(r.lpstrFilter, filter, sizeof filter), 0) << "すべてのファイル in CP932, and a closing NUL";
  EXPECT_EQ(r.lpstrCustomFilter, nullptr);
  EXPECT_EQ(r.nMaxCustFilter, 0u);
  EXPECT_EQ(r.nFilterIndex, 0u);
  // Compares pointers, not text: the dialog reads the proposal from the caller's buffer and writes
  // the choice back into it.
  EXPECT_EQ(r.lpstrFile, path);
  EXPECT_EQ(r.nMaxFile, 1040u);
  EXPECT_EQ(r.lpstrFileTitle, nullptr);
  EXPECT_EQ(r.nMaxFileTitle, 0u);
  // With no initial folder given, the dialog opens in the folder of the path in lpstrFile.
  EXPECT_EQ(r.lpstrInitialDir, nullptr);
  EXPECT_STREQ(r.lpstrTitle, "\x83t\x83@\x83" "C\x83\x8B\x82\xC9\x83Z\x81[\x83u");
  // 2 + 4 + 2048, the three flags named in the next check.
  EXPECT_EQ(r.Flags, 2054u);
  EXPECT_EQ(r.Flags, static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST));
  EXPECT_EQ(r.nFileOffset, 0);
  EXPECT_EQ(r.nFileExtension, 0);
  EXPECT_STREQ(r.lpstrDefExt, "BMP");
  EXPECT_EQ(r.lCustData, 0);
  EXPECT_EQ(r.lpfnHook, nullptr);
  EXPECT_EQ(r.lpTemplateName, nullptr);
}

TEST_F(Win32SaveTest, SaveProposesTheSourceNameAndTheTitleSaysSo) {
  std::string source = Open(root, "cat.ZBM");
  Expect(Answer::Accept);
  SaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 1);
  // The dialog splits the proposed path: the name field holds the name alone, and the folder is
  // checked separately.
  EXPECT_EQ(watch.bmpSpec, "cat.BMP");
  EXPECT_EQ(_stricmp(WithoutSeparator(watch.folder).c_str(), WithoutSeparator(root).c_str()), 0)
      << watch.folder << " / " << root;
  EXPECT_EQ(std::string(SavePath), root + "cat.BMP");
  EXPECT_EQ(ReadFileBytes(root + "cat.BMP").size(), bmp.size());
  EXPECT_EQ(Title(), source + " is saved.");

  // Saving again proposes the same file: the dialog asks before replacing it.
  Expect(Answer::Accept);
  // The question comes up while the dialog handles OK. ActOnDialog counts it as a prompt, so
  // dialogs stays at 1.
  SaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 1);
  EXPECT_EQ(watch.prompts, 1);
}

TEST_F(Win32SaveTest, FirstQuickSaveShowsTheDialogAndLaterOnesDoNot) {
  std::string source = Open(root, "dog.ZBM");
  Expect(Answer::Type, "typed");  // no extension: the dialog adds .BMP
  QuickSaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 1);
  EXPECT_TRUE(FileExists(root + "typed.BMP"));
  EXPECT_EQ(Title(), source + " is saved.");

  // Put back so that the title check after the second save cannot pass on the text left by the
  // first.
  SetWindowTextA(window, "before");
  Expect(Answer::Accept);
  // The folder now comes from SavePath and the name from the loaded image, giving dog.BMP beside
  // typed.BMP.
  QuickSaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 0) << "no dialog once SavePath holds a path";
  EXPECT_TRUE(FileExists(root + "dog.BMP")) << "the automatic name, not the typed one";
  EXPECT_EQ(Title(), source + " is saved.");

  // A quick save replaces the file without asking.
  WriteFileBytes(root + "dog.BMP", {1, 2, 3});
  QuickSaveImage(window, &Shown);
  // Expect was not called again, so these counts cover both quick saves since the dialog one.
  EXPECT_EQ(watch.dialogs + watch.prompts, 0);
  EXPECT_EQ(ReadFileBytes(root + "dog.BMP").size(), bmp.size());
}

TEST_F(Win32SaveTest, CancelWritesNothingAndKeepsTheProposal) {
  Open(root, "cat.ZBM");
  Expect(Answer::Cancel);
  SaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 1);
  EXPECT_FALSE(FileExists(root + "cat.BMP"));
  EXPECT_EQ(Title(), "before");
  // The proposal stays in SavePath after a cancel, which is why the quick save below goes ahead
  // without asking.
  EXPECT_EQ(std::string(SavePath), root + "cat.BMP");
  QuickSaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 1) << "the quick save after a cancel shows no dialog";
  EXPECT_TRUE(FileExists(root + "cat.BMP"));
}

TEST_F(Win32SaveTest, FolderWithABackslashSecondByteStaysWhole) {
  // The folder's name ends in the bytes 95 5C 5C: the first 5C belongs to the character and the
  // second is the separator. A byte-wise scan would see two separators.
  std::string folder = root + kHyou + "\\";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string source = Open(folder, "cat.ZBM");
  Expect(Answer::Accept);
  SaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 1);
  EXPECT_EQ(watch.bmpSpec, "cat.BMP");
  EXPECT_EQ(std::string(SavePath), folder + "cat.BMP");
  EXPECT_EQ(ReadFileBytes(folder + "cat.BMP").size(), bmp.size());
  EXPECT_EQ(Title(), source + " is saved.");
}

TEST_F(Win32SaveTest, FailedWriteShowsTheBoxAndKeepsTheTitle) {
  Open(root, "cat.ZBM");
  // The proposal is made from SavePath's folder, which is gone by now.
  CopyText(SavePath, sizeof SavePath, (root + "gone\\x.BMP").c_str());
  BeginBoxWatch();
  // SavePath is not empty, so no dialog opens and Expect is not needed. The target is SavePath's
  // folder with the image's name: gone\cat.BMP, not x.BMP.
  QuickSaveImage(window, &Shown);
  std::vector<WatchedBox> boxes = EndBoxWatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Q4V Load");
  EXPECT_EQ(boxes[0].text, "File Not Found : at open write file [" + root + "gone\\cat.BMP]");
  EXPECT_TRUE(boxes[0].errorIcon);
  EXPECT_EQ(boxes[0].owner, window);
  EXPECT_EQ(Title(), "before");
}

TEST_F(Win32SaveTest, RefusedProposalOpensTheDialogEmptyAndKeepsSavePath) {
  const std::string base = "a-base-name-long-enough-to-pass-the-end";
  std::string source = Open(root, base + ".ZBM");
  // The last name dropped lies in a folder too deep for the image's name.
  std::string deep = root;
  while (deep.size() < 1000) deep += "deep-folder\\";
  // Each added folder is 12 bytes, so deep ends at 1000 to 1011 bytes. The name and extension add
  // 43, giving at least 1043, over the limit, while deep with x.ZBM is at most 1016 and still fits
  // OpenPath.
  const std::string proposal = deep + base + ".BMP";
  ASSERT_GE(proposal.size(), static_cast<size_t>(kPathSize));

  // Cancelled: SavePath stays empty, so the next quick save asks again.
  for (void (*command)(HWND, ImageRecord*) : {SaveImage, QuickSaveImage}) {
    // With SavePath empty the proposal takes its folder from OpenPath, while the name still comes
    // from the image loaded above. The folder need not exist, since only the text's length
    // matters.
    CopyText(OpenPath, sizeof OpenPath, (deep + "x.ZBM").c_str());
    SavePath[0] = '\0';
    Expect(Answer::Cancel);
    // Both watches are needed: the error box comes from the refused proposal, and the dialog
    // follows it.
    BeginBoxWatch();
    command(window, &Shown);
    std::vector<WatchedBox> boxes = EndBoxWatch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Q4V Load");
    EXPECT_EQ(boxes[0].text, "Error : output path too long [" + proposal + "]");
    EXPECT_EQ(watch.dialogs, 1) << "the dialog still opens";
    EXPECT_EQ(watch.bmpSpec, "") << "with no name proposed";
    EXPECT_EQ(SavePath[0], '\0');
    EXPECT_EQ(Title(), "before");
  }

  // A place typed in the dialog is written and serves the next quick save.
  Expect(Answer::Type, root + "chosen.BMP");
  BeginBoxWatch();
  SaveImage(window, &Shown);
  // OpenPath still lies in the deep folder, so the proposal is refused once more before the dialog
  // takes the typed path.
  EXPECT_EQ(EndBoxWatch().size(), 1u);
  EXPECT_EQ(watch.dialogs, 1);
  EXPECT_EQ(std::string(SavePath), root + "chosen.BMP");
  EXPECT_EQ(ReadFileBytes(root + "chosen.BMP").size(), bmp.size());
  EXPECT_EQ(Title(), source + " is saved.");
  Open(root, "cat.ZBM");
  Expect(Answer::Accept);
  QuickSaveImage(window, &Shown);
  EXPECT_EQ(watch.dialogs, 0);
  EXPECT_TRUE(FileExists(root + "cat.BMP"));
}

// --- Naming and writing with the ANSI code page -----------------------------

TEST(Win32Naming, SplitPathKeepsTheDoubleByteCharacterWhole) {
  char drive[kPathPieceSize], folder[kPathPieceSize], name[kPathPieceSize], extension[kPathPieceSize];
  std::string path = "C:\\" + kHyou + "\\cat.ZBM";
  SplitPath(path.c_str(), drive, folder, name, extension);
  EXPECT_STREQ(drive, "C:");
  EXPECT_EQ(std::string(folder), "\\" + kHyou + "\\");
  EXPECT_STREQ(name, "cat");
  EXPECT_STREQ(extension, ".ZBM");
  // The path's last byte is the character's 5C. A byte-wise search for the last backslash would
  // stop there and return an empty name.
  path = "C:\\in\\" + kHyou;
  SplitPath(path.c_str(), drive, folder, name, extension);
  EXPECT_STREQ(folder, "\\in\\");
  EXPECT_EQ(std::string(name), kHyou);

  char out[kPathSize];
  // The buffer is both input and output: MakeOutputPath keeps the drive and folder already in it,
  // and takes the name from the source path and the extension from its argument.
  CopyText(out, sizeof out, ("D:\\" + kHyou + "\\old.bmp").c_str());
  MakeOutputPath(out, ("C:\\" + kHyou + "\\cat.ZBM").c_str(), ".BMP", 1, 1);
  EXPECT_EQ(std::string(out), "D:\\" + kHyou + "\\cat.BMP");
}

TEST(Win32Naming, SystemRuleIsTheAnsiCodePagesLeadBytes) {
  const CodePageRule& rule = SystemCodePageRule();
  for (int b = 0; b < 256; b++)
    ASSERT_EQ(rule.length[b], Cp932Rule().length[b]) << "byte " << b << ": the locale is Japanese";
}

TEST(Win32Naming, ProgramFolderIsThisProgramsFolder) {
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, sizeof module);
  std::string m = module;
  char folder[kPathSize];
  GetProgramFolder(folder);
  // The expected folder keeps its closing backslash, so a file name can be appended directly.
  EXPECT_EQ(std::string(folder), m.substr(0, m.rfind('\\') + 1));
  EXPECT_EQ(folder[1], ':');
}

TEST(Win32Writer, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  std::string root = MakeScratchFolder("writer-w32");
  std::string path = root + "a.BMP";
  // A path of double-byte characters longer than MAX_PATH in bytes (about
  // 330), not in characters (about 190): a folder of 80, a name of 60.
  // (Longer names would pass the host's 255 bytes in UTF-8 under Wine.)
  std::string folderName, longName;
  for (int i = 0; i < 80; i++) folderName += kHyou;
  for (int i = 0; i < 60; i++) longName += kHyou;
  const std::string longFolder = root + folderName + "\\";
  ASSERT_TRUE(CreateDirectoryA(longFolder.c_str(), nullptr));
  // The folder name takes 160 bytes, the separator 1 and the file name 124: 285 bytes even before
  // the root, against a MAX_PATH of 260.
  const std::string longPath = longFolder + longName + ".BMP";
  ASSERT_GT(longPath.size(), static_cast<size_t>(MAX_PATH));
  // Far longer than the new file's 78 bytes, so any old bytes left behind would show in the size.
  WriteFileBytes(path, std::vector<uint8_t>(9000, 0xEE));
  BmpSpec bmpSpec = Bmp565Spec(3, 2);
  // Each row is three 16-bit pixels, low byte first, padded from 6 to 8 bytes. The bottom row
  // comes first.
  bmpSpec.pixels = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> image = MakeBmp(bmpSpec);
  std::unique_ptr<ImageRecord> record(new ImageRecord());
  ASSERT_EQ(ZBmake2(nullptr, record.get(), image.data(), image.size(), 0), 1);
  ASSERT_EQ(WriteBmp(nullptr, path.c_str(), record.get()), 1);
  ASSERT_EQ(WriteBmp(nullptr, longPath.c_str(), record.get()), 1);
  std::vector<uint8_t> f = ReadFileBytes(path);
  EXPECT_EQ(ReadFileBytes(longPath), f);
  // The output is 24-bit: 9 bytes a row padded to 12, two rows, after 54 bytes of headers.
  ASSERT_EQ(f.size(), 54u + 24);
  // The bottom row: 0xFFFF, 0xF800, 0x07E0 as F8 FC F8, 00 00 F8, 00 FC 00.
  const uint8_t bottom[12] = {0xF8, 0xFC, 0xF8, 0x00, 0x00, 0xF8, 0x00, 0xFC, 0x00, 0, 0, 0};
  EXPECT_EQ(memcmp(&f[54], bottom, 12), 0);
  // Listed by the wide call: the ANSI one cannot give a 304-byte name.
  WIN32_FIND_DATAW found;
  std::wstring pattern(root.begin(), root.end());  // the scratch folder's path is ASCII
  HANDLE search = FindFirstFileW((pattern + L"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  // U+8868 is the wide form of the bytes 95 5C. Two exact entries also show that no temporary file
  // stayed behind.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.BMP", std::wstring(80, L'\u8868')}));
  std::wstring inner = pattern + std::wstring(80, L'\u8868') + L"\\*";
  search = FindFirstFileW(inner.c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  names.clear();
  do {
    if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(names, (std::vector<std::wstring>{std::wstring(60, L'\u8868') + L".BMP"}));
  ReleaseSurface(nullptr, record.get());
}

// --- Putting the finished file in place ------------------------------------

// The names in folder (an ASCII path), sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  // A failed search gives an empty list, which then fails the caller's comparison.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, "..")) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // The order of a folder search is not guaranteed, so the names are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// Wine's ntdll exports this function and the Windows one does not.
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// A small 24-bit picture as the viewer holds it, and the bytes the writer
// makes of it (written once into a folder of their own).
struct Picture {
  std::unique_ptr<ImageRecord> record{new ImageRecord()};
  std::vector<uint8_t> file;
  Picture() {
    BmpSpec bmpSpec = PlainBmpSpec(3, 2, 24);
    // Two rows of 9 bytes padded to 12, with the padding filled as well.
    bmpSpec.pixels.assign(24, 0x5A);
    std::vector<uint8_t> image = MakeBmp(bmpSpec);
    // EXPECT is used because the ASSERT macros return from the function and cannot stand in a
    // constructor.
    EXPECT_EQ(ZBmake2(nullptr, record.get(), image.data(), image.size(), 0), 1);
    std::string reference = MakeScratchFolder("replace-reference") + "a.BMP";
    EXPECT_EQ(WriteBmp(nullptr, reference.c_str(), record.get()), 1);
    file = ReadFileBytes(reference);
  }
  // The destructor body runs before the members are destroyed, so the record still exists when its
  // surface is released.
  ~Picture() { ReleaseSurface(nullptr, record.get()); }
};

TEST(Win32Replace, ReplacedFileKeepsWhatReplaceFileKeepsAndTakesTheNewBytes) {
  const std::string root = MakeScratchFolder("replace-w32");
  Picture picture;
  const DWORD attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN;
  const std::vector<uint8_t> old(5000, 0xEE);
  // The twin shows what the platform's ReplaceFileA keeps of a file.
  const std::string target = root + "old.BMP", twin = root + "twin.BMP", twinNew = root + "twin.new";
  for (const std::string& path : {target, twin}) {
    WriteFileBytes(path, old);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes));
    ASSERT_EQ(GetFileAttributesA(path.c_str()), attributes);
  }
  // ReplaceFileA moves this file onto the twin, so twin.new is absent from the listing at the end.
  WriteFileBytes(twinNew, {1, 2, 3});
  ASSERT_TRUE(ReplaceFileA(twin.c_str(), twinNew.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
  // Measured instead of written down, because what is kept differs between Windows and Wine.
  const DWORD kept = GetFileAttributesA(twin.c_str());

  ASSERT_EQ(WriteBmp(nullptr, target.c_str(), picture.record.get()), 1);
  EXPECT_EQ(ReadFileBytes(target), picture.file);
  EXPECT_EQ(GetFileAttributesA(target.c_str()), kept);
  // Wine 8's ReplaceFileA moves the files by name only: the hidden
  // attribute is not kept there (Windows keeps it).
  if (UnderWine()) {
    EXPECT_EQ(kept, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  }
  EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"old.BMP", "twin.BMP"})) << "no temporary, no backup";
}

TEST(Win32Replace, FolderAtTheTargetIsNeverReplaced) {
  const std::string root = MakeScratchFolder("replace-w32");
  Picture picture;
  const std::string target = root + "taken.BMP";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  // The file inside lets the test see that the folder's contents survive, not just its name.
  WriteFileBytes(target + "\\inside", {7});
  BeginBoxWatch();
  EXPECT_EQ(WriteBmp(nullptr, target.c_str(), picture.record.get()), 0);
  std::vector<WatchedBox> boxes = EndBoxWatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File Not Found : at open write file [" + target + "]");
  EXPECT_EQ(ReadFileBytes(target + "\\inside"), std::vector<uint8_t>{7}) << "the folder and what it holds";
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"taken.BMP"});
}

struct RefusedReplaceCase {
  const char* name;
  bool readOnly;    // the target carries FILE_ATTRIBUTE_READONLY
  bool heldOpen;    // another handle holds the target open, without delete sharing
  int result;       // what WriteBmp returns under Wine
};

TEST(Win32Replace, RefusedReplaceLosesNothingAndLeavesNothingBehind) {
  const RefusedReplaceCase cases[] = {
      // ReplaceFileA refuses it; MoveFileExA, as before, replaces it under
      // Wine (Windows refuses that too).
      {"read-only target", true, false, 1},
      {"target held open", false, true, 0},
  };
  Picture picture;
  for (const RefusedReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = MakeScratchFolder("replace-w32");
    const std::string target = root + "a.BMP";
    const std::vector<uint8_t> old(5000, 0xEE);
    WriteFileBytes(target, old);
    if (c.readOnly) {
      ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldOpen) {
      // Sharing only reads makes an attempt to delete or rename over the target fail while this
      // handle is open.
      held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    BeginBoxWatch();
    const int result = WriteBmp(nullptr, target.c_str(), picture.record.get());
    std::vector<WatchedBox> boxes = EndBoxWatch();
    // Closed before the checks, since a failed ASSERT below would leave the function with the
    // handle still open.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(result, c.result);
    if (result == 1) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(ReadFileBytes(target), picture.file);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "File Not Found : at open write file [" + target + "]");
      EXPECT_EQ(ReadFileBytes(target), old) << "the old file survives";
    }
    EXPECT_EQ(NamesIn(root), std::vector<std::string>{"a.BMP"}) << "no temporary, no backup";
    // A file still marked read-only could not be deleted when the scratch folder is cleared.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(Win32Replace, TemporaryBeginsWithADotEndsInTmpAndIsUnique) {
  const std::string root = MakeScratchFolder("replace-w32");
  const std::string target = root + "cat.BMP";
  // The temporary's path can be longer than the target's, hence the extra room.
  char first[kPathSize + 64], second[kPathSize + 64];
  FILE* a = OpenTemporaryBeside(target.c_str(), first, sizeof first);
  // Opened for the same target while the first is still open, so the two names must differ.
  FILE* b = OpenTemporaryBeside(target.c_str(), second, sizeof second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  fclose(a);
  fclose(b);
  const std::vector<std::string> names = NamesIn(root);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(std::string(first), std::string(second));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name[0], '.');
    // Guards the subtraction below, and requires something besides the extension.
    ASSERT_GT(name.size(), 4u);
    EXPECT_EQ(_stricmp(name.c_str() + name.size() - 4, ".tmp"), 0);
    EXPECT_TRUE(root + name == first || root + name == second) << "beside the target";
  }
  DeleteFileA(first);
  DeleteFileA(second);
}

}  // namespace

// Files read a piece at a time: the pieces as they stand in the file, and
// each way a read fails worded with the file's name and its cause.
#include "base/file_pieces.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passed through ReadFileInPieces as the untyped context: reads and between go in, pieces and
// changed come out. The tests fill it by position, so the order of the fields matters.
struct Reading {
  std::vector<std::pair<uint64_t, size_t>> reads;  // offset and size of each piece
  std::vector<Bytes> pieces;
  // Keeps its initial value when a piece fails, as ReadPieces returns before the check.
  int changed;  // CheckFileUnchanged's answer after the pieces
  // Called after each piece that was read, the last included; null leaves the file alone.
  void (*between)(FilePieces* file);
};

int ReadPieces(void* context, FilePieces* file) {
  Reading* r = static_cast<Reading*>(context);
  for (const auto& read : r->reads) {
    Bytes piece(read.second);
    if (!ReadFilePiece(file, read.first, piece.data(), piece.size())) return 0;
    r->pieces.push_back(piece);
    if (r->between != nullptr) r->between(file);
  }
  r->changed = CheckFileUnchanged(file);
  return r->changed;
}

// Empties the capture as it reads it, so each call gives only the boxes shown since the one
// before.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (const CapturedBox& b : CapturedBoxes) texts.push_back(b.text);
  ClearCaptured();
  return texts;
}

class FilePiecesTest : public ::testing::Test {
 protected:
  // Declared before path, which is built from it: members are initialised in the order they are
  // declared.
  std::string scratch = MakeScratchFolder("file-pieces");
  std::string path = scratch + "file.bin";
  Bytes bytes = [] {
    Bytes b(10000);
    // i * 7 alone repeats every 256 bytes; i / 256 shifts each block by one (byte 0 is 0, byte 256
    // is 1), so a piece taken 256 bytes off does not match.
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return b;
  }();
  void SetUp() override {
    WriteFileBytes(path, bytes);
    ClearCaptured();
  }
};

TEST_F(FilePiecesTest, PiecesAtAnyOffsetAreTheFilesBytes) {
  // The second piece ends exactly at byte 10000, the file's end, and the later ones go back to
  // lower offsets.
  Reading r = {{{0, 10}, {9990, 10}, {4000, 3000}, {0, 10000}}, {}, 0, nullptr};
  EXPECT_EQ(ReadFileInPieces(nullptr, path.c_str(), UINT64_MAX, ReadPieces, &r), 1);
  ASSERT_EQ(r.pieces.size(), 4u);
  EXPECT_EQ(r.pieces[1], Bytes(bytes.begin() + 9990, bytes.end()));
  EXPECT_EQ(r.pieces[2], Bytes(bytes.begin() + 4000, bytes.begin() + 7000));
  EXPECT_EQ(r.pieces[3], bytes);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(FilePiecesTest, TheFileRefusedAtTheOpenOrTheMeasure) {
  Reading r = {{}, {}, 0, nullptr};
  EXPECT_EQ(ReadFileInPieces(nullptr, (scratch + "missing").c_str(), UINT64_MAX, ReadPieces, &r), 0);
  EXPECT_EQ(ReadFileInPieces(nullptr, scratch.c_str(), UINT64_MAX, ReadPieces, &r), 0);
  // The limit is one byte under the file's 10000.
  EXPECT_EQ(ReadFileInPieces(nullptr, path.c_str(), 9999, ReadPieces, &r), 0);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"File Not Found : at open read file [" + scratch + "missing]",
                                      "File Not Found : at open read file [" + scratch + "]", "File Read Error"}));
}

// Cut short, grown, or with its bytes read from a descriptor that cannot
// read them: the file's name and the cause.
TEST_F(FilePiecesTest, AReadThatFailsSaysWhy) {
  const std::string changed = "File Read Error : at read file [" + path + "] (the file changed while it was read)";
  struct Case {
    const char* name;
    void (*between)(FilePieces* file);
    std::string text;
  } cases[] = {
      {"cut short", [](FilePieces* file) { ASSERT_EQ(truncate(file->path, 5000), 0); }, changed},
      {"grown",
       [](FilePieces* file) {
         // The second piece's bytes, 6000 to 9999, stay in place here, unlike in the cut file.
         const int fd = open(file->path, O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       changed},
      {"unreadable",
       [](FilePieces* file) {
         // The descriptor now stands for a folder, which pread refuses.
         const std::string folder = std::string(file->path).substr(0, std::string(file->path).rfind('/'));
         const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
         // dup2 keeps the descriptor's number, so file->handle stays valid but now refers to the
         // folder.
         ASSERT_EQ(dup2(fd, static_cast<int>(file->handle)), static_cast<int>(file->handle));
         close(fd);
       },
       "File Read Error : at read file [" + path + "] (Is a directory)"},
  };
  for (const Case& c : cases) {
    // The case before may have left the file cut or grown.
    WriteFileBytes(path, bytes);
    // The first piece succeeds and lets between run; the second starts at 6000, past the 5000
    // bytes a cut file keeps.
    Reading r = {{{0, 100}, {6000, 4000}}, {}, 0, c.between};
    EXPECT_EQ(ReadFileInPieces(nullptr, path.c_str(), UINT64_MAX, ReadPieces, &r), 0) << c.name;
    EXPECT_EQ(Texts(), std::vector<std::string>{c.text}) << c.name;
  }
}

}  // namespace

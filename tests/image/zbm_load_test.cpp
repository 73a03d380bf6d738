// LoadZbm through real files, with the plain-memory surface and captured
// message boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"
#include "support/bmp_builder.h"
#include "support/captured_window_services.h"
#include "support/image_record_expect.h"
#include "support/test_files.h"
#include "support/zbm_files.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A made-up handle: the tests pass it along and compare it with the owner of a captured box, so
// its value only has to be recognisable.
HWND const kWindow = reinterpret_cast<HWND>(0x99);

// Relies on ZbmOf placing the stream directly after the header. A file shorter than the header
// would give an invalid range.
Bytes StreamOf(const Bytes& zbm) { return Bytes(zbm.begin() + kZbmHeaderSize, zbm.end()); }
// Takes the file by value, so the caller's bytes stay as they were. Only the declared size is
// patched; the stream still decodes to its old length, which lets the two disagree on purpose.
Bytes WithDecodedSize(Bytes zbm, uint32_t decodedSize) {
  WriteLe32(&zbm[kZbmDecodedSizeAt], decodedSize);
  return zbm;
}

class LoadZbmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeScratchFolder("load-zbm");
    // Zeroed before anything else uses it, because TearDown hands the record to ReleaseSurface
    // even when a test never got an image into it.
    memset(&record, 0, sizeof record);
    ClearCaptured();
  }
  void TearDown() override { ReleaseSurface(kWindow, &record); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = folder + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  // Loads a small 24-bit image first: what a refusal must leave alone.
  std::string LoadPrevious() {
    std::string path = Write("previous.zbm", ZbmOf(previousBmp));
    EXPECT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 1);
    EXPECT_TRUE(CapturedBoxes.empty());
    // Cleared so that a caller which then counts boxes or reads the title sees only what its own
    // load produced.
    ClearCaptured();
    return path;
  }

  std::string folder;
  ImageRecord record;
  Bytes previousBmp = MakeBmp(PlainBmpSpec(3, 2, 24));
};

// Reads the expected values straight from the BMP's own header fields, so it serves every depth.
// Its ASSERT lines leave only this helper, not the test that called it.
void ExpectImage(const ImageRecord& r, const Bytes& bmp, const std::string& name) {
  uint32_t offBits = ReadLe32(&bmp[10]);
  EXPECT_EQ(r.depth, ReadLe16(&bmp[28])) << name;
  EXPECT_EQ(r.width, static_cast<int32_t>(ReadLe32(&bmp[18]))) << name;
  EXPECT_EQ(r.height, static_cast<int32_t>(ReadLe32(&bmp[22]))) << name;
  EXPECT_EQ(r.direction, 1) << name;
  ASSERT_NE(r.pixels, nullptr) << name;
  // The pixel rows must reach exactly to the end of the BMP. This also keeps the memcmp below
  // inside the vector.
  ASSERT_EQ(offBits + r.header.biSizeImage, bmp.size()) << name;
  EXPECT_EQ(memcmp(r.pixels, &bmp[offBits], r.header.biSizeImage), 0) << name;
  int count = r.header.biClrUsed;
  for (int i = 0; i < count; i++) {
    // The colour table follows the info header, whose length is the field at offset 14. With a
    // 40-byte header entry 0 is at 14 + 40 = 54 and entry 3 at 66. Images with biClrUsed 0 skip
    // the loop.
    const uint8_t* entry = &bmp[14 + ReadLe32(&bmp[14]) + 4 * i];
    EXPECT_EQ(r.colors[i].rgbBlue, entry[0]) << name << " entry " << i;
    EXPECT_EQ(r.colors[i].rgbGreen, entry[1]) << name << " entry " << i;
    EXPECT_EQ(r.colors[i].rgbRed, entry[2]) << name << " entry " << i;
  }
}

// One record takes all six loads with no release in between, so each load after the first also has
// to replace an image of another depth.
TEST_F(LoadZbmTest, LoadsEachDepthAndRecordsItsSource) {
  int imageNumber = -1;
  for (uint16_t bits : {2, 4, 8, 16, 24, 32}) {
    BmpSpec bmpSpec = PlainBmpSpec(13, 7, bits);
    // A 2-bit pixel can pick only four entries, yet the table has sixteen: the record must still
    // hold every entry that biClrUsed counts.
    if (bits == 2) bmpSpec.colors = std::vector<RGBQUAD>(16, RGBQUAD{1, 2, 3, 0});
    Bytes bmp = MakeBmp(bmpSpec);
    std::string path = Write("depth" + std::to_string(bits) + ".zbm", ZbmOf(bmp));
    ClearCaptured();
    // imageNumber is not used: every value loads the one image.
    ASSERT_EQ(LoadZbm(kWindow, &record, path.c_str(), imageNumber++), 1) << bits;
    EXPECT_TRUE(CapturedBoxes.empty()) << bits;
    ExpectImage(record, bmp, std::to_string(bits) + " bits");
    EXPECT_EQ(std::string(record.sourcePath), path);
    EXPECT_EQ(record.imageCount, 1);
    // The index recorded is 1 even for the calls that passed -1 or 0 as the image number.
    EXPECT_EQ(record.imageIndex, 1);
  }
}

TEST_F(LoadZbmTest, BytesOutsideTheStreamHaveNoEffect) {
  Bytes bmp = MakeBmp(PlainBmpSpec(9, 4, 8));
  // The stream is placed at offset 51, leaving 37 bytes after the header that belong to nothing.
  // They are filled with CC and 300 more bytes follow the stream, so the loader must start at the
  // stored offset and stop at the end token.
  Bytes file = WrapZbmStream(StreamOf(ZbmOf(bmp)), static_cast<uint32_t>(bmp.size()), 14 + 37);
  for (size_t i = 14; i < 14 + 37; i++) file[i] = 0xCC;
  file.insert(file.end(), 300, 0x5A);
  std::string path = Write("padded.zbm", file);
  ASSERT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 1);
  ExpectImage(record, bmp, "padded");
}

TEST_F(LoadZbmTest, DeclaredSizeOnlyBoundsTheOutput) {
  Bytes bmp = MakeBmp(PlainBmpSpec(6, 5, 24));
  const uint32_t size = static_cast<uint32_t>(bmp.size());
  // Larger than the image, up to values whose + 10 wraps in 32 bits, and
  // the smallest value whose + 10 still holds the image.
  for (uint32_t declared : {size + 1000, 0xFFFFFFFFu, 0xFFFFFFF7u, size - 10}) {
    std::string path = Write("declared.zbm", WithDecodedSize(ZbmOf(bmp), declared));
    ClearCaptured();
    ASSERT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 1) << declared;
    EXPECT_TRUE(CapturedBoxes.empty()) << declared;
    ExpectImage(record, bmp, std::to_string(declared));
  }
}

TEST_F(LoadZbmTest, ImageSmallerThanTheInvertedBytes) {
  Bytes bmp = MakeBmp(PlainBmpSpec(1, 1, 24));  // 58 bytes
  // Guards the premise: the inversion has to stop at the end of the 58 bytes instead of running
  // its full length.
  ASSERT_LT(bmp.size(), kZbmInvertedBytes);
  std::string path = Write("small.zbm", ZbmOf(bmp));
  ASSERT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 1);
  ExpectImage(record, bmp, "small");
}

TEST_F(LoadZbmTest, OverlappingReferenceTakesClearedBytes) {
  // A 24-bit 8x8 image (246 bytes) whose last 20 bytes come from one
  // back-reference of distance 4: four bytes repeated, then sixteen bytes
  // from the part of the output not yet written, which is cleared.
  Bytes bmp = MakeBmp(PlainBmpSpec(8, 8, 24));
  ASSERT_EQ(bmp.size(), 246u);
  Bytes carried = StreamBytesOf(bmp);
  ZbmBitWriter w;
  ZbmStartStream(w);
  // Two runs, at 0 and 113, cover bytes 0 to 225. The reference then fills 226 to 245, which
  // completes the 246.
  for (size_t at = 0; at < 226; at += 113) ZbmPutLiteralRun(w, &carried[at], 113);
  ZbmPutBackReference(w, 20, 4);
  ZbmPutEnd(w);
  std::string path = Write("overlap.zbm", WrapZbmStream(w.bytes, 246));
  ASSERT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 1);
  Bytes expected = bmp;
  // Bytes 226 to 229 repeat 222 to 225. These lie past the inverted part, so the plain BMP bytes
  // can be used as they are.
  for (size_t i = 226; i < 230; i++) expected[i] = bmp[i - 4];
  // A copy made byte by byte would go on repeating the same four bytes here. The format's result
  // is zeros, so the copy must not see what it has just written, and the output buffer must start
  // cleared.
  for (size_t i = 230; i < 246; i++) expected[i] = 0;
  ASSERT_EQ(record.header.biSizeImage, 192u);
  EXPECT_EQ(Bytes(record.pixels, record.pixels + 192), Bytes(expected.begin() + 54, expected.end()));
}

TEST_F(LoadZbmTest, ZeroLengthReferenceReachingBeforeTheStartIsAccepted) {
  // It reads nothing, so its distance points nowhere that matters.
  Bytes bmp = MakeBmp(PlainBmpSpec(4, 2, 24));  // 78 bytes
  Bytes carried = StreamBytesOf(bmp);
  ZbmBitWriter w;
  ZbmStartStream(w);
  // Placed while the output is still empty, and again after 40 bytes, so the check on distance
  // must let a zero length through at both positions.
  ZbmPutBackReference(w, 0, kZbmMaxDistance);
  ZbmPutLiteralRun(w, carried.data(), 40);
  ZbmPutBackReference(w, 0, kZbmMaxDistance);
  ZbmPutLiteralRun(w, carried.data() + 40, carried.size() - 40);
  ZbmPutEnd(w);
  std::string path = Write("zero-far.zbm", WrapZbmStream(w.bytes, static_cast<uint32_t>(bmp.size())));
  ASSERT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 1);
  EXPECT_TRUE(CapturedBoxes.empty());
  ExpectImage(record, bmp, "zero-far");
}

// A file the reader must refuse, with the exact text of the one box it should show.
struct ReaderRefusal {
  std::string name;
  Bytes file;
  std::string text;
};

TEST_F(LoadZbmTest, RefusalsOfTheReaderLeaveThePreviousImage) {
  Bytes bmp = MakeBmp(PlainBmpSpec(7, 3, 24));
  Bytes zbm = ZbmOf(bmp);
  Bytes header = Bytes(zbm.begin(), zbm.begin() + 14);
  const uint8_t ab[] = {'A', 'B'};
  ZbmBitWriter far;
  ZbmStartStream(far);
  ZbmPutLiteralRun(far, ab, 2);
  // With two bytes written, a distance of 3 starts one byte before the output. The length is not
  // zero, so this one must be refused.
  ZbmPutBackReference(far, 2, 3);
  ZbmPutEnd(far);
  ZbmBitWriter literal;
  ZbmStartStream(literal);
  ZbmPutLiteralRun(literal, bmp.data(), 11);
  ZbmPutEnd(literal);

  // The signature is compared on whatever bytes are there before the length is judged: "hello" is
  // a wrong signature, while two correct bytes are a short file. A stream offset equal to the file
  // size already counts as outside. The output may reach the declared size + 10 and no further:
  // the 126-byte image declared as 115 has a limit of 125, and eleven bytes declared as 0 pass the
  // limit of 10.
  const std::vector<ReaderRefusal> cases = {
      {"empty file", {}, "Error : file shorter than header"},
      {"five bytes", Bytes(kZbmSignature, kZbmSignature + 5), "Error : file shorter than header"},
      {"two signature bytes", Bytes(kZbmSignature, kZbmSignature + 2), "Error : file shorter than header"},
      {"hello", {'h', 'e', 'l', 'l', 'o'}, "Error : header ID error"},
      {"four signature bytes, then another", {0x61, 0x6D, 0x70, 0x5F, 0x00}, "Error : header ID error"},
      {"thirteen bytes", Bytes(zbm.begin(), zbm.begin() + 13), "Error : file shorter than header"},
      {"plain BMP", bmp, "Error : header ID error"},
      {"header alone", header, "Error : stream offset outside file"},
      {"offset at the end", [&] {
         Bytes f = zbm;
         WriteLe32(&f[kZbmStreamOffsetAt], static_cast<uint32_t>(f.size()));
         return f;
       }(),
       "Error : stream offset outside file"},
      {"offset far out", [&] {
         Bytes f = zbm;
         WriteLe32(&f[kZbmStreamOffsetAt], 0xFFFFFFFFu);
         return f;
       }(),
       "Error : stream offset outside file"},
      {"stream cut in half", Bytes(zbm.begin(), zbm.begin() + zbm.size() / 2), "Error : stream runs past end of file"},
      {"end token cut", WrapZbmStream({0x01, 0x20, 0xA1, 0x41, 0x00, 0x40}, 100),
       "Error : stream runs past end of file"},
      {"back-reference before the start", WrapZbmStream(far.bytes, 100),
       "Error : back-reference before start of output"},
      {"one byte more than declared + 10", WithDecodedSize(zbm, static_cast<uint32_t>(bmp.size() - 11)),
       "Error : output exceeds decoded size"},
      {"declared 0, eleven bytes", WrapZbmStream(literal.bytes, 0), "Error : output exceeds decoded size"},
  };
  std::string previous = LoadPrevious();
  for (const ReaderRefusal& c : cases) {
    std::string path = Write("refused.zbm", c.file);
    ImageRecord before;
    // Copied with memcpy, not assignment, so that padding bytes match too and the memcmp after the
    // load compares the whole record, pointers included.
    memcpy(&before, &record, sizeof record);
    ClearCaptured();
    EXPECT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 0) << c.name;
    ASSERT_EQ(CapturedBoxes.size(), 1u) << c.name;
    EXPECT_EQ(CapturedBoxes[0].text, c.text) << c.name;
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load") << c.name;
    EXPECT_EQ(CapturedBoxes[0].style, static_cast<unsigned>(MB_OK | MB_ICONERROR)) << c.name;
    EXPECT_EQ(CapturedBoxes[0].owner, kWindow) << c.name;
    EXPECT_EQ(memcmp(&before, &record, sizeof record), 0) << c.name << ": the image shown before must stay";
    EXPECT_EQ(record.depth, 24) << c.name;
  }
}

// A FIFO named like a ZBM file is one that cannot be opened, at once (it
// once held the load for ever, waiting for a writer), with the same box.
TEST_F(LoadZbmTest, MissingFileFolderAndFifoAreNotFound) {
  LoadPrevious();
  // The folder is a case apart from the missing file: on Linux fopen can open a folder for
  // reading, and only the reads fail.
  std::vector<std::string> paths = {folder + "missing.zbm", folder};
#ifndef _WIN32
  ASSERT_EQ(mkfifo((folder + "fifo.zbm").c_str(), 0600), 0);
  paths.push_back(folder + "fifo.zbm");
#endif
  for (const std::string& path : paths) {
    ImageRecord before;
    memcpy(&before, &record, sizeof record);
    ClearCaptured();
    EXPECT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 0);
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open read file [" + path + "]");
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
    // The title names the path although the open fails, so it has to be set before the result of
    // opening is known.
    EXPECT_EQ(std::string(TitleText), "open read file [" + path + "]");
    EXPECT_EQ(memcmp(&before, &record, sizeof record), 0);
  }
}

TEST_F(LoadZbmTest, RefusalOfZBmake2EmptiesTheRecordButKeepsTheSource) {
  std::string previous = LoadPrevious();
  Bytes bmp = MakeBmp(PlainBmpSpec(7, 3, 24));
  // Encoding the inverted bytes makes a stream that carries the image
  // without inversion: after decoding it begins BD B2.
  Bytes notInverted = StreamBytesOf(bmp);
  std::string path = Write("not-inverted.zbm", ZbmOf(notInverted));
  EXPECT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, kNotSupportFile);
  EXPECT_EQ(CapturedBoxes[0].caption, "Error!");
  ExpectNoImage(record);
  // The surface is gone, but the source fields still describe the earlier load: they may be
  // written only once ZBmake2 has succeeded.
  EXPECT_EQ(std::string(record.sourcePath), previous);
  EXPECT_EQ(record.imageCount, 1);
  EXPECT_EQ(record.imageIndex, 1);

  // A stream of the end token alone decodes to nothing: ZBmake2 gets no
  // bytes to read, not the 100 inverted ones.
  ClearCaptured();
  path = Write("nothing.zbm", WrapZbmStream({0x00, 0x00}, 0));
  EXPECT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, kNotSupportFile);

  // An image cut short by its stream: the rows are not there.
  ClearCaptured();
  Bytes cut(bmp.begin(), bmp.end() - 1);
  // 125 of the 126 bytes are present while the header declares all 126, so the refusal must rest
  // on the count actually decoded, not on the declared size.
  path = Write("cut.zbm", WithDecodedSize(ZbmOf(cut), static_cast<uint32_t>(bmp.size())));
  EXPECT_EQ(LoadZbm(kWindow, &record, path.c_str(), 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, kPixelRowsOutsideImage);
}

// A path of exactly length bytes under base, made of folders that exist.
std::string PathOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (length - path.size() > 200) {
    path += std::string(150, 'd') + "/";
    std::filesystem::create_directories(path);
  }
  path += std::string(length - path.size() - 4, 'f') + ".zbm";
  return path;
}

TEST_F(LoadZbmTest, LongestPathsAreKeptWholeAndLongerOnesRefused) {
  ASSERT_LT(folder.size(), 600u);
  Bytes bmp = MakeBmp(PlainBmpSpec(2, 2, 8));
  // One byte of sourcePath is left for the terminating zero, so 1039 is the longest path that
  // fits.
  std::string longest = PathOfLength(folder, kPathSize - 1);
  ASSERT_EQ(longest.size(), 1039u);
  WriteFileBytes(longest, ZbmOf(bmp));
  ASSERT_EQ(LoadZbm(kWindow, &record, longest.c_str(), 1), 1);
  EXPECT_EQ(std::string(record.sourcePath), longest);

  // Not there: the message holds the whole path.
  std::string missing = longest;
  // Changing the last letter keeps the length at 1039, so the message is tried with the longest
  // path that gets as far as opening.
  missing.back() = 'x';
  ClearCaptured();
  EXPECT_EQ(LoadZbm(kWindow, &record, missing.c_str(), 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "File Not Found : at open read file [" + missing + "]");

  // One byte more would not fit sourcePath: refused before opening.
  std::string tooLong = PathOfLength(folder, kPathSize);
  // The file really exists and is valid, so only the length of its path can be the cause of the
  // refusal.
  WriteFileBytes(tooLong, ZbmOf(bmp));
  ImageRecord before;
  memcpy(&before, &record, sizeof record);
  ClearCaptured();
  EXPECT_EQ(LoadZbm(kWindow, &record, tooLong.c_str(), 1), 0);
  ASSERT_EQ(CapturedBoxes.size(), 1u);
  EXPECT_EQ(CapturedBoxes[0].text, "Error : path too long");
  EXPECT_EQ(memcmp(&before, &record, sizeof record), 0);
}

}  // namespace

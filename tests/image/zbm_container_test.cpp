// The container's checks as every reader makes them: the whole read
// (ZbmReadImage), the row reader fed the file whole and a byte at a time,
// and the signature test of the loaders (ZbmHasSignature) agree on every
// beginning of a file, and the row reader refuses another signature as
// soon as the byte that differs has come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win_types.h"
#include "image/zbm_container.h"
#include "image/zbm_format.h"
#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"
#include "support/bmp_builder.h"
#include "support/zbm_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Header(uint32_t streamOffset, size_t size) {
  Bytes file = WrapZbmStream({}, 100);
  WriteLe32(file.data() + kZbmStreamOffsetAt, streamOffset);
  file.resize(size, 0);
  return file;
}

int Info(void*, const ZbmImageInfo*) { return 1; }
int Row(void*, int32_t, const uint8_t*) { return 1; }

struct Outcome {
  int result;
  std::string message;
  size_t fedWhenRefused;  // bytes fed before a Feed refused; SIZE_MAX when none did
};

// The row reader given file in pieces of `piece` bytes, then told it ended.
Outcome RowReaderOutcome(const Bytes& file, size_t piece) {
  const ZbmRowSink sink = {nullptr, Info, Row};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  char message[256];
  Outcome outcome = {ZBM_READ_OK, "", SIZE_MAX};
  for (size_t at = 0; at < file.size(); at += piece) {
    const size_t size = file.size() - at < piece ? file.size() - at : piece;
    if (ZbmRowReaderFeed(reader, file.data() + at, size, message, sizeof message) != ZBM_READ_OK) {
      outcome.fedWhenRefused = at + size;
      break;
    }
  }
  outcome.result = ZbmRowReaderFinish(reader, message, sizeof message);
  outcome.message = message;
  ZbmRowReaderFree(reader);
  return outcome;
}

TEST(ZbmContainer, EveryReaderRefusesABeginningAlike) {
  struct Case {
    const char* name;
    Bytes file;
    const char* refusal;  // the container's, null when it passes
    bool signature;       // ZbmHasSignature
    size_t refusedAt;     // the byte (counted from 1) at which the row reader refuses; 0: at the end
  };
  Bytes bmp = MakeBmp(PlainBmpSpec(2, 2, 24));
  Bytes lastDiffers = Header(14, 16);
  lastDiffers[5] = 0x01;
  const Case cases[] = {
      {"empty", {}, kZbmShortFile, false, 0},
      {"first signature byte", Bytes(kZbmSignature, kZbmSignature + 1), kZbmShortFile, false, 0},
      {"five signature bytes", Bytes(kZbmSignature, kZbmSignature + 5), kZbmShortFile, false, 0},
      {"signature only", Bytes(kZbmSignature, kZbmSignature + 6), kZbmShortFile, true, 0},
      {"thirteen bytes", Header(14, 13), kZbmShortFile, true, 0},
      {"one other byte", {0x62}, kZbmHeaderIdError, false, 1},
      {"signature prefix, then another byte", {0x61, 0x6D, 0x70, 0x5F, 0x02, 0x00, 0x00}, kZbmHeaderIdError, false,
       5},
      {"last signature byte differs", lastDiffers, kZbmHeaderIdError, false, 6},
      {"plain BMP", bmp, kZbmHeaderIdError, false, 1},
      {"header alone", Header(14, 14), kZbmOffsetOutsideFile, true, 0},
      {"offset past the end", Header(40, 20), kZbmOffsetOutsideFile, true, 0},
  };
  for (const Case& c : cases) {
    ZbmHeader header;
    EXPECT_STREQ(CheckZbmHeader(c.file.data(), c.file.size(), &header), c.refusal) << c.name;
    EXPECT_EQ(ZbmHasSignature(c.file.data(), c.file.size()), c.signature ? 1 : 0) << c.name;

    ZbmImage image;
    char message[256];
    const int whole = ZbmReadImage(c.file.data(), c.file.size(), &image, message, sizeof message);
    ZbmFreeImage(&image);
    const std::string expected = std::string("Error : ") + c.refusal;
    EXPECT_EQ(whole, ZBM_READ_REFUSED) << c.name;
    EXPECT_EQ(message, expected) << c.name;

    for (size_t piece : {c.file.size() + 1, size_t{1}}) {
      const Outcome rows = RowReaderOutcome(c.file, piece);
      EXPECT_EQ(rows.result, ZBM_READ_REFUSED) << c.name << ", pieces of " << piece;
      EXPECT_EQ(rows.message, expected) << c.name << ", pieces of " << piece;
      if (piece == 1) EXPECT_EQ(rows.fedWhenRefused, c.refusedAt != 0 ? c.refusedAt : SIZE_MAX) << c.name;
    }
  }
}

}  // namespace

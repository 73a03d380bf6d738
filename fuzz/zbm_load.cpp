// Fuzz target: LoadZbm on arbitrary file bytes, through the portable path
// (the header checks, the decoder, ZBmake2's image checks, the memory surface)
// with window services that only count. The bytes are handed to
// LoadZbmBytes from memory, the code that LoadZbm runs on what it read;
// one input in 256 (the first among them) goes through a real file and
// LoadZbm itself, so that the file code stays under the fuzzer too.
//
// Besides the sanitizers, every input is held against a plain model of the
// stream (support/zbm_reference_model.h):
// - a load succeeds only when the model decodes the stream, and then the
//   record holds what the decoded image says, read only from the
//   bytes that the stream really produced;
// - the reader's checks and decoder, called directly, refuse what the model
//   refuses and decode the same bytes from what it decodes;
// - a failure shows exactly one box, with the error icon; a failure of the
//   reader's own checks leaves the image shown before untouched, a failure
//   in ZBmake2 leaves the record holding no image (depth 0).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"

// Only the program's code steers the fuzzer: this file and its oracles (the
// model of the stream, the record checks) are left out of the coverage (the
// sanitizers still watch them), so that the oracles' byte-at-a-time loops
// neither cost a trace call per comparison nor reward inputs for what they
// do in the oracles. Nothing declared from
// here on is shared with the program, whose coverage this would take away.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif
#include "record_checks.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_stream_builder.h"

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An image as a ZBM file of literal runs of up to 127 bytes and the end
// token, made here so that the target needs nothing but the reader; the
// plain runs cost next to nothing per input, where the project's optimal
// encoder would cost more than the load it feeds.
std::vector<uint8_t> LiteralRunsFile(std::vector<uint8_t> image) {
  for (size_t i = 0; i < 100 && i < image.size(); i++) image[i] = static_cast<uint8_t>(~image[i]);
  ZbmBitWriter w;
  ZbmStartStream(w);
  for (size_t run = 0; run < image.size(); run += 127)
    ZbmPutLiteralRun(w, image.data() + run, image.size() - run < 127 ? image.size() - run : 127);
  ZbmPutEnd(w);
  return WrapZbmStream(w.bytes, static_cast<uint32_t>(image.size()));
}

// A 2 by 2 pixel 24-bit image: what each input's load replaces.
std::vector<uint8_t> PreviousImageFile() {
  std::vector<uint8_t> bmp = {'B', 'M'};
  Put32(bmp, 54 + 16);
  Put32(bmp, 0);
  Put32(bmp, 54);
  Put32(bmp, 40);
  Put32(bmp, 2);
  Put32(bmp, 2);
  bmp.push_back(1), bmp.push_back(0), bmp.push_back(24), bmp.push_back(0);
  for (int i = 0; i < 6; i++) Put32(bmp, 0);
  for (int i = 0; i < 16; i++) bmp.push_back(static_cast<uint8_t>(0x10 + i));
  return LiteralRunsFile(bmp);
}

// What a successful load must have put into the record, from the model's
// decoded bytes.
void CheckLoaded(const ImageRecord& r, const ModelDecode& m, const std::string& path) {
  CheckImageRecord(r, m.buffer.data(), m.decodedLength, 1);
  FUZZ_CHECK(path == r.sourcePath);
  FUZZ_CHECK(r.imageCount == 1 && r.imageIndex == 1);
}

// The header checks and the decoder on their own, against the model.
void CheckDecoderAgrees(const uint8_t* data, size_t size, const ModelDecode& model) {
  ZbmHeader header{};
  const char* refusal = CheckZbmHeader(data, size, &header);
  switch (model.result) {
    case ModelResult::BadSignature:
      FUZZ_CHECK(refusal == kZbmHeaderIdError);
      return;
    case ModelResult::ShortHeader:
    case ModelResult::OffsetOutsideFile:
      FUZZ_CHECK(refusal != nullptr);
      return;
    default:
      FUZZ_CHECK(refusal == nullptr);
  }
  FUZZ_CHECK(header.decodedSize == model.decodedSize && header.streamOffset == model.streamOffset);
  uint64_t capacity = ZbmOutputCapacity(header, size);
  FUZZ_CHECK(capacity >= kZbmInvertedBytes && capacity <= static_cast<uint64_t>(header.decodedSize) + 10 + 100);
  FUZZ_CHECK(capacity <= 57ull * size + 110);  // the allocation bound
  uint64_t limit = ZbmOutputLimit(header, capacity);
  FUZZ_CHECK(limit <= capacity);
  // One buffer for every input, of the capacity that the reader allocates,
  // without a fresh mapping (and its page faults) each time.
  static std::vector<uint8_t> out;
  out.assign(static_cast<size_t>(capacity), 0);
  ZbmDecodeResult decoded =
      DecodeZbmStream(data + header.streamOffset, data + size, out.data(), out.data() + limit, ZbmOutputScratch);
  if (model.result != ModelResult::Decoded) {
    FUZZ_CHECK(decoded.refusal != nullptr);
    return;
  }
  FUZZ_CHECK(decoded.refusal == nullptr);
  FUZZ_CHECK(decoded.decodedLength == model.decodedLength);
  // The decoded bytes; past them the buffer is the decoder's scratch (the
  // reader sets the inverted bytes past a short image itself).
  const size_t length = decoded.decodedLength;
  for (size_t i = 0; i < kZbmInvertedBytes && i < length; i++) out[i] = static_cast<uint8_t>(~out[i]);
  FUZZ_CHECK(memcmp(out.data(), model.buffer.data(), length) == 0);
}

std::vector<uint8_t> previousFile;
std::string previousPath;
std::string inputPath;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (previousPath.empty()) {
    previousFile = PreviousImageFile();
    previousPath = FuzzScratchPath("previous.zbm");
    inputPath = FuzzScratchPath("input.zbm");
    FUZZ_CHECK(FuzzWriteFile(previousPath, previousFile.data(), previousFile.size()));
  }
  static unsigned inputs = 0;
  const bool throughFile = inputs++ % 256 == 0;
  if (throughFile) FUZZ_CHECK(FuzzWriteFile(inputPath, data, size));

  static ImageRecord record;
  memset(&record, 0, sizeof record);
  FuzzResetBoxes();
  FUZZ_CHECK((throughFile ? LoadZbm(kFuzzReporter, &record, previousPath.c_str(), 1)
                          : LoadZbmBytes(kFuzzReporter, &record, previousPath.c_str(), previousFile.data(),
                                         previousFile.size())) == 1);
  FUZZ_CHECK(FuzzBoxes.boxes == 0);
  static ImageRecord before;
  memcpy(&before, &record, sizeof record);

  ModelDecode model = ModelDecodeZbm(data, size);
  CheckDecoderAgrees(data, size, model);
  int result = throughFile ? LoadZbm(kFuzzReporter, &record, inputPath.c_str(), 1)
                           : LoadZbmBytes(kFuzzReporter, &record, inputPath.c_str(), data, size);
  if (result == 1) {
    FUZZ_CHECK(FuzzBoxes.boxes == 0);
    FUZZ_CHECK(model.result == ModelResult::Decoded);
    CheckLoaded(record, model, inputPath);
  } else {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(FuzzBoxes.boxes == 1);
    FUZZ_CHECK(FuzzBoxes.style & MB_ICONERROR);
    if (FuzzBoxes.caption == "Error!") {
      // ZBmake2 refused the decoded image: nothing is shown any more.
      FUZZ_CHECK(model.result == ModelResult::Decoded);
      FUZZ_CHECK(record.depth == 0 && record.memoryDc == nullptr && record.bitmap == nullptr &&
                 record.palette == nullptr);
      FUZZ_CHECK(previousPath == record.sourcePath);
    } else {
      // The reader's own refusal: the image shown before stays.
      FUZZ_CHECK(FuzzBoxes.caption == "Q4V Load");
      FUZZ_CHECK(memcmp(&before, &record, sizeof record) == 0);
      // A stream that the model decodes is refused only for want of memory.
      if (model.result == ModelResult::Decoded) {
        FUZZ_CHECK(FuzzBoxes.text == "Memory allocation Error Not Enough Memory");
      } else {
        FUZZ_CHECK(FuzzBoxes.text.rfind("Error : ", 0) == 0);
      }
    }
  }
  ReleaseSurface(nullptr, &record);
  return 0;
}

#ifdef Q4V_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Mutations that reach past the stream: one time in four a file whose
// stream the model decodes is decoded, its image mutated as plain bytes,
// and written again as literal runs, so that ZBmake2 sees images that a
// byte flip in the compressed stream would hardly produce. (The streams
// with back-references come from the seeds, which the project's encoder
// makes, and from the byte mutations of the other three times.)
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  if (seed % 4 == 0) {
    ModelDecode model = ModelDecodeZbm(data, size);
    if (model.result == ModelResult::Decoded && model.decodedLength > 0) {
      std::vector<uint8_t> image(model.buffer.begin(), model.buffer.begin() + model.decodedLength);
      size_t room = image.size() * 2 + 64;
      image.resize(room);
      image.resize(LLVMFuzzerMutate(image.data(), model.decodedLength, room));
      std::vector<uint8_t> file = LiteralRunsFile(image);
      if (file.size() <= maxSize) {
        memcpy(data, file.data(), file.size());
        return file.size();
      }
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif

#if defined(__clang__)
#pragma clang attribute pop
#endif

// Fuzz target: LoadZbm on arbitrary file bytes, through the portable path
// (stdio, the header checks, the decoder, ZBmake2 stage 1, the memory
// surface) with window services that only count.
//
// Besides the sanitizers, every input is held against a plain model of the
// stream (support/zbm_reference_model.h):
// - a load succeeds only when the model decodes the stream, and then the
//   record holds exactly what the decoded image says, read only from the
//   bytes that the stream really produced;
// - the reader's checks and decoder, called directly, refuse what the model
//   refuses and decode the same bytes from what it decodes;
// - a failure shows exactly one box, with the error icon; a failure of the
//   reader's own checks leaves the image shown before untouched, a failure
//   in ZBmake2 leaves the record Empty.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "image/zbm_reader.h"
#include "record_checks.h"
#include "support/zbm_reference_model.h"

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 2 by 2 pixel 24-bit image as a ZBM file of literal runs, made here so
// that the target needs nothing but the reader.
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
  for (int i = 0; i < 100 && i < static_cast<int>(bmp.size()); i++) bmp[i] = static_cast<uint8_t>(~bmp[i]);
  // Stream: literal runs of up to 127 bytes, the end token; bit 7 of the
  // first byte unused.
  std::vector<uint8_t> file = {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00};
  Put32(file, static_cast<uint32_t>(bmp.size()));
  Put32(file, 14);
  uint64_t acc = 0;
  int bits = 1;  // the unused bit
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      acc = acc << 1 | ((v >> i) & 1u);
      if (++bits == 8) {
        file.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        bits = 0;
      }
    }
  };
  for (size_t at = 0; at < bmp.size(); at += 127) {
    size_t n = bmp.size() - at < 127 ? bmp.size() - at : 127;
    put(0, 1);
    put(static_cast<uint32_t>(n), 7);
    for (size_t i = 0; i < n; i++) put(bmp[at + i], 8);
  }
  put(0, 8);
  while (bits != 0) put(0, 1);
  return file;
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
  std::vector<uint8_t> out(static_cast<size_t>(capacity), 0);
  ZbmDecodeResult decoded = DecodeZbmStream(data + header.streamOffset, data + size, out.data(), out.data() + limit);
  if (model.result != ModelResult::Decoded) {
    FUZZ_CHECK(decoded.refusal != nullptr);
    return;
  }
  FUZZ_CHECK(decoded.refusal == nullptr);
  FUZZ_CHECK(decoded.decodedLength == model.decodedLength);
  for (size_t i = 0; i < kZbmInvertedBytes; i++) out[i] = static_cast<uint8_t>(~out[i]);
  FUZZ_CHECK(memcmp(out.data(), model.buffer.data(), model.buffer.size()) == 0);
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
  FUZZ_CHECK(FuzzWriteFile(inputPath, data, size));

  static ImageRecord record;
  memset(&record, 0, sizeof record);
  FuzzResetBoxes();
  FUZZ_CHECK(LoadZbm(nullptr, &record, previousPath.c_str(), 1) == 1);
  FUZZ_CHECK(FuzzBoxes.boxes == 0);
  static ImageRecord before;
  memcpy(&before, &record, sizeof record);

  ModelDecode model = ModelDecodeZbm(data, size);
  CheckDecoderAgrees(data, size, model);
  int result = LoadZbm(nullptr, &record, inputPath.c_str(), 1);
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
// and encoded again with the project's encoder, so that ZBmake2 sees
// images that a byte flip in the compressed stream would hardly produce.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  if (seed % 4 == 0) {
    ModelDecode model = ModelDecodeZbm(data, size);
    if (model.result == ModelResult::Decoded && model.decodedLength > 0) {
      std::vector<uint8_t> image(model.buffer.begin(), model.buffer.begin() + model.decodedLength);
      size_t room = image.size() * 2 + 64;
      image.resize(room);
      image.resize(LLVMFuzzerMutate(image.data(), model.decodedLength, room));
      std::vector<uint8_t> file = EncodeZbm(image.data(), image.size());
      if (file.size() <= maxSize) {
        memcpy(data, file.data(), file.size());
        return file.size();
      }
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
#endif

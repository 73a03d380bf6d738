// Fuzz target: the encoder round trip. Any bytes, encoded with EncodeZbm
// and with EncodeZbmFast, must decode to the same bytes again, through the reader's own checks
// and decoder and through the plain model of the stream; the encoder
// never emits a back-reference whose distance is below its length, and
// its header says what it carries. The quick parse is never smaller than
// the optimal one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "support/zbm_reference_model.h"

namespace {

void CheckRoundTrip(const uint8_t* data, size_t size, const std::vector<uint8_t>& zbm) {
  FUZZ_CHECK(zbm.size() >= kZbmHeaderSize + 1);
  FUZZ_CHECK(memcmp(zbm.data(), kZbmSignature, kZbmSignatureSize) == 0);

  ZbmHeader header{};
  FUZZ_CHECK(CheckZbmHeader(zbm.data(), zbm.size(), &header) == nullptr);
  FUZZ_CHECK(header.decodedSize == size);
  FUZZ_CHECK(header.streamOffset == kZbmHeaderSize);

  // The reader's decoder, into a buffer of exactly the capacity it asks for.
  uint64_t capacity = ZbmOutputCapacity(header, zbm.size());
  FUZZ_CHECK(capacity >= size && capacity >= kZbmInvertedBytes);
  uint64_t limit = ZbmOutputLimit(header, capacity);
  FUZZ_CHECK(limit <= capacity && limit >= size);
  std::vector<uint8_t> out(static_cast<size_t>(capacity), 0);
  ZbmDecodeResult decoded = DecodeZbmStream(zbm.data() + header.streamOffset, zbm.data() + zbm.size(), out.data(),
                                            out.data() + limit, ZbmOutputScratch);
  FUZZ_CHECK(decoded.refusal == nullptr);
  FUZZ_CHECK(decoded.decodedLength == size);
  for (size_t i = 0; i < kZbmInvertedBytes; i++) out[i] = static_cast<uint8_t>(~out[i]);
  FUZZ_CHECK(size == 0 || memcmp(out.data(), data, size) == 0);

  // The model agrees, and finds no overlapping back-reference.
  ModelDecode model = ModelDecodeZbm(zbm.data(), zbm.size());
  FUZZ_CHECK(model.result == ModelResult::Decoded);
  FUZZ_CHECK(model.decodedLength == size);
  FUZZ_CHECK(!model.overlapping);
  FUZZ_CHECK(size == 0 || memcmp(model.buffer.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> optimal = EncodeZbm(data, size), fast = EncodeZbmFast(data, size);
  CheckRoundTrip(data, size, optimal);
  CheckRoundTrip(data, size, fast);
  FUZZ_CHECK(fast.size() >= optimal.size());
  return 0;
}

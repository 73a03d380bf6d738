// What a file can make the reader allocate.
//
// The bound: a file of F bytes makes LoadZbm hold at most
//   (F + 16)                         the input buffer
// + 2 x min(decodedSize + 10, 57 x F + 110)
//                                    the output buffer, and the surface made
//                                    from the pixel rows inside it
// + 64 KiB                           stdio and the record's small blocks
// at any moment, whatever decodedSize says: each 18-bit back-reference
// yields at most 127 bytes, so F bytes of stream cannot produce more than
// 127 x 8F / 18 < 57 F bytes, and the output buffer is never larger than
// that (nor smaller than the 100 inverted bytes).
//
// Every allocation of this program goes through a counting hook (our own
// malloc family over glibc's, or the sanitizer's hooks under ASan), which
// can also refuse requests above a threshold: a refused allocation must
// give the -1 report, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_load.h"
#include "support/captured_window_services.h"
#include "support/test_files.h"
#include "support/bmp_builder.h"
#include "support/zbm_files.h"
#include "support/zbm_stream_builder.h"

#if defined(__SANITIZE_ADDRESS__)
#define Q4V_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q4V_ASAN 1
#endif
#endif

namespace {

struct AllocationLog {
  bool armed = false;
  size_t live = 0;      // bytes allocated and not yet freed since arming
  size_t peak = 0;
  size_t largest = 0;   // the largest single request
  size_t refuseAbove = SIZE_MAX;  // requests above this fail while armed
};
AllocationLog Log;

void NoteAllocation(size_t size) {
  if (!Log.armed) return;
  Log.live += size;
  if (Log.live > Log.peak) Log.peak = Log.live;
  if (size > Log.largest) Log.largest = size;
}
void NoteRelease(size_t size) {
  if (!Log.armed) return;
  Log.live = size > Log.live ? 0 : Log.live - size;
}

}  // namespace

#ifdef Q4V_ASAN
// From the sanitizer's allocator interface (g++ installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

// Under ASan the sanitizer owns malloc; its hooks see every block, and
// requests above 4 MiB come back null instead of aborting.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=4";
}
constexpr size_t kSanitizerRefusesAbove = size_t{4} << 20;

namespace {
void MallocHook(const volatile void*, size_t size) { NoteAllocation(size); }
void FreeHook(const volatile void* p) {
  if (p != nullptr) NoteRelease(__sanitizer_get_allocated_size(p));
}
struct InstallHooks {
  InstallHooks() { __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook); }
} installHooks;
}  // namespace
#else
#include <malloc.h>

constexpr size_t kSanitizerRefusesAbove = 0;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  if (Log.armed && size > Log.refuseAbove) return nullptr;
  void* p = __libc_malloc(size);
  if (p != nullptr) NoteAllocation(malloc_usable_size(p));
  return p;
}
void* calloc(size_t n, size_t size) {
  if (Log.armed && size != 0 && n > Log.refuseAbove / size) return nullptr;
  void* p = __libc_calloc(n, size);
  if (p != nullptr) NoteAllocation(malloc_usable_size(p));
  return p;
}
void* realloc(void* old, size_t size) {
  if (Log.armed && size > Log.refuseAbove) return nullptr;
  size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, size);
  if (p != nullptr) {
    NoteRelease(before);
    NoteAllocation(malloc_usable_size(p));
  }
  return p;
}
void free(void* p) {
  if (p != nullptr) NoteRelease(malloc_usable_size(p));
  __libc_free(p);
}
}
#endif

namespace {

constexpr size_t kFixedAllowance = 64 * 1024;

size_t Bound(size_t fileSize, uint32_t decodedSize) {
  uint64_t output = static_cast<uint64_t>(decodedSize) + 10;
  uint64_t producible = 57ull * fileSize + 110;
  if (producible < output) output = producible;
  return fileSize + 16 + 2 * static_cast<size_t>(output) + kFixedAllowance;
}

struct Measured {
  int result;
  size_t peak;
  size_t largest;
};

Measured LoadMeasured(const std::string& path, ImageRecord* record, size_t refuseAbove = SIZE_MAX) {
  ClearCaptured();
  Log = AllocationLog{};
  Log.refuseAbove = refuseAbove;
  Log.armed = true;
  int result = LoadZbm(nullptr, record, path.c_str(), 1);
  Log.armed = false;
  return {result, Log.peak, Log.largest};
}

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string folder = MakeScratchFolder("alloc");
  std::string path = folder + name;
  WriteFileBytes(path, bytes);
  return path;
}

// n back-references of length 127 from distance 0: the most output that
// a stream can ask for per bit.
std::vector<uint8_t> ExpandingStream(size_t n) {
  ZbmBitWriter w;
  ZbmStartStream(w);
  for (size_t i = 0; i < n; i++) ZbmPutBackReference(w, 127, 0);
  ZbmPutEnd(w);
  return w.bytes;
}

std::vector<uint8_t> TinyStream() {
  ZbmBitWriter w;
  ZbmStartStream(w);
  const uint8_t ab[2] = {0xBD, 0xB2};
  ZbmPutLiteralRun(w, ab, 2);
  ZbmPutEnd(w);
  return w.bytes;
}

class AllocBound : public ::testing::Test {
 protected:
  void SetUp() override { memset(&record, 0, sizeof record); }
  void TearDown() override { ReleaseSurface(nullptr, &record); }
  ImageRecord record;
};

// The hook sees the reader's buffers at all: a stream that really expands
// to 127 x 2000 bytes is measured at least that large.
TEST_F(AllocBound, HookSeesTheOutputBuffer) {
  std::vector<uint8_t> file = WrapZbmStream(ExpandingStream(2000), 127 * 2000);
  Measured m = LoadMeasured(WriteScratch("expand.zbm", file), &record);
  EXPECT_GE(m.largest, 127u * 2000u);
  EXPECT_LE(m.peak, Bound(file.size(), 127 * 2000));
}

// Hostile decodedSize values with short streams: what is allocated follows
// the file's size, not the header's claim.
TEST_F(AllocBound, DecodedSizeDoesNotInflateTheAllocation) {
  struct Case {
    const char* name;
    uint32_t decodedSize;
    std::vector<uint8_t> stream;
  };
  const Case cases[] = {
      {"ffffffff-tiny", 0xFFFFFFFFu, TinyStream()},
      {"fffffff6-tiny", 0xFFFFFFF6u, TinyStream()},  // + 10 wraps to 0 in 32 bits
      {"fffffff5-tiny", 0xFFFFFFF5u, TinyStream()},
      {"ffffffff-end-only", 0xFFFFFFFFu, {0x00, 0x00}},
      {"ffffffff-expanding", 0xFFFFFFFFu, ExpandingStream(100)},
      {"zero-tiny", 0, TinyStream()},
      {"89-expanding", 89, ExpandingStream(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = WrapZbmStream(c.stream, c.decodedSize);
    Measured m = LoadMeasured(WriteScratch(std::string(c.name) + ".zbm", file), &record);
    EXPECT_EQ(m.result, 0);  // none of them is a whole image
    printf("  %-20s file %5zu bytes: peak %7zu bytes held, largest block %7zu, bound %7zu\n", c.name, file.size(),
           m.peak, m.largest, Bound(file.size(), c.decodedSize));
    EXPECT_LE(m.peak, Bound(file.size(), c.decodedSize));
    EXPECT_LT(m.largest, size_t{1} << 20);
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_NE(CapturedBoxes[0].text, "Memory allocation Error Not Enough Memory");
  }
}

// A valid image whose stream expands far: the bound still holds with the
// surface made.
TEST_F(AllocBound, ValidImageStaysWithinTheBound) {
  BmpSpec bmpSpec = PlainBmpSpec(300, 200, 24);
  std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  std::vector<uint8_t> file = ZbmOf(bmp);
  Measured m = LoadMeasured(WriteScratch("valid.zbm", file), &record);
  ASSERT_EQ(m.result, 1);
  EXPECT_TRUE(CapturedBoxes.empty());
  EXPECT_LE(m.peak, Bound(file.size(), static_cast<uint32_t>(bmp.size())));
}

// Run-length data: the surface is not bounded by the rows in the file but
// by what the stream can describe (about 128 bytes of rows a byte, beyond
// a 1 MiB floor). A few bytes claiming 8192 x 8192 pixels are refused
// before any surface is made; a blank image within the floor loads.
TEST_F(AllocBound, RunLengthImageCannotClaimAHugeSurface) {
  const struct {
    const char* name;
    int32_t width, height;
    int result;
  } cases[] = {{"8192-squared", 8192, 8192, 0}, {"1024-squared", 1024, 1024, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec bmpSpec = PlainBmpSpec(c.width, c.height, 8);
    bmpSpec.compression = BI_RLE8;
    bmpSpec.pixels = {0x00, 0x01};  // end of image: every pixel 0
    std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
    std::vector<uint8_t> file = ZbmOf(bmp);
    Measured m = LoadMeasured(WriteScratch(std::string("rle-") + c.name + ".zbm", file), &record);
    EXPECT_EQ(m.result, c.result);
    const size_t surface = c.result ? static_cast<size_t>(c.width) * c.height : 0;
    EXPECT_LE(m.peak, Bound(file.size(), static_cast<uint32_t>(bmp.size())) + surface);
    if (c.result == 0) {
      ASSERT_EQ(CapturedBoxes.size(), 1u);
      EXPECT_EQ(CapturedBoxes[0].text, kRunLengthDataTooShort);
      EXPECT_LT(m.largest, size_t{1} << 20);
    }
  }
}

// A refused allocation of the output buffer or of the input buffer is the
// -1 report: result 0, one box, the image shown before untouched.
TEST_F(AllocBound, FailedAllocationGivesTheNoMemoryReport) {
  BmpSpec bmpSpec = PlainBmpSpec(8, 8, 24);
  std::vector<uint8_t> bmp = MakeBmp(bmpSpec);
  std::vector<uint8_t> good = ZbmOf(bmp);
  ClearCaptured();
  ASSERT_EQ(LoadZbm(nullptr, &record, WriteScratch("before.zbm", good).c_str(), 1), 1);
  ImageRecord before;
  memcpy(&before, &record, sizeof record);

  const size_t refuseAbove = kSanitizerRefusesAbove ? kSanitizerRefusesAbove : size_t{1} << 20;
  // Output: 50000 expanding tokens (about 110 KB of file) claim 6.35 MB.
  std::vector<uint8_t> expanding = WrapZbmStream(ExpandingStream(50000), 127u * 50000u);
  // Input: a file larger than the threshold (the stream is the end token;
  // the rest is never read), written in pieces that the threshold allows.
  std::string large = WriteScratch("input-buffer.zbm", WrapZbmStream({0x00, 0x00}, 200));
  {
    FILE* f = fopen(large.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> chunk(64 * 1024, 0x55);
    for (size_t written = 0; written <= refuseAbove; written += chunk.size()) {
      ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    }
    fclose(f);
  }
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"output-buffer", WriteScratch("output-buffer.zbm", expanding)}, {"input-buffer", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Measured m = LoadMeasured(c.path, &record, refuseAbove);
    EXPECT_EQ(m.result, 0);
    ASSERT_EQ(CapturedBoxes.size(), 1u);
    EXPECT_EQ(CapturedBoxes[0].text, "Memory allocation Error Not Enough Memory");
    EXPECT_EQ(CapturedBoxes[0].caption, "Q4V Load");
    EXPECT_EQ(memcmp(&before, &record, sizeof record), 0);
  }
}

}  // namespace

// zbmconv's modes, each a call into the viewer's loading and writing code
// (the same checks, the same messages, the same bytes) or the encoder.
#include "cli/cli_modes.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/error_report.h"
#include "base/large_block.h"
#include "base/file_read.h"
#include "cli/cli_listing.h"
#include "cli/cli_paths.h"
#include "cli/cli_report.h"
#include "export/bmp_writer.h"
#include "export/output_file.h"
#include "export/zbm_to_bmp.h"
#include "image/zbm_container.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "image/zbm_load.h"
#include "png/png_file.h"
#include "png/zbm_to_png.h"

namespace {

// The converter takes the blocks of its inputs from operator new, as all
// the rest of its memory, so that a file too large for what is left is
// refused like any other want of memory. It reads no file above 4 GiB: a
// ZBM or BMP file describes its sizes in 32 bits.
// Large pages are asked for before the file is read into it.
void* AllocateInput(size_t size) {
  try {
    void* block = ::operator new(size);
    AskForLargePages(block, size);
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void ReleaseInput(void* block) { ::operator delete(block); }
// Room after the bytes for what the encoder reads past an image.
const WholeFileRead kInputRead = {kZbmEncodeSlack, 0xFFFFFFFFu, AllocateInput, ReleaseInput};

// A whole output made in memory, written as the destination says: into its
// file, or onto standard output.
bool Deliver(const Destination& to, const ZbmFileBytes& file) {
  const char* out = to.ToStandardOutput() ? kStandardOutputTarget : to.path.c_str();
  return WriteWholeFile(StandardErrorReporter(), out, file.bytes, file.size) == 1;
}

const char* CompressionName(uint32_t compression) {
  return compression == BI_BITFIELDS ? "BI_BITFIELDS" : compression == BI_RGB ? "BI_RGB" : "other";
}

// What --info keeps of a ZBM file while it is open: the image, loaded as
// LoadZbm loads it, the header and the file's size.
struct InfoRead {
  ImageRecord* record;
  const char* path;
  uint8_t head[kZbmHeaderSize];
  size_t fileSize;
};

int LoadForInfo(void* context, uint8_t* bytes, size_t size) {
  InfoRead* info = static_cast<InfoRead*>(context);
  if (!LoadZbmBytes(StandardErrorReporter(), info->record, info->path, bytes, size)) return 0;
  // The header has been checked: the file holds it whole.
  memcpy(info->head, bytes, kZbmHeaderSize);
  info->fileSize = size;
  return 1;
}

// --info: the header fields of the file, and the image as the viewer
// loads it, from one read of the file.
bool ShowInfo(const Job& job, ImageRecord* record, const Destination&) {
  if (!CheckSourcePath(StandardErrorReporter(), job.path.c_str())) return false;
  InfoRead zbm = {record, job.path.c_str(), {}, 0};
  if (ReadWholeFile(StandardErrorReporter(), job.path.c_str(), LargeBlockRead(kZbmInputSlack), LoadForInfo, &zbm) != 1) return false;
  const uint8_t* head = zbm.head;
  const ZbmHeader header = ReadZbmHeader(head);
  const BITMAPINFOHEADER& h = record->header;
  printf("%s\n", PrintableName(job.path).c_str());
  printf("  file size     %ld\n", static_cast<long>(zbm.fileSize));
  printf("  signature     %02X %02X %02X %02X %02X %02X\n", head[0], head[1], head[2], head[3], head[4], head[5]);
  printf("  decodedSize   %u\n", static_cast<unsigned>(header.decodedSize));
  printf("  streamOffset  %u\n", static_cast<unsigned>(header.streamOffset));
  printf("  width         %d\n", static_cast<int>(record->width));
  printf("  height        %d\n", static_cast<int>(record->height));
  printf("  depth         %d\n", static_cast<int>(record->depth));
  printf("  compression   %u (%s)\n", static_cast<unsigned>(h.biCompression), CompressionName(h.biCompression));
  if (h.biCompression == BI_BITFIELDS) {
    uint32_t masks[3];
    memcpy(masks, record->colors, sizeof masks);
    printf("  masks         %08X %08X %08X\n", static_cast<unsigned>(masks[0]), static_cast<unsigned>(masks[1]),
           static_cast<unsigned>(masks[2]));
  }
  if (ferror(stdout)) EndForFailedListing();
  PutListing("");
  return true;
}

// What --encode makes of one input while the file is open.
struct EncodeWork {
  const Job* job;
  ZbmFileBytes (*encode)(uint8_t* bmp, size_t size);  // the optimal or the quick parse
  ZbmFileBytes zbm;
};

// The image is encoded where it lies (read from the file, or made from the
// PNG file), with the encoder's room after it: no copy of it is made.
int EncodeBytes(void* context, uint8_t* bytes, size_t size) {
  EncodeWork* work = static_cast<EncodeWork*>(context);
  uint8_t* bmp = bytes;
  size_t bmpSize = size;
  std::vector<uint8_t> fromPng;
  if (EndsInExtension(work->job->path, ".png")) {
    if (!MakeBmpFromPng(StandardErrorReporter(), work->job->path.c_str(), bytes, size, &fromPng)) return 0;
    bmpSize = fromPng.size();
    fromPng.resize(bmpSize + kZbmEncodeSlack);
    bmp = fromPng.data();
  }
  memset(bmp + bmpSize, 0, kZbmEncodeSlack);
  // The viewer's own checks, so that what is written can be shown again
  // (those of ZBmake2, without the surface it would fill).
  ImageRecord record = {};
  record.direction = 1;
  ImagePixels pixels;
  if (const char* refusal = ReadImageIntoRecord(&record, bmp, bmpSize, &pixels)) {
    ReportSurfaceError(StandardErrorReporter(), refusal);
    return 0;
  }
  work->zbm = work->encode(bmp, bmpSize);
  return 1;
}

// --encode: a BMP image that the viewer can show, as a ZBM file; a file
// named .png is read as PNG and becomes such a BMP image first.
bool Encode(const Job& job, const Destination& to, ZbmFileBytes (*encode)(uint8_t*, size_t)) {
  EncodeWork work = {&job, encode, {}};
  if (ReadWholeFile(StandardErrorReporter(), job.path.c_str(), kInputRead, EncodeBytes, &work) != 1) return false;
  return Deliver(to, work.zbm);
}
bool EncodeOne(const Job& job, ImageRecord*, const Destination& to) { return Encode(job, to, EncodeZbmFileInPlace); }
// --encode --fast
bool EncodeOneFast(const Job& job, ImageRecord*, const Destination& to) { return Encode(job, to, EncodeZbmFastFileInPlace); }

// A ZBM file as a BMP file, straight from the decoded image (the viewer's
// checks and reports, WriteBmp's bytes, no surface), with the input read a
// piece at a time into a block kept for the next file, and the rows written
// as they are decoded: into the output file, or onto standard output.
bool ConvertToBmp(const Job& job, ImageRecord*, const Destination& to) {
  static ZbmToBmpBlocks blocks;
  const char* out = to.ToStandardOutput() ? kStandardOutputTarget : to.path.c_str();
  return ConvertZbmToBmp(StandardErrorReporter(), job.path.c_str(), out, &blocks) != 0;
}

// A ZBM file as a PNG file, the same way: its rows encoded as they are
// decoded.
bool ConvertToPng(const Job& job, ImageRecord*, const Destination& to) {
  static ZbmToPngBlocks blocks;
  const char* out = to.ToStandardOutput() ? kStandardOutputTarget : to.path.c_str();
  return ConvertZbmToPng(StandardErrorReporter(), job.path.c_str(), out, &blocks) != 0;
}

const ModeEntry kToBmp = {{".zbm"}, ".BMP", "converted", ConvertToBmp};
const ModeEntry kToPng = {{".zbm"}, ".PNG", "converted", ConvertToPng};
const ModeEntry kEncode = {{".bmp", ".png"}, ".ZBM", "converted", EncodeOne};
const ModeEntry kEncodeFast = {{".bmp", ".png"}, ".ZBM", "converted", EncodeOneFast};
const ModeEntry kInfo = {{".zbm"}, nullptr, "read", ShowInfo};

}  // namespace

const ModeEntry& ModeOf(const Options& options) {
  if (options.mode == Mode::Info) return kInfo;
  if (options.mode == Mode::Encode) return options.fast ? kEncodeFast : kEncode;
  return options.format == OutputFormat::Png ? kToPng : kToBmp;
}

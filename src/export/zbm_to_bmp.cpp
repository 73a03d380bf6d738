#include "export/zbm_to_bmp.h"

#include <cstdlib>
#include <cstring>

#include "base/error_report.h"
#include "base/large_block.h"
#include "export/bmp_writer.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"
#include "image/zbm_reader.h"

namespace {

// The decoder's input is let go of a few megabytes at a time, so that the
// pages of a large file do not stay in memory beside its decoded image.
constexpr size_t kForgetStep = size_t{2} << 20;

struct InputProgress {
  ZbmInputProgress progress;  // first: the decoder hands this back
  const FileView* view;
};

void ForgetPassedInput(ZbmInputProgress* progress, const uint8_t* reached) {
  InputProgress* p = reinterpret_cast<InputProgress*>(progress);
  ForgetFileBytes(*p->view, reached);
  p->progress.next = reached + kForgetStep;
}

struct Conversion {
  HWND window;
  const char* outputPath;
};

// The image's record as ZBmake2 leaves it (bottom-up, the palette's marks
// in the colour table), its pixels the rows that the surface would hold:
// the decoded rows themselves, or the run-length data decoded into rows of
// their own. Then WriteBmp.
int WriteDecoded(HWND window, const char* outputPath, const uint8_t* image, size_t length) {
  ImageRecord record = {};
  record.direction = 1;
  ImagePixels pixels;
  if (const char* refusal = ReadImageIntoRecord(&record, image, length, &pixels)) {
    ReportSurfaceError(window, refusal);
    return 0;
  }
  uint8_t* decodedRows = nullptr;
  if (pixels.runLength) {
    const size_t size = record.header.biSizeImage;
    decodedRows = static_cast<uint8_t*>(AllocateLargeBlock(size ? size : 1));
    if (decodedRows == nullptr) {
      // Where the viewer's surface could not be had.
      ReportSurfaceError(window, "内部エラーです（CreateDIBSection in ZBmake2）");
      return 0;
    }
    DecodeRunLengthRows(&record, pixels, decodedRows);
    record.pixels = decodedRows;
  } else {
    record.pixels = const_cast<uint8_t*>(pixels.data);  // only read
  }
  record.depth = record.header.biBitCount;
  // BuildPalette marks the entries of a palette it makes.
  if (record.depth == 4 || record.depth == 8)
    for (int i = 0; i < (1 << record.depth); i++) record.colors[i].rgbReserved = 1;
  const int written = WriteBmp(window, outputPath, &record);
  free(decodedRows);
  return written;
}

int ConvertView(void* context, const FileView& view) {
  const Conversion* c = static_cast<const Conversion*>(context);
  InputProgress progress = {{view.bytes + kForgetStep, ForgetPassedInput}, &view};
  ZbmDecodedImage decoded;
  const char* refusal = DecodeZbmImage(view.bytes, view.size, &decoded, &progress.progress);
  // The input is not read again.
  ForgetFileBytes(view, view.bytes + view.size);
  int result = 0;
  if (refusal == kZbmNoOutputMemory) {
    ShowError(c->window, NoMemory, nullptr);
  } else if (refusal != nullptr) {
    ReportError(c->window, GeneralError, "%s", refusal);
  } else {
    result = WriteDecoded(c->window, c->outputPath, decoded.image, decoded.length);
  }
  free(decoded.image);
  return result;
}

}  // namespace

int ConvertZbmToBmp(HWND window, const char* inputPath, const char* outputPath, SpareBlock* spare) {
  // LoadZbm's own refusal: the record's sourcePath must take the path.
  if (strlen(inputPath) >= sizeof(ImageRecord::sourcePath)) {
    ReportError(window, GeneralError, "path too long");
    return 0;
  }
  Conversion c = {window, outputPath};
  return ViewWholeFile(window, inputPath, SIZE_MAX - kZbmInputSlack, spare, ConvertView, &c);
}

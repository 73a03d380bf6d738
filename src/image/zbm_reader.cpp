#include "image/zbm_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "image/error_report.h"
#include "image/large_block.h"
#include "image/zbm_decode.h"
#include "image/zbm_format.h"

namespace {

// Windows refuses to open a folder as a file; elsewhere fopen takes it, so
// the portable build refuses it in the same way before opening.
bool IsFolder(const char* path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// A refusal of the reader's own, worded in detail.
void ReportGeneral(HWND window, const char* detail) {
  FormatTitleText("%s", detail);
  ShowError(window, GeneralError, TitleText);
}

}  // namespace

int LoadZbm(HWND window, ImageRecord* record, const char* path, int imageNumber) {
  (void)imageNumber;
  // sourcePath must take the path whole.
  if (strlen(path) >= sizeof record->sourcePath) {
    ReportGeneral(window, "path too long");
    return 0;
  }

  FILE* file = IsFolder(path) ? nullptr : fopen(path, "rb");
  if (file == nullptr) {
    FormatTitleText("open read file [%s]", path);
    ShowError(window, OpenFailed, TitleText);
    return 0;
  }

  long measured = -1;
  if (fseek(file, 0, SEEK_END) == 0) measured = ftell(file);
  if (measured < 0 || fseek(file, 0, SEEK_SET) != 0) {
    ShowError(window, ReadFailed, nullptr);
    fclose(file);
    return 0;
  }
  size_t fileSize = static_cast<size_t>(measured);

  uint8_t* input = static_cast<uint8_t*>(AllocateLargeBlock(fileSize + kZbmInputSlack));
  if (input == nullptr) {
    ShowError(window, NoMemory, nullptr);
    fclose(file);
    return 0;
  }

  if (fread(input, 1, fileSize, file) != fileSize) {
    ShowError(window, ReadFailed, nullptr);
    free(input);
    fclose(file);
    return 0;
  }

  ZbmHeader header;
  if (const char* refusal = CheckZbmHeader(input, fileSize, &header)) {
    ReportGeneral(window, refusal);
    free(input);
    fclose(file);
    return 0;
  }

  uint64_t capacity = ZbmOutputCapacity(header, fileSize);
  uint8_t* output = nullptr;
  if (capacity <= SIZE_MAX) output = static_cast<uint8_t*>(AllocateClearedLargeBlock(static_cast<size_t>(capacity)));
  if (output == nullptr) {
    ShowError(window, NoMemory, nullptr);
    free(input);
    fclose(file);
    return 0;
  }

  uint64_t limit = ZbmOutputLimit(header, capacity);
  ZbmDecodeResult decoded =
      DecodeZbmStream(input + header.streamOffset, input + fileSize, output, output + static_cast<size_t>(limit));
  if (decoded.refusal != nullptr) {
    ReportGeneral(window, decoded.refusal);
    free(output);
    free(input);
    fclose(file);
    return 0;
  }

  for (size_t i = 0; i < kZbmInvertedBytes; i++) output[i] = static_cast<uint8_t>(~output[i]);

  if (ZBmake2(window, record, output, decoded.decodedLength, 0) != 1) {
    free(output);
    free(input);
    fclose(file);
    return 0;
  }

  free(output);
  free(input);
  fclose(file);
  CopyText(record->sourcePath, sizeof record->sourcePath, path);
  record->imageCount = 1;
  record->imageIndex = 1;
  return 1;
}

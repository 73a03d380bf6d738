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

}  // namespace

int LoadZbm(HWND window, ImageRecord* record, const char* path, int imageNumber) {
  (void)imageNumber;
  FILE* file = nullptr;
  uint8_t* input = nullptr;
  size_t fileSize = 0;
  long measured = -1;

  // sourcePath must take the path whole.
  if (strlen(path) >= sizeof record->sourcePath) {
    ReportError(window, GeneralError, "path too long");
    return 0;
  }
  file = IsFolder(path) ? nullptr : fopen(path, "rb");
  if (file == nullptr) {
    ReportError(window, OpenFailed, "open read file [%s]", path);
    return 0;
  }

  if (fseek(file, 0, SEEK_END) == 0) measured = ftell(file);
  if (measured < 0 || fseek(file, 0, SEEK_SET) != 0) goto unreadable;
  fileSize = static_cast<size_t>(measured);
  input = static_cast<uint8_t*>(AllocateLargeBlock(fileSize + kZbmInputSlack));
  if (input == nullptr) {
    ShowError(window, NoMemory, nullptr);
    goto failed;
  }
  if (fread(input, 1, fileSize, file) != fileSize) goto unreadable;
  if (LoadZbmBytes(window, record, path, input, fileSize) != 1) goto failed;  // reported there
  free(input);
  fclose(file);
  return 1;

  // Every failure once the file is open: its box is shown first, while the
  // file is still open, then the input buffer and the file are given back.
unreadable:
  ShowError(window, ReadFailed, nullptr);
failed:
  free(input);
  fclose(file);
  return 0;
}

int LoadZbmBytes(HWND window, ImageRecord* record, const char* path, const uint8_t* input, size_t fileSize) {
  ZbmHeader header;
  uint64_t capacity = 0;
  uint8_t* output = nullptr;
  ZbmDecodeResult decoded;
  const char* refusal = CheckZbmHeader(input, fileSize, &header);
  if (refusal != nullptr) goto refused;

  capacity = ZbmOutputCapacity(header, fileSize);
  if (capacity <= SIZE_MAX) output = static_cast<uint8_t*>(AllocateClearedLargeBlock(static_cast<size_t>(capacity)));
  if (output == nullptr) {
    ShowError(window, NoMemory, nullptr);
    goto failed;
  }
  decoded = DecodeZbmStream(input + header.streamOffset, input + fileSize, output,
                            output + static_cast<size_t>(ZbmOutputLimit(header, capacity)), ZbmOutputCleared);
  refusal = decoded.refusal;
  if (refusal != nullptr) goto refused;

  for (size_t i = 0; i < kZbmInvertedBytes; i++) output[i] = static_cast<uint8_t>(~output[i]);
  if (ZBmake2(window, record, output, decoded.decodedLength, 0) != 1) goto failed;  // its own box is shown

  free(output);
  CopyText(record->sourcePath, sizeof record->sourcePath, path);
  record->imageCount = 1;
  record->imageIndex = 1;
  return 1;

  // Every failure: the box first, then the output buffer is given back.
refused:
  ReportError(window, GeneralError, "%s", refusal);
failed:
  free(output);
  return 0;
}

// Process-wide state and limits shared by every part of the program.
// Everything runs on the thread of the message loop; nothing is locked.
#pragma once

#include <cstdarg>

#include "win_types.h"

// Path buffers (open dialog, drops, sourcePath, SavePath).
constexpr int kPathSize = 1040;
// Detail texts and the title after a save are formatted here. Room for the
// longest format that carries a path plus a whole 1039-byte path, so that a
// message never loses the end of the file name it is about.
constexpr int kTitleTextSize = kPathSize + 64;

// Kinds of failure shown by ShowError.
enum StatusCode : int {
  NoMemory = -1,
  OpenFailed = -2,
  ReadFailed = -3,
  WriteFailed = -4,
  GeneralError = -5,
};

enum ScaleMode : int32_t {
  ShrinkToFit = 0,
  AlwaysFit = 1,
  NoScaling = 2,
};

struct ViewSettings {
  int32_t followImage;  // 1: the client area follows each image's size
  int32_t scaleMode;    // a ScaleMode
};

extern ViewSettings Settings;
extern char OpenPath[kPathSize];
extern char SavePath[kPathSize];
extern char TitleText[kTitleTextSize];

// Formats into TitleText, cutting a text that would not fit.
void FormatTitleText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void FormatTitleTextV(const char* format, va_list args);

// Copies src into dst (capacity bytes), cut to fit and always terminated.
void CopyText(char* dst, size_t capacity, const char* src);

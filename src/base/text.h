// The limits of the program's paths and texts, the one buffer that reports
// and the title after a save are formatted into, and the text helpers that
// cut a text to fit. Everything runs on one thread; nothing is locked.
#pragma once

#include <cstdarg>
#include <cstddef>

// Path buffers (open dialog, drops, sourcePath, the save path).
constexpr int kPathSize = 1040;
// Detail texts and the title after a save are formatted here. Room for the
// longest format that carries a path plus a whole 1039-byte path, so that a
// message never loses the end of the file name it is about.
constexpr int kTitleTextSize = kPathSize + 64;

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

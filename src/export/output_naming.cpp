// Paths taken apart by the characters of a code page (CP932, UTF-8), the
// program's folder, and an output's name after its source's.
#include "export/output_naming.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

CodePageRule MakeCp932Rule() {
  CodePageRule rule{};
  for (int b = 0; b < 256; b++) rule.length[b] = 1;
  for (int b = 0x81; b <= 0x9F; b++) rule.length[b] = 2;
  for (int b = 0xE0; b <= 0xFC; b++) rule.length[b] = 2;
  rule.continuationTrail = false;
  return rule;
}

CodePageRule MakeUtf8Rule() {
  CodePageRule rule{};
  for (int b = 0; b < 256; b++) rule.length[b] = 1;
  for (int b = 0xC2; b <= 0xDF; b++) rule.length[b] = 2;
  for (int b = 0xE0; b <= 0xEF; b++) rule.length[b] = 3;
  for (int b = 0xF0; b <= 0xF4; b++) rule.length[b] = 4;
  rule.continuationTrail = true;
  return rule;
}

// Copies [begin, end) of path into piece, cut to at most 259 bytes without
// splitting a character.
void CopyPiece(const CodePageRule& rule, const char* begin, const char* end, char* piece) {
  const char* cut = begin;
  while (cut < end) {
    size_t length = CharacterLength(rule, cut);
    if (cut + length > end) length = static_cast<size_t>(end - cut);
    if (static_cast<size_t>(cut - begin) + length > kPathPieceSize - 1) break;
    cut += length;
  }
  size_t n = static_cast<size_t>(cut - begin);
  memcpy(piece, begin, n);
  piece[n] = '\0';
}

}  // namespace

const CodePageRule& Cp932Rule() {
  static const CodePageRule rule = MakeCp932Rule();
  return rule;
}

const CodePageRule& Utf8Rule() {
  static const CodePageRule rule = MakeUtf8Rule();
  return rule;
}

size_t CharacterLength(const CodePageRule& rule, const char* text) {
  size_t length = rule.length[static_cast<uint8_t>(text[0])];
  if (text[0] == '\0' || length <= 1) return 1;
  for (size_t k = 1; k < length; k++) {
    uint8_t b = static_cast<uint8_t>(text[k]);
    if (b == 0) return k;
    if (rule.continuationTrail && (b & 0xC0) != 0x80) return k;
  }
  return length;
}

namespace {

// Where the four pieces of a path lie in it, uncut.
struct PathSpans {
  const char* folderBegin;     // the drive is [path, folderBegin)
  const char* folderEnd;       // the name begins here
  const char* extensionBegin;  // the extension runs to the end
  const char* end;
};

// Whether the single-byte character c separates folders under rule.
bool IsSeparator(const PathRule& rule, char c) { return c == '/' || (rule.windowsSyntax && c == '\\'); }

PathSpans FindSpans(const PathRule& rule, const char* path) {
  const CodePageRule& codePage = rule.codePage;
  PathSpans s;
  s.end = path + strlen(path);

  // Drive: the first two characters when the second one is a colon.
  s.folderBegin = path;
  if (rule.windowsSyntax && path < s.end) {
    const char* second = path + CharacterLength(codePage, path);
    if (second < s.end && *second == ':') s.folderBegin = second + 1;
  }

  // One walk over the characters behind the drive: the end of the last
  // separator and the last dot.
  s.folderEnd = s.folderBegin;
  const char* lastDot = nullptr;
  for (const char* p = s.folderBegin; p < s.end;) {
    size_t length = CharacterLength(codePage, p);
    if (length == 1) {
      if (IsSeparator(rule, *p)) {
        s.folderEnd = p + 1;
        lastDot = nullptr;  // a dot in a folder name is no extension
      } else if (*p == '.') {
        lastDot = p;
      }
    }
    p += length;
  }
  s.extensionBegin = lastDot ? lastDot : s.end;
  return s;
}

}  // namespace

void SplitPathIn(const PathRule& rule, const char* path, char* drive, char* folder, char* name,
                 char* extension) {
  const PathSpans s = FindSpans(rule, path);
  CopyPiece(rule.codePage, path, s.folderBegin, drive);
  CopyPiece(rule.codePage, s.folderBegin, s.folderEnd, folder);
  CopyPiece(rule.codePage, s.folderEnd, s.extensionBegin, name);
  CopyPiece(rule.codePage, s.extensionBegin, s.end, extension);
}

size_t FolderPartLength(const char* path) {
  return static_cast<size_t>(FindSpans(SystemPathRule(), path).folderEnd - path);
}

bool EndsWithSeparatorIn(const PathRule& rule, const char* path) {
  bool separator = false;
  for (const char* p = path; *p != '\0'; p += CharacterLength(rule.codePage, p))
    separator = CharacterLength(rule.codePage, p) == 1 && IsSeparator(rule, *p);
  return separator;
}

bool EndsWithSeparator(const char* path) { return EndsWithSeparatorIn(SystemPathRule(), path); }

void SplitPath(const char* path, char* drive, char* folder, char* name, char* extension) {
  SplitPathIn(SystemPathRule(), path, drive, folder, name, extension);
}

void GetProgramFolder(char* out) {
  char program[kPathSize];
  if (!GetProgramFilePath(program, sizeof program)) program[0] = '\0';
  char drive[kPathPieceSize], folder[kPathPieceSize], name[kPathPieceSize], extension[kPathPieceSize];
  SplitPath(program, drive, folder, name, extension);
  snprintf(out, kPathSize, "%s%s", drive, folder);
}

std::string ComposeOutputPathIn(const PathRule& rule, const char* out, const char* sourcePath, const char* extension,
                                int32_t imageCount, int32_t imageIndex) {
  // Not cut to the 259 bytes of SplitPath: a long folder or base name must
  // not turn into another folder or another name.
  const PathSpans where = FindSpans(rule, out);
  const PathSpans source = FindSpans(rule, sourcePath);
  std::string result(out, where.folderEnd);
  result.append(source.folderEnd, source.extensionBegin);

  // Signed comparisons: 0 and negative counts take the plain number.
  char ending[32] = "";
  const int index = static_cast<int>(imageIndex);
  if (imageCount == 1) {
    ending[0] = '\0';
  } else if (imageCount < 10) {
    snprintf(ending, sizeof ending, "_%d", index);
  } else if (imageCount < 100) {
    snprintf(ending, sizeof ending, "_%02d", index);
  } else if (imageCount < 1000) {
    snprintf(ending, sizeof ending, "_%03d", index);
  } else {
    snprintf(ending, sizeof ending, "_%d", index);
  }
  result += ending;
  result += extension;
  return result;
}

std::string ComposeOutputPath(const char* out, const char* sourcePath, const char* extension, int32_t imageCount,
                              int32_t imageIndex) {
  return ComposeOutputPathIn(SystemPathRule(), out, sourcePath, extension, imageCount, imageIndex);
}

int CheckOutputPath(Reporter to, const std::string& path) {
  if (path.size() < static_cast<size_t>(kPathSize)) return 1;
  ReportError(to, GeneralError, "output path too long [%s]", path.c_str());
  return 0;
}

int MakeOutputPath(char* out, const char* sourcePath, const char* extension, int32_t imageCount,
                   int32_t imageIndex) {
  const std::string path = ComposeOutputPath(out, sourcePath, extension, imageCount, imageIndex);
  CopyText(out, kPathSize, path.c_str());
  return path.size() < static_cast<size_t>(kPathSize) ? 1 : 0;
}

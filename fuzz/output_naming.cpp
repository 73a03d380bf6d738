// Fuzz target: SplitPath (in both code-page modes, under Windows or POSIX
// syntax) and MakeOutputPath on arbitrary bytes (input layout:
// naming_input.h).
//
// SplitPathIn, in code page 932 or UTF-8, under either syntax:
// - every piece fits its 260-byte buffer, terminated;
// - a path of at most 259 bytes comes apart without loss: drive, folder,
//   name and extension put together give the path again;
// - the drive is empty or one character and a colon; the folder is empty
//   or ends with a separator (a slash, or under Windows syntax a
//   backslash too; under POSIX syntax the drive is always empty); the
//   name holds no separator, and
//   no dot when there is no extension; the extension is empty or one dot
//   and no further dot or separator. Characters are walked with a lead-byte
//   table of this file's own, so a second byte 0x5C or 0x2E of a
//   double-byte character never counts as a separator or a dot.
// MakeOutputPath and ComposeOutputPath:
// - the result fits the 1040-byte buffer, terminated;
// - whenever the whole result fits, it is exactly the drive and folder of
//   what out held, the base name of the source, the ending that imageCount
//   chooses and the extension: it names the file that the caller asked for,
//   in the folder that the caller asked for; when it does not fit, the
//   result is 0, so that no caller writes to a cut name;
// - ComposeOutputPath gives the same path whole, at any length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "export/output_naming.h"
#include "fuzz_support.h"
#include "naming_input.h"

namespace {

bool Cp932Lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Positions of the single-byte characters of text, walked from its start.
// In UTF-8 every byte of a multi-byte character is 0x80 or above, so bytes
// are characters for this purpose.
template <typename Visit>
void WalkSingles(bool cp932, const std::string& text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (cp932 && Cp932Lead(b) && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    visit(i, text[i]);
    i++;
  }
}

// The syntax a path is split under: Windows (backslashes and drives) or
// POSIX (only slashes).
bool IsSeparator(bool windows, char c) { return c == '/' || (windows && c == '\\'); }

// Bytes of the first character of text (the drive's first character).
size_t FirstCharacterLength(bool cp932, const std::string& text) {
  if (text.empty()) return 0;
  uint8_t b = static_cast<uint8_t>(text[0]);
  size_t want = 1;
  if (cp932) {
    want = Cp932Lead(b) ? 2 : 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    want = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    want = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    want = 4;
  }
  size_t n = 1;
  while (n < want && n < text.size() && (cp932 || (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)) n++;
  return n;
}

struct WholePieces {
  std::string drive, folder, name, extension;
};

// The pieces of path with nothing cut, by the rule of the format: the
// drive is the first two characters when the second is a colon, the folder
// runs to the last separator, the extension from the last dot behind it.
WholePieces SplitWhole(bool cp932, bool windows, const std::string& path) {
  WholePieces w;
  size_t first = FirstCharacterLength(cp932, path);
  size_t folderBegin = (windows && path.size() > first && path[first] == ':') ? first + 1 : 0;
  std::string rest = path.substr(folderBegin);
  size_t folderEnd = 0, dot = std::string::npos;
  WalkSingles(cp932, rest, [&](size_t at, char c) {
    if (IsSeparator(windows, c)) {
      folderEnd = at + 1;
      dot = std::string::npos;
    } else if (c == '.') {
      dot = at;
    }
  });
  if (dot == std::string::npos) dot = rest.size();
  w.drive = path.substr(0, folderBegin);
  w.folder = rest.substr(0, folderEnd);
  w.name = rest.substr(folderEnd, dot - folderEnd);
  w.extension = rest.substr(dot);
  return w;
}

// The code page that SplitPath and MakeOutputPath use: the ANSI code page
// on Win32 (932 under the Japanese locale), UTF-8 elsewhere.
bool SystemIsCp932() {
  const CodePageRule& rule = SystemCodePageRule();
  return !rule.continuationTrail && rule.length[0x95] == 2;
}

struct Pieces {
  std::unique_ptr<char[]> drive{new char[kPathPieceSize]};
  std::unique_ptr<char[]> folder{new char[kPathPieceSize]};
  std::unique_ptr<char[]> name{new char[kPathPieceSize]};
  std::unique_ptr<char[]> extension{new char[kPathPieceSize]};
};

void CheckSplit(bool cp932, bool windows, const std::string& path) {
  Pieces p;
  for (char* piece : {p.drive.get(), p.folder.get(), p.name.get(), p.extension.get()}) memset(piece, 0x7F, kPathPieceSize);
  const PathRule rule = {cp932 ? Cp932Rule() : Utf8Rule(), windows};
  SplitPathIn(rule, path.c_str(), p.drive.get(), p.folder.get(), p.name.get(), p.extension.get());
  for (char* piece : {p.drive.get(), p.folder.get(), p.name.get(), p.extension.get()}) {
    FUZZ_CHECK(memchr(piece, '\0', kPathPieceSize) != nullptr);
  }
  std::string drive = p.drive.get(), folder = p.folder.get(), name = p.name.get(), extension = p.extension.get();

  if (path.size() <= kPathPieceSize - 1) {
    FUZZ_CHECK(drive + folder + name + extension == path);
    WholePieces whole = SplitWhole(cp932, windows, path);
    FUZZ_CHECK(drive == whole.drive && folder == whole.folder && name == whole.name && extension == whole.extension);
  }
  FUZZ_CHECK(drive.empty() || (windows && drive.back() == ':' && drive.size() == FirstCharacterLength(cp932, drive) + 1));
  if (!folder.empty() && folder.size() < kPathPieceSize - 4) {
    // An uncut folder ends with a separator that is a character of its own.
    size_t last = std::string::npos;
    WalkSingles(cp932, folder, [&](size_t at, char c) {
      if (IsSeparator(windows, c)) last = at;
    });
    FUZZ_CHECK(last == folder.size() - 1);
  }
  WalkSingles(cp932, name, [&](size_t, char c) {
    FUZZ_CHECK(!IsSeparator(windows, c));
    if (extension.empty()) FUZZ_CHECK(c != '.');
  });
  if (!extension.empty()) {
    FUZZ_CHECK(extension[0] == '.');
    WalkSingles(cp932, extension, [&](size_t at, char c) {
      FUZZ_CHECK(!IsSeparator(windows, c));
      FUZZ_CHECK(c != '.' || at == 0);
    });
  }
}

std::string Ending(int32_t count, int32_t index) {
  char number[32];
  if (count == 1) return "";
  if (count >= 10 && count < 100) {
    snprintf(number, sizeof number, "_%02d", static_cast<int>(index));
  } else if (count >= 100 && count < 1000) {
    snprintf(number, sizeof number, "_%03d", static_cast<int>(index));
  } else {
    snprintf(number, sizeof number, "_%d", static_cast<int>(index));
  }
  return number;
}

void CheckOutputPath(const NamingInput& in) {
  std::string outText = in.out.substr(0, kPathSize - 1);
  std::unique_ptr<char[]> out(new char[kPathSize]);
  memset(out.get(), 0x7F, kPathSize);
  memcpy(out.get(), outText.c_str(), outText.size() + 1);

  // What the caller asks for: the whole folder of out, the whole base name
  // of the source.
  bool cp932 = SystemIsCp932();
  bool windows = SystemPathRule().windowsSyntax;
  WholePieces where = SplitWhole(cp932, windows, outText);
  WholePieces source = SplitWhole(cp932, windows, in.source);

  int made = MakeOutputPath(out.get(), in.source.c_str(), in.extension.c_str(), in.imageCount, in.imageIndex);
  FUZZ_CHECK(memchr(out.get(), '\0', kPathSize) != nullptr);
  std::string result = out.get();

  std::string expected = where.drive + where.folder + source.name + Ending(in.imageCount, in.imageIndex) + in.extension;
  // A result that fits is the one asked for; one that does not is refused,
  // so that no caller writes to a cut name.
  if (expected.size() <= kPathSize - 1) {
    FUZZ_CHECK(made == 1);
    FUZZ_CHECK(result == expected);
  } else {
    FUZZ_CHECK(made == 0);
  }

  // The same without the buffer: any length, nothing cut.
  WholePieces longWhere = SplitWhole(cp932, windows, in.out);
  FUZZ_CHECK(ComposeOutputPath(in.out.c_str(), in.source.c_str(), in.extension.c_str(), in.imageCount, in.imageIndex) ==
             longWhere.drive + longWhere.folder + source.name + Ending(in.imageCount, in.imageIndex) + in.extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NamingInput in = DecodeNamingInput(data, size);
  bool cp932 = (in.flags & kNamingCodePage932) != 0;
  bool windows = (in.flags & kNamingPosixSyntax) == 0;
  CheckSplit(cp932, windows, in.out);
  CheckSplit(cp932, windows, in.source);
  CheckOutputPath(in);
  return 0;
}

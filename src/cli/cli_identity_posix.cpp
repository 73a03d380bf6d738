// File identities on POSIX systems: device and inode; whether a folder folds
// case, and names folded as the UTF-8 locale upper-cases them.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <string>

#include "cli/cli_identity.h"

namespace {

std::string IdentityOf(const struct stat& info) {
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// name with the case of its ASCII letters swapped; false when it has none.
bool SwappedCase(const std::string& name, std::string* swapped) {
  *swapped = name;
  bool letters = false;
  for (char& c : *swapped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      letters = true;
    }
  }
  return letters;
}

// 1: the folder (open as dir) takes name and its swapped-case spelling
// for one file, 0: for two, -1: name does not tell (no letters, gone).
int FoldsFor(int dir, const std::string& name) {
  std::string swapped;
  struct stat found, other;
  if (!SwappedCase(name, &swapped) || fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return fstatat(dir, swapped.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(found, other) ? 1 : 0;
}

// The folder asked with a file of its own, made and removed at once.
int FoldsForProbe(int dir) {
  const std::string probe = ".zbmconv-case-probe-" + std::to_string(static_cast<long>(getpid()));
  int file = openat(dir, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) return -1;
  close(file);
  int folds = FoldsFor(dir, probe);
  unlinkat(dir, probe.c_str(), 0);
  return folds;
}

// The C library's case mapping of Unicode, whatever the locale the
// program runs in; null when the system has no UTF-8 locale.
locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}

// The code point of the well-formed UTF-8 character at text[at] and its
// length; 0 for a byte that starts none.
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* point) {
  const uint8_t b = static_cast<uint8_t>(text[at]);
  size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t p = length == 1 ? b : b & (0x7F >> length);
  for (size_t k = 1; k < length; k++) {
    const uint8_t t = static_cast<uint8_t>(text[at + k]);
    if ((t & 0xC0) != 0x80) return 0;
    p = (p << 6) | (t & 0x3F);
  }
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (p < kSmallest[length] || p > 0x10FFFF || (p >= 0xD800 && p <= 0xDFFF)) return 0;
  *point = p;
  return length;
}

void EncodeUtf8(uint32_t p, std::string* to) {
  if (p < 0x80) {
    to->push_back(static_cast<char>(p));
  } else if (p < 0x800) {
    to->push_back(static_cast<char>(0xC0 | (p >> 6)));
    to->push_back(static_cast<char>(0x80 | (p & 0x3F)));
  } else if (p < 0x10000) {
    to->push_back(static_cast<char>(0xE0 | (p >> 12)));
    to->push_back(static_cast<char>(0x80 | ((p >> 6) & 0x3F)));
    to->push_back(static_cast<char>(0x80 | (p & 0x3F)));
  } else {
    to->push_back(static_cast<char>(0xF0 | (p >> 18)));
    to->push_back(static_cast<char>(0x80 | ((p >> 12) & 0x3F)));
    to->push_back(static_cast<char>(0x80 | ((p >> 6) & 0x3F)));
    to->push_back(static_cast<char>(0x80 | (p & 0x3F)));
  }
}

}  // namespace

bool FileIdentity(const std::string& path, std::string* identity) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *identity = IdentityOf(info);
  return true;
}

bool FolderFoldsCase(const std::string& folder) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  int folds = -1;
  // An entry with letters tells without writing anything.
  const int copy = dup(dir);
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (listing != nullptr) {
    while (folds < 0) {
      const dirent* e = readdir(listing);
      if (e == nullptr) break;
      folds = FoldsFor(dir, e->d_name);
    }
    closedir(listing);
  } else if (copy >= 0) {
    close(copy);
  }
  if (folds < 0) folds = FoldsForProbe(dir);
  close(dir);
  return folds != 0;
}

std::string FoldedName(const std::string& name) {
  const locale_t utf8 = Utf8Locale();
  std::string folded;
  for (size_t at = 0; at < name.size();) {
    uint32_t point;
    size_t length = DecodeUtf8(name, at, &point);
    if (length == 0) {
      folded.push_back(name[at++]);  // not UTF-8: the byte as it is
      continue;
    }
    if (point < 0x80) {
      if (point >= 'a' && point <= 'z') point -= 'a' - 'A';
    } else if (utf8 != static_cast<locale_t>(0)) {
      point = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(point), utf8));
    }
    EncodeUtf8(point, &folded);
    at += length;
  }
  return folded;
}

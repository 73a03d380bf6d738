// The viewer's command line split into file names by the Windows rules for
// quotes and backslashes, a character of two bytes taken whole.
#include "app/command_line.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const CodePageRule& rule, const char* line) {
  std::vector<std::string> names;
  const char* p = line != nullptr ? line : "";
  for (;;) {
    while (IsBlank(*p)) p++;
    if (*p == '\0') break;

    std::string name;
    bool quoted = false;
    // A quote left open carries the name to the end of the line, blanks included.
    while (*p != '\0' && (quoted || !IsBlank(*p))) {
      size_t length = CharacterLength(rule, p);
      if (length > 1) {  // a character of several bytes: none of them is special
        name.append(p, length);
        p += length;
        continue;
      }
      if (*p == '\\') {
        size_t backslashes = 0;
        while (p[backslashes] == '\\') backslashes++;
        if (p[backslashes] != '"') {
          name.append(backslashes, '\\');
          p += backslashes;
          continue;
        }
        // Three backslashes before a quote give 3 / 2 = 1 backslash, and the odd one makes the
        // quote literal.
        name.append(backslashes / 2, '\\');
        p += backslashes;
        if (backslashes % 2 == 1) {  // an escaped quote
          name += '"';
          p++;
          continue;
        }
        // An even run: the quote that follows opens or closes quoting.
      }
      if (*p == '"') {
        // Quoting stays on after the pair: "a""b c" is the single name a"b c.
        if (quoted && p[1] == '"') {
          name += '"';
          p += 2;
        } else {
          quoted = !quoted;
          p++;
        }
        continue;
      }
      name += *p++;
    }
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

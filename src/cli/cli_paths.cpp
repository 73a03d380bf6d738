// Paths joined and their extensions compared, with the viewer's path
// splitting.
#include "cli/cli_paths.h"

#include <cstring>

#include "cli/cli_files.h"
#include "export/output_naming.h"

// Only the name's extension is folded to lower case, so extension must be given in lower case:
// ".ZBM" here would match nothing.
bool EndsInExtension(const std::string& name, const std::string& extension) {
  char drive[kPathPieceSize], folder[kPathPieceSize], base[kPathPieceSize], found[kPathPieceSize];
  SplitPath(name.c_str(), drive, folder, base, found);
  // Equal lengths keep extension[i] in range below and rule out a match on a mere beginning.
  if (strlen(found) != extension.size()) return false;
  for (size_t i = 0; found[i] != '\0'; i++) {
    char c = found[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// An empty name still gets the separator, which OutputPathFor needs when it appends "x" to an
// output folder without a subfolder.
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || EndsWithSeparator(folder.c_str())) return folder + name;
  return folder + kPathSeparator + name;
}

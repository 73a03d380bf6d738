// The --files-from list read, and the walk of folder arguments.
#include "cli/cli_inputs.h"

#include <cstdio>

#include "cli/cli_paths.h"
#include "cli/cli_report.h"

bool ReadNameList(const Options& options, std::vector<std::string>* names) {
  const bool fromStandardInput = options.filesFrom == "-";
  FILE* file = stdin;
  if (fromStandardInput) {
    SetStandardInputBinary();
  } else {
    file = fopen(options.filesFrom.c_str(), "rb");
    if (file == nullptr) return false;
  }
  std::string list;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) list.append(chunk, n);
  bool ok = ferror(file) == 0;
  if (!fromStandardInput) fclose(file);
  *names = SplitNameList(list, options.nulSeparated);
  return ok;
}

namespace {

// Whether folder is one the walk has not entered yet; a folder that cannot
// be looked up is left to the listing to report.
bool EnterFolder(const std::string& folder, Walk* walk) {
  FolderIdentity identity;
  if (!IdentifyFolder(folder, &identity)) return true;
  const auto found = walk->entered.emplace(identity, folder);
  if (found.second) return true;
  if (!walk->quiet) {
    const std::string& first = found.first->second;
    const std::string below = Joined(first, "");
    const bool above = folder.compare(0, below.size(), below) == 0;
    SetReportedInput(folder);
    ReportLine("not entered: the same folder as " + first + (above ? ", above it (a loop)" : ", walked already"));
  }
  return false;
}

// The files of a folder, in name order; folders below it with -r, the
// links among them kept for later. Files that are not regular files (a
// FIFO, a device) are skipped with a note: they are never opened.
void CollectFolder(const std::string& folder, const std::string& subfolder, Walk* walk) {
  if (!EnterFolder(folder, walk)) return;
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, &entries)) {
    SetReportedInput(folder);
    ReportLine("cannot read the folder");
    walk->tally->failed++;
    return;
  }
  for (const FolderEntry& e : entries) {
    std::string path = Joined(folder, e.name);
    if (e.isFolder) {
      if (!walk->recursive) continue;
      Job below = {path, subfolder + e.name + kPathSeparator};
      if (e.isLink)
        walk->links.push_back(below);
      else
        CollectFolder(below.path, below.subfolder, walk);
      continue;
    }
    for (const std::string& extension : walk->extensions) {
      if (!EndsInExtension(e.name, extension)) continue;
      if (e.notRegular == nullptr) {
        walk->jobs->push_back({path, subfolder});
      } else {
        if (!walk->quiet) {
          SetReportedInput(path);
          ReportLine(std::string("skipped: ") + e.notRegular + ", not a regular file");
        }
        walk->tally->skipped++;
      }
      break;
    }
  }
}

}  // namespace

// Its own folders, then those its links lead to.
void CollectArgument(const std::string& folder, Walk* walk) {
  walk->links.clear();
  CollectFolder(folder, "", walk);
  for (size_t i = 0; i < walk->links.size(); i++) {
    const Job link = walk->links[i];  // the list grows as links are followed
    CollectFolder(link.path, link.subfolder, walk);
  }
}

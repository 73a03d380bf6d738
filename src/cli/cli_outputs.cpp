// OutputKeys: each output's key, from its nearest existing folder's identity
// and the names below it, exact or folded as that folder compares names;
// the outputs of a run planned with them.
#include "cli/cli_outputs.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/cli_identity.h"
#include "cli/cli_paths.h"
#include "export/output_naming.h"

namespace {

// Where the outputs of one folder go: the nearest of its folders that
// exists, and the names of the folders below it that are still to be made.
struct Place {
  std::string base;      // as spelt in the path ("." for none)
  std::string identity;  // the base's, or the folder as spelt when no folder of it can be found
  std::vector<std::string> below;
};

Place PlaceOf(const std::string& folder) {
  Place place;
  std::string at = folder;
  for (;;) {
    place.base = at.empty() ? "." : at;
    if (FileIdentity(place.base, &place.identity)) break;
    // Up one folder: the last name dropped, with the separators behind it.
    std::string trimmed = at;
    while (!trimmed.empty() && EndsWithSeparator(trimmed.c_str())) trimmed.pop_back();
    const size_t parent = FolderPartLength(trimmed.c_str());
    if (trimmed.empty() || parent == trimmed.size()) {
      // A root or a drive that is not there: the spelling is all there is.
      place.base = folder;
      place.identity = "path:" + folder;
      place.below.clear();
      return place;
    }
    const std::string name = trimmed.substr(parent);
    if (name != ".") place.below.push_back(name);
    at = trimmed.substr(0, parent);
  }
  std::reverse(place.below.begin(), place.below.end());
  return place;
}

// An output as its place and its names below it, exactly and as a folder
// that folds case compares them.
struct Located {
  const Place* place;
  std::string exact, folded;
};

}  // namespace

std::vector<std::string> OutputKeys(const std::vector<std::string>& outputs) {
  std::map<std::string, Place> places;  // by the folder as spelt: a batch has few
  std::vector<Located> located;
  for (const std::string& output : outputs) {
    const size_t folderLength = FolderPartLength(output.c_str());
    const std::string folder = output.substr(0, folderLength);
    auto found = places.find(folder);
    if (found == places.end()) found = places.emplace(folder, PlaceOf(folder)).first;
    Located l = {&found->second, "", ""};
    for (const std::string& name : found->second.below) {
      l.exact += name + "/";
      l.folded += FoldedName(name) + "/";
    }
    l.exact += output.substr(folderLength);
    l.folded += FoldedName(output.substr(folderLength));
    located.push_back(std::move(l));
  }

  // The spellings that differ only in case, in each folder: only where
  // there are two does the folder's rule have to be asked.
  std::map<std::string, std::set<std::string>> spellings;
  for (const Located& l : located) spellings[l.place->identity + "\n" + l.folded].insert(l.exact);
  std::map<std::string, bool> folds;  // by the identity of the place
  std::vector<std::string> keys;
  for (const Located& l : located) {
    bool fold = spellings[l.place->identity + "\n" + l.folded].size() == 1;
    if (!fold) {
      auto rule = folds.find(l.place->identity);
      if (rule == folds.end()) rule = folds.emplace(l.place->identity, FolderFoldsCase(l.place->base)).first;
      fold = rule->second;
    }
    keys.push_back(l.place->identity + (fold ? "\nf" + l.folded : "\ne" + l.exact));
  }
  return keys;
}

// MakeOutputPath keeps the folder of what the buffer holds, so it starts as
// the input itself, or as a name in the output folder.
std::string OutputPathFor(const Options& options, const Job& job, const char* extension) {
  std::string where = options.outputFolder.empty() ? job.path : Joined(options.outputFolder, job.subfolder) + "x";
  return ComposeOutputPath(where.c_str(), job.path.c_str(), extension, 1, 1);
}

void PlanOutputs(const Options& options, const char* extension, std::vector<Job>* jobs) {
  std::vector<std::string> outputs;
  for (Job& job : *jobs) {
    job.output = OutputPathFor(options, job, extension);
    outputs.push_back(job.output);
  }
  const std::vector<std::string> keys = OutputKeys(outputs);
  std::map<std::string, size_t> uses;
  for (const std::string& key : keys) uses[key]++;
  std::map<std::string, size_t> first;  // by input identity and output key
  for (size_t i = 0; i < jobs->size(); i++) {
    Job& job = (*jobs)[i];
    job.outputKey = keys[i];
    std::string identity;
    // Only an output that two jobs share can be a repeat.
    if (uses[job.outputKey] < 2 || !FileIdentity(job.path, &identity)) continue;
    auto found = first.emplace(identity + "\n" + job.outputKey, i);
    if (!found.second) job.repeats = (*jobs)[found.first->second].path;
  }
}

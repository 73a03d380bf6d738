// zbmconv's usage and version texts, the parse of its command line, the name
// lists of --files-from and the settings handed to a worker.
#include "cli/cli_options.h"

// Turns the command line into an Options value, and hands help texts and usage errors back as a
// status and a message instead of printing them. ParseOptions goes through the arguments once,
// storing values as it meets them, and checks how options combine only after the loop, so their
// order does not matter to those checks. SplitNameList cuts the text of a name list into names.
// WorkerSettings and ReadWorkerSettings carry some of the options through text fields told apart
// by position alone, so the two must change together.
const char kVersion[] = "zbmconv 0.1.0";

const char kUsage[] =
    "usage: zbmconv [options] FILE|DIR...\n"
    "       zbmconv [options] --files-from LIST [FILE|DIR...]\n"
    "Converts ZBM files to BMP or PNG files. A folder stands for the files in\n"
    "it whose names end in .zbm (in any case).\n"
    "\n"
    "  -o, --output DIR  write into DIR (made when missing); by default each\n"
    "                    output goes beside its input\n"
    "  -r                also take the files in the folders below a folder\n"
    "  -t, --to FORMAT   bmp (the default) or png: what ZBM files become; a PNG\n"
    "                    file holds the BMP file's pixels (2-, 4- and 8-bit\n"
    "                    images indexed, the others RGB) and is named .PNG\n"
    "  -c, --stdout      write the one output to standard output (not a\n"
    "                    terminal); messages go to standard error\n"
    "  -f, --force       replace output files that exist already\n"
    "      --info        show the ZBM header and the image instead of converting\n"
    "      --encode      convert BMP and PNG files (.bmp and .png in a folder)\n"
    "                    to ZBM files\n"
    "  -j, --jobs N      convert N files at a time, each in a process of its own\n"
    "                    (default: one per processor, at most 8; -j 1: one at a\n"
    "                    time in this process); output and summary as with -j 1\n"
    "      --files-from LIST\n"
    "                    also take the names in the file LIST (- for standard\n"
    "                    input), one a line, after those on the command line\n"
    "  -0, --null        the names in LIST end in NUL bytes, not line ends\n"
    "      --fast        with --encode: a quick parse, files up to about 1.5%\n"
    "                    larger\n"
    "  -q                quiet: print failures only\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Each failure is printed as '<input>: <message>'; a summary line ends the\n"
    "run. Exit status: 0 when no file failed, 1 when one did, 2 on a usage\n"
    "error.\n";

// Held between 1 and kMostDefaultJobs: 0 processors give 1, 4 give 4, 15 give 8.
int DefaultJobs(int processors) {
  return processors < 1 ? 1 : processors > kMostDefaultJobs ? kMostDefaultJobs : processors;
}

namespace {

// The value of -t, in any case.
bool ReadFormat(std::string value, OutputFormat* format) {
  // Lowers ASCII letters only, whatever the locale; value is a copy, so the caller's error message
  // still shows what was typed.
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (value == "bmp") {
    *format = OutputFormat::Bmp;
  } else if (value == "png") {
    *format = OutputFormat::Png;
  } else {
    return false;
  }
  return true;
}

// The value of -j: a whole number from 1 to kMostJobs, digits only.
bool ReadJobs(const std::string& value, int* jobs) {
  // Four characters are enough for kMostJobs and keep n at 9999 or less, so the sum below cannot
  // overflow. Leading zeros count towards the four: "0008" is 8, "00008" is refused.
  if (value.empty() || value.size() > 4) return false;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // "0" passes the digit check and is refused here, so a 0 in Options::jobs still means that -j
  // was not given.
  if (n < 1 || n > kMostJobs) return false;
  *jobs = n;
  return true;
}

// Returns the status as well as filling the message, so that a caller can report and leave in one
// statement.
int UsageError(std::string* message, const std::string& text) {
  *message = "zbmconv: " + text + "\nTry 'zbmconv --help'.\n";
  return 2;
}

}  // namespace

// Expects a fresh Options: names are appended and flags are only ever switched on. When the result
// is not 0, options may be partly filled.
int ParseOptions(int argc, const char* const* argv, Options* options, std::string* message) {
  message->clear();
  bool onlyNames = false;
  int modes = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // An empty argument and a lone "-" count as names, and after "--" so does everything, even
    // "-f".
    if (onlyNames || a.empty() || a[0] != '-' || a == "-") {
      options->inputs.push_back(a);
    } else if (a == "--") {
      onlyNames = true;
    } else if (a == "-h" || a == "--help") {
      *message = kUsage;
      // Leaves before the checks after the loop, so --help needs no input file; a usage error in
      // an earlier argument still comes first.
      return 1;
    } else if (a == "--version") {
      *message = std::string(kVersion) + "\n";
      return 1;
    } else if (a == "-o" || a == "--output") {
      if (i + 1 >= argc) return UsageError(message, a + " needs a folder");
      // The next argument is the value whatever it looks like: "-o -f" names a folder "-f" and
      // does not set force.
      options->outputFolder = argv[++i];
      if (options->outputFolder.empty()) return UsageError(message, a + " needs a folder");
    } else if (a.compare(0, 9, "--output=") == 0) {
      options->outputFolder = a.substr(9);
      if (options->outputFolder.empty()) return UsageError(message, "--output needs a folder");
    } else if (a == "-t" || a == "--to" || a.compare(0, 5, "--to=") == 0) {
      std::string value;
      if (a.compare(0, 5, "--to=") == 0) {
        value = a.substr(5);
      } else {
        if (i + 1 >= argc) return UsageError(message, a + " needs a format (bmp or png)");
        value = argv[++i];
      }
      if (!ReadFormat(value, &options->format)) return UsageError(message, "unknown format '" + value + "' (bmp or png)");
      // Kept apart from format because "-t bmp" leaves format at its default, and the check after
      // the loop must still see that -t was given.
      options->formatGiven = true;
    } else if (a == "-j" || a == "--jobs" || a.compare(0, 7, "--jobs=") == 0 ||
               (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
      std::string value;
      if (a.compare(0, 7, "--jobs=") == 0) {
        value = a.substr(7);
      } else if (a != "-j" && a != "--jobs") {
        // The rest goes to ReadJobs as it is, so "-j=4" yields "=4" and is refused.
        value = a.substr(2);  // -j4
      } else {
        if (i + 1 >= argc) return UsageError(message, a + " needs a number of processes");
        value = argv[++i];
      }
      if (!ReadJobs(value, &options->jobs))
        return UsageError(message, "-j takes a number from 1 to " + std::to_string(kMostJobs) + ", not '" + value + "'");
    } else if (a == "--files-from" || a.compare(0, 13, "--files-from=") == 0) {
      if (a == "--files-from") {
        if (i + 1 >= argc) return UsageError(message, "--files-from needs a file (or - for standard input)");
        options->filesFrom = argv[++i];
      } else {
        options->filesFrom = a.substr(13);
      }
      // Catches "--files-from=" as well as an empty next argument; an empty filesFrom has to go on
      // meaning that there is no list.
      if (options->filesFrom.empty()) return UsageError(message, "--files-from needs a file (or - for standard input)");
    } else if (a == "-0" || a == "--null") {
      options->nulSeparated = true;
    } else if (a == "-c" || a == "--stdout") {
      options->toStandardOutput = true;
    } else if (a == "-r") {
      options->recursive = true;
    } else if (a == "-f" || a == "--force") {
      options->force = true;
    } else if (a == "-q") {
      options->quiet = true;
    } else if (a == "--info") {
      options->mode = Mode::Info;
      // options->mode keeps only the last mode named, so this count is what shows that both were
      // given.
      modes++;
    } else if (a == "--encode") {
      options->mode = Mode::Encode;
      modes++;
    } else if (a == "--fast") {
      options->fast = true;
    } else {
      // Short options are not taken apart: "-rf" ends here, while "-r -f" is accepted.
      return UsageError(message, "unknown option " + a);
    }
  }
  if (modes > 1) return UsageError(message, "--info and --encode exclude each other");
  // A list alone is enough. It is not opened here, so one without names passes this check.
  if (options->inputs.empty() && options->filesFrom.empty()) return UsageError(message, "no input files");
  if (options->nulSeparated && options->filesFrom.empty()) return UsageError(message, "-0 goes with --files-from");
  if (options->fast && options->mode != Mode::Encode) return UsageError(message, "--fast goes with --encode");
  if (options->formatGiven && options->mode != Mode::Convert)
    return UsageError(message, "-t goes with converting ZBM files, not with --info or --encode");
  if (options->toStandardOutput) {
    if (options->mode == Mode::Info) return UsageError(message, "-c does not go with --info");
    if (!options->outputFolder.empty()) return UsageError(message, "-c and -o exclude each other");
    if (!options->filesFrom.empty()) return UsageError(message, "-c does not go with --files-from");
    // With --files-from ruled out just above, inputs holds every name of the run. A folder counts
    // as one name here, since the parse does not look at the disk.
    if (options->inputs.size() != 1) return UsageError(message, "-c takes exactly one input file");
  }
  return 0;
}


// With line ends, "a\r\n\nb" gives "a" and "b": the CR is dropped, the empty line passed over, and
// the last name needs no end.
std::vector<std::string> SplitNameList(const std::string& list, bool nulSeparated) {
  std::vector<std::string> names;
  const char end = nulSeparated ? '\0' : '\n';
  size_t at = 0;
  while (at < list.size()) {
    size_t stop = list.find(end, at);
    if (stop == std::string::npos) stop = list.size();
    std::string name = list.substr(at, stop - at);
    // Only one CR goes, and only from lines; with NUL ends a CR is part of the name. A line
    // holding nothing but a CR becomes empty and is dropped below.
    if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(name);
    // Steps over the end character. After a last name without one, this is past the size and the
    // loop stops.
    at = stop + 1;
  }
  return names;
}

// The fields: mode, format, force, quiet, output folder.
std::vector<std::string> WorkerSettings(const Options& options) {
  // The enums travel as their numbers, so the order of their enumerators is tied to the digits
  // ReadWorkerSettings compares. "--encode --fast" alone gives "2", "0", "0", "0", "", "1".
  return {std::to_string(static_cast<int>(options.mode)), std::to_string(static_cast<int>(options.format)),
          options.force ? "1" : "0", options.quiet ? "1" : "0", options.outputFolder, options.fast ? "1" : "0"};
}

// Fields are stored as they are checked, so after false the options may be partly changed and
// should not be used.
bool ReadWorkerSettings(const std::vector<std::string>& fields, Options* options) {
  // Must come first, as the fields are indexed without further checks.
  if (fields.size() != 6) return false;
  auto flag = [](const std::string& f, bool* value) {
    if (f != "0" && f != "1") return false;
    *value = f == "1";
    return true;
  };
  const std::string& mode = fields[0];
  const std::string& format = fields[1];
  if (mode == "0") options->mode = Mode::Convert;
  else if (mode == "1") options->mode = Mode::Info;
  else if (mode == "2") options->mode = Mode::Encode;
  else return false;
  if (format == "0") options->format = OutputFormat::Bmp;
  else if (format == "1") options->format = OutputFormat::Png;
  else return false;
  if (!flag(fields[2], &options->force) || !flag(fields[3], &options->quiet)) return false;
  // Any text is accepted, the empty one too: it means beside each input.
  options->outputFolder = fields[4];
  if (!flag(fields[5], &options->fast)) return false;
  // Not among the fields, so it is set here whatever options held before; members such as jobs and
  // inputs are left untouched.
  options->toStandardOutput = false;
  return true;
}

// Fuzz target: zbmconv's argument handling. The input is split at NUL
// bytes into the arguments after the program's name.
// - The result is 0, 1 or 2, and the message is empty exactly on 0; help
//   and version give their own texts, a usage error one line and the hint.
// - On 0 there is at least one input or a list to read (exactly one input
//   and no list with -c), every input is an argument taken in order and
//   none of them is an option (unless "-" or after "--"), an output folder
//   or list that was asked for is not empty, -0 comes only with a list,
//   and -j is 0 (not given: DefaultJobs) or from 1 to kMostJobs.
// - The same arguments parse the same way twice.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "fuzz_support.h"

namespace {

bool SameOptions(const Options& a, const Options& b) {
  return a.mode == b.mode && a.outputFolder == b.outputFolder && a.recursive == b.recursive && a.force == b.force &&
         a.quiet == b.quiet && a.inputs == b.inputs && a.format == b.format && a.formatGiven == b.formatGiven &&
         a.toStandardOutput == b.toStandardOutput && a.jobs == b.jobs && a.filesFrom == b.filesFrom &&
         a.nulSeparated == b.nulSeparated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"zbmconv"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; i++) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && args.size() < 64) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  Options options;
  std::string message;
  int result = ParseOptions(argc, argv.data(), &options, &message);
  FUZZ_CHECK(result == 0 || result == 1 || result == 2);
  FUZZ_CHECK(message.empty() == (result == 0));
  if (result == 1) FUZZ_CHECK(message == kUsage || message == std::string(kVersion) + "\n");
  if (result == 2) {
    FUZZ_CHECK(message.rfind("zbmconv: ", 0) == 0);
    const std::string hint = "\nTry 'zbmconv --help'.\n";
    FUZZ_CHECK(message.size() > hint.size() && message.compare(message.size() - hint.size(), hint.size(), hint) == 0);
  }
  if (result == 0) {
    FUZZ_CHECK(!options.inputs.empty() || !options.filesFrom.empty());
    FUZZ_CHECK(!options.nulSeparated || !options.filesFrom.empty());
    FUZZ_CHECK(options.jobs >= 0 && options.jobs <= kMostJobs);
    // -c: one input, nothing else written; -t only where ZBM files are converted.
    FUZZ_CHECK(!options.toStandardOutput || (options.inputs.size() == 1 && options.outputFolder.empty() &&
                                             options.filesFrom.empty() && options.mode != Mode::Info));
    FUZZ_CHECK(!options.formatGiven || options.mode == Mode::Convert);
    size_t at = 1;
    bool onlyNames = false;
    for (const std::string& input : options.inputs) {
      // The next argument equal to this input, past options and their values.
      while (at < args.size() && !(args[at] == input && (onlyNames || input.empty() || input[0] != '-' || input == "-"))) {
        if (args[at] == "--") onlyNames = true;
        at++;
      }
      FUZZ_CHECK(at < args.size());
      at++;
    }
    // An option asked for an output folder or a list: it is not empty.
    // The values of options are passed over (one may be spelled like an option).
    for (size_t i = 1; i < args.size(); i++) {
      const std::string& a = args[i];
      if (a == "--") break;
      if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) FUZZ_CHECK(!options.outputFolder.empty());
      if (a == "--files-from" || a.rfind("--files-from=", 0) == 0) FUZZ_CHECK(!options.filesFrom.empty());
      if (a == "-o" || a == "--output" || a == "-t" || a == "--to" || a == "-j" || a == "--jobs" ||
          a == "--files-from")
        i++;
    }
  }

  Options again;
  std::string messageAgain;
  FUZZ_CHECK(ParseOptions(argc, argv.data(), &again, &messageAgain) == result);
  FUZZ_CHECK(messageAgain == message);
  if (result == 0) FUZZ_CHECK(SameOptions(options, again));
  return 0;
}

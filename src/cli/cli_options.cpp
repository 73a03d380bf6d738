#include "cli/cli_options.h"

const char kVersion[] = "zbmconv 0.1.0";

const char kUsage[] =
    "usage: zbmconv [options] FILE|DIR...\n"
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
    "      --fast        with --encode: a quick parse, files up to about 1.5%\n"
    "                    larger\n"
    "  -q                quiet: print failures only\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Each failure is printed as '<input>: <message>'; a summary line ends the\n"
    "run. Exit status: 0 when no file failed, 1 when one did, 2 on a usage\n"
    "error.\n";

namespace {

// The value of -t, in any case.
bool ReadFormat(std::string value, OutputFormat* format) {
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

int UsageError(std::string* message, const std::string& text) {
  *message = "zbmconv: " + text + "\nTry 'zbmconv --help'.\n";
  return 2;
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, Options* options, std::string* message) {
  message->clear();
  bool onlyNames = false;
  int modes = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (onlyNames || a.empty() || a[0] != '-' || a == "-") {
      options->inputs.push_back(a);
    } else if (a == "--") {
      onlyNames = true;
    } else if (a == "-h" || a == "--help") {
      *message = kUsage;
      return 1;
    } else if (a == "--version") {
      *message = std::string(kVersion) + "\n";
      return 1;
    } else if (a == "-o" || a == "--output") {
      if (i + 1 >= argc) return UsageError(message, a + " needs a folder");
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
      options->formatGiven = true;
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
      modes++;
    } else if (a == "--encode") {
      options->mode = Mode::Encode;
      modes++;
    } else if (a == "--fast") {
      options->fast = true;
    } else {
      return UsageError(message, "unknown option " + a);
    }
  }
  if (modes > 1) return UsageError(message, "--info and --encode exclude each other");
  if (options->inputs.empty()) return UsageError(message, "no input files");
  if (options->fast && options->mode != Mode::Encode) return UsageError(message, "--fast goes with --encode");
  if (options->formatGiven && options->mode != Mode::Convert)
    return UsageError(message, "-t goes with converting ZBM files, not with --info or --encode");
  if (options->toStandardOutput) {
    if (options->mode == Mode::Info) return UsageError(message, "-c does not go with --info");
    if (!options->outputFolder.empty()) return UsageError(message, "-c and -o exclude each other");
    if (options->inputs.size() != 1) return UsageError(message, "-c takes exactly one input file");
  }
  return 0;
}


// zbmconv: converts ZBM files to BMP files through the viewer's own loading
// and writing code (the same checks, the same messages, the same bytes), or
// to PNG files holding the same pixels; shows what a file holds, or encodes
// BMP and PNG files as ZBM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_options.h"
#include "cli/cli_report.h"
#include "export/bmp_writer.h"
#include "export/file_replace.h"
#include "export/output_naming.h"
#include "image/error_report.h"
#include "image/image_record.h"
#include "image/zbm_encode.h"
#include "image/zbm_format.h"
#include "image/zbm_reader.h"
#include "png/png_file.h"

namespace {

// One file to work on: its path, and the folders between the folder
// argument it was found in and itself (mirrored under the output folder).
struct Job {
  std::string path;
  std::string subfolder;  // empty, or ending with a separator
};

struct Tally {
  int done = 0;
  int skipped = 0;
  int failed = 0;
};

bool EndsInExtension(const std::string& name, const std::string& extension) {
  char drive[kPathPieceSize], folder[kPathPieceSize], base[kPathPieceSize], found[kPathPieceSize];
  SplitPath(name.c_str(), drive, folder, base, found);
  if (strlen(found) != extension.size()) return false;
  for (size_t i = 0; found[i] != '\0'; i++) {
    char c = found[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || EndsWithSeparator(folder.c_str())) return folder + name;
  return folder + kPathSeparator + name;
}

// The files of a folder argument, in name order; folders below it with -r.
void CollectFolder(const std::string& folder, const std::string& subfolder,
                   const std::vector<std::string>& extensions, bool recursive, std::vector<Job>* jobs, Tally* tally) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, &entries)) {
    SetReportedInput(folder);
    ReportLine("cannot read the folder");
    tally->failed++;
    return;
  }
  for (const FolderEntry& e : entries) {
    std::string path = Joined(folder, e.name);
    if (e.isFolder) {
      if (recursive) CollectFolder(path, subfolder + e.name + kPathSeparator, extensions, recursive, jobs, tally);
    } else {
      for (const std::string& extension : extensions) {
        if (EndsInExtension(e.name, extension)) {
          jobs->push_back({path, subfolder});
          break;
        }
      }
    }
  }
}

// Where the output of job goes: MakeOutputPath keeps the folder of what
// the buffer holds, so it starts as the input itself, or as a name in the
// output folder.
std::string OutputPathFor(const Options& options, const Job& job, const char* extension) {
  std::string where = options.outputFolder.empty() ? job.path : Joined(options.outputFolder, job.subfolder) + "x";
  return ComposeOutputPath(where.c_str(), job.path.c_str(), extension, 1, 1);
}

// The whole input file; the failures as the viewer's reader shows them.
bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = IsFolder(path) ? nullptr : fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ReportError(nullptr, OpenFailed, "open read file [%s]", path.c_str());
    return false;
  }
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0 || fseek(file, 0, SEEK_SET) != 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
    ShowError(nullptr, ReadFailed, nullptr);
    fclose(file);
    return false;
  }
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (...) {
    fclose(file);  // the caller reports the lack of memory
    throw;
  }
  size_t got = size > 0 ? fread(bytes->data(), 1, bytes->size(), file) : 0;
  fclose(file);
  if (got != bytes->size()) {
    ShowError(nullptr, ReadFailed, nullptr);
    return false;
  }
  return true;
}

// A whole output file, written beside its target and put in its place
// once complete; the failures as the BMP writer shows them.
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
  char temp[kPathSize + 64];
  FILE* file = OpenTemporaryBeside(path.c_str(), temp, sizeof temp);
  if (file == nullptr) {
    ReportError(nullptr, OpenFailed, "open write file [%s]", path.c_str());
    return false;
  }
  bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  bool closed = fclose(file) == 0;
  if (!written || !closed) {
    ReportError(nullptr, WriteFailed, "write file [%s]", path.c_str());
    remove(temp);
    return false;
  }
  if (!PutFileInPlace(temp, path.c_str())) {
    ReportError(nullptr, OpenFailed, "open write file [%s]", path.c_str());
    remove(temp);
    return false;
  }
  return true;
}

const char* CompressionName(uint32_t compression) {
  return compression == BI_BITFIELDS ? "BI_BITFIELDS" : compression == BI_RGB ? "BI_RGB" : "other";
}

// --info: the header fields of the file, and the image as the viewer
// loads it.
bool ShowInfo(const Job& job) {
  if (!LoadZbm(nullptr, &CurrentImage, job.path.c_str(), 1)) return false;
  uint8_t head[kZbmHeaderSize];
  FILE* file = fopen(job.path.c_str(), "rb");
  size_t got = file ? fread(head, 1, sizeof head, file) : 0;
  long size = -1;
  if (file && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (file) fclose(file);
  if (got != sizeof head) {
    ShowError(nullptr, ReadFailed, nullptr);
    return false;
  }
  const BITMAPINFOHEADER& h = CurrentImage.header;
  printf("%s\n", job.path.c_str());
  printf("  file size     %ld\n", size);
  printf("  signature     %02X %02X %02X %02X %02X %02X\n", head[0], head[1], head[2], head[3], head[4], head[5]);
  printf("  decodedSize   %u\n", static_cast<unsigned>(ReadLe32(head + kZbmDecodedSizeAt)));
  printf("  streamOffset  %u\n", static_cast<unsigned>(ReadLe32(head + kZbmStreamOffsetAt)));
  printf("  width         %d\n", static_cast<int>(CurrentImage.width));
  printf("  height        %d\n", static_cast<int>(CurrentImage.height));
  printf("  depth         %d\n", static_cast<int>(CurrentImage.depth));
  printf("  compression   %u (%s)\n", static_cast<unsigned>(h.biCompression), CompressionName(h.biCompression));
  if (h.biCompression == BI_BITFIELDS) {
    uint32_t masks[3];
    memcpy(masks, CurrentImage.colors, sizeof masks);
    printf("  masks         %08X %08X %08X\n", static_cast<unsigned>(masks[0]), static_cast<unsigned>(masks[1]),
           static_cast<unsigned>(masks[2]));
  }
  fflush(stdout);
  return true;
}

// --encode: a BMP image that the viewer can show, as a ZBM file; a file
// named .png is read as PNG and becomes such a BMP image first. out empty:
// the ZBM file goes into *bytes instead.
bool EncodeOne(const Options& options, const Job& job, const std::string& out, std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> bmp;
  if (!ReadInput(job.path, &bmp)) return false;
  if (EndsInExtension(job.path, ".png")) {
    std::vector<uint8_t> png;
    png.swap(bmp);
    if (!MakeBmpFromPng(nullptr, job.path.c_str(), png.data(), png.size(), &bmp)) return false;
  }
  // The viewer's own checks, so that what is written can be shown again.
  if (!ZBmake2(nullptr, &CurrentImage, bmp.data(), bmp.size(), 0)) return false;
  const auto encode = options.fast ? EncodeZbmFast : EncodeZbm;
  if (out.empty()) {
    *bytes = encode(bmp.data(), bmp.size());
    return true;
  }
  return WriteOutput(out, encode(bmp.data(), bmp.size()));
}

// The name that reports give standard output.
const char kStandardOutputName[] = "standard output";

// The BMP file that WriteBmp writes for the loaded image, as bytes: written
// to a scratch file of its own, read back and removed.
bool BmpBytes(std::vector<uint8_t>* bytes) {
  const std::string folder = TemporaryFolder();
  char scratch[kPathSize + 64];
  FILE* file = OpenTemporaryBeside(Joined(folder, "zbmconv.BMP").c_str(), scratch, sizeof scratch);
  if (file == nullptr) {
    ReportError(nullptr, OpenFailed, "open write file [%s]", folder.c_str());
    return false;
  }
  fclose(file);
  bool ok = WriteBmp(nullptr, scratch, &CurrentImage) && ReadInput(scratch, bytes);
  remove(scratch);
  return ok;
}

// A ZBM file converted as the options say; out empty: into *bytes.
bool ConvertOne(const Options& options, const Job& job, const std::string& out, std::vector<uint8_t>* bytes) {
  if (!LoadZbm(nullptr, &CurrentImage, job.path.c_str(), 1)) return false;
  if (options.format == OutputFormat::Png) {
    if (out.empty()) return MakePngBytes(nullptr, kStandardOutputName, &CurrentImage, bytes) != 0;
    return WritePng(nullptr, out.c_str(), &CurrentImage) != 0;
  }
  if (out.empty()) return BmpBytes(bytes);
  return WriteBmp(nullptr, out.c_str(), &CurrentImage) != 0;
}

// -c: the one output, whole, on standard output.
bool SendToStandardOutput(const std::vector<uint8_t>& bytes) {
  bool ok = (bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) && fflush(stdout) == 0;
  if (!ok) {
    ReportError(nullptr, WriteFailed, "write file [%s]", kStandardOutputName);
  }
  return ok;
}

int StandardOutputUsageError(const std::string& text) {
  fprintf(stderr, "zbmconv: %s\nTry 'zbmconv --help'.\n", text.c_str());
  return 2;
}

enum class JobEnd { Done, Skipped, Failed };

// One input: converted, shown or encoded; its failures reported.
JobEnd RunJob(const Options& options, const Job& job, const char* outputExtension, std::set<std::string>* written) {
  if (options.mode == Mode::Info) return ShowInfo(job) ? JobEnd::Done : JobEnd::Failed;

  if (options.toStandardOutput) {
    std::vector<uint8_t> bytes;
    bool ok = options.mode == Mode::Encode ? EncodeOne(options, job, "", &bytes) : ConvertOne(options, job, "", &bytes);
    return ok && SendToStandardOutput(bytes) ? JobEnd::Done : JobEnd::Failed;
  }

  const std::string out = OutputPathFor(options, job, outputExtension);
  if (out.size() >= static_cast<size_t>(kPathSize)) {
    // The viewer's own paths end at this length.
    ReportError(nullptr, GeneralError, "output path too long [%s]", out.c_str());
    return JobEnd::Failed;
  }
  if (written->count(out)) {
    ReportLine("not written: " + out + " was written from another input in this run");
    return JobEnd::Failed;
  }
  if (!options.force && PathExists(out)) {
    if (!options.quiet) ReportLine("skipped: " + out + " exists (-f replaces it)");
    return JobEnd::Skipped;
  }
  if (!job.subfolder.empty() && !options.outputFolder.empty())
    MakeFolders(Joined(options.outputFolder, job.subfolder));

  std::vector<uint8_t> unused;
  bool ok = options.mode == Mode::Encode ? EncodeOne(options, job, out, &unused) : ConvertOne(options, job, out, &unused);
  if (!ok) return JobEnd::Failed;
  written->insert(out);
  if (!options.quiet) {
    ClearProgress();
    printf("%s -> %s\n", job.path.c_str(), out.c_str());
    fflush(stdout);
  }
  return JobEnd::Done;
}

int Convert(int argc, char** argv) {
  Options options;
  std::string message;
  int parsed = ParseOptions(argc, argv, &options, &message);
  if (parsed == 1) {
    fputs(message.c_str(), stdout);
    return 0;
  }
  if (parsed != 0) {
    fputs(message.c_str(), stderr);
    return 2;
  }

  const std::vector<std::string> inputExtensions =
      options.mode == Mode::Encode ? std::vector<std::string>{".bmp", ".png"} : std::vector<std::string>{".zbm"};
  const char* outputExtension = options.mode == Mode::Encode            ? ".ZBM"
                                : options.format == OutputFormat::Png ? ".PNG"
                                                                      : ".BMP";
  Tally tally;

  if (options.toStandardOutput) {
    // One file, whole, into a pipe or a file: never a folder's many, never
    // binary bytes onto a terminal.
    if (IsFolder(options.inputs[0])) return StandardOutputUsageError("-c takes a file, not a folder");
    if (StandardOutputIsTerminal())
      return StandardOutputUsageError("-c would write binary data to a terminal; redirect standard output");
    SetStandardOutputBinary();
  }

  std::vector<Job> jobs;
  for (const std::string& input : options.inputs) {
    if (IsFolder(input)) {
      CollectFolder(input, "", inputExtensions, options.recursive, &jobs, &tally);
    } else {
      jobs.push_back({input, ""});  // named on the command line: taken whatever its name
    }
  }

  if (options.mode != Mode::Info && !options.outputFolder.empty() && !MakeFolders(options.outputFolder)) {
    fprintf(stderr, "zbmconv: cannot make the folder %s\n", options.outputFolder.c_str());
    return 1;
  }

  EnableProgress(!options.quiet && jobs.size() > 1 && StandardErrorIsTerminal());
  std::set<std::string> written;
  int count = 0;
  for (const Job& job : jobs) {
    JobEnd end;
    try {
      ShowProgress(++count, static_cast<int>(jobs.size()), job.path);
      SetReportedInput(job.path);
      end = RunJob(options, job, outputExtension, &written);
    } catch (...) {
      // Memory ran out for this file (the standard library throws when a
      // block cannot be had); the next file may well fit.
      ReportLineFor(job.path.c_str(), kNoMemoryText);
      end = JobEnd::Failed;
    }
    if (end == JobEnd::Done) tally.done++;
    if (end == JobEnd::Skipped) tally.skipped++;
    if (end == JobEnd::Failed) tally.failed++;
  }
  ClearProgress();
  ReleaseSurface(nullptr, &CurrentImage);

  if (!options.quiet) {
    fprintf(stderr, "zbmconv: %d %s, %d skipped, %d failed\n", tally.done,
            options.mode == Mode::Info ? "read" : "converted", tally.skipped, tally.failed);
  }
  return tally.failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Convert(argc, argv);
  } catch (...) {
    // Out of memory outside any one file (the arguments, the folder
    // listings): nothing can be done.
    ReportLineFor("zbmconv", kNoMemoryText);
    return 1;
  }
}

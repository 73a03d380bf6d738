// zbmconv: converts ZBM files to BMP files through the viewer's own loading
// and writing code (the same checks, the same messages, the same bytes), or
// to PNG files holding the same pixels; shows what a file holds, or encodes
// BMP and PNG files as ZBM.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_batch.h"
#include "cli/cli_files.h"
#include "cli/cli_identity.h"
#include "cli/cli_options.h"
#include "cli/cli_outputs.h"
#include "cli/cli_report.h"
#include "cli/cli_worker.h"
#include "base/error_report.h"
#include "base/file_read.h"
#include "export/bmp_writer.h"
#include "export/file_replace.h"
#include "export/output_file.h"
#include "export/output_naming.h"
#include "export/zbm_to_bmp.h"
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
  // For a run that writes files, set by PlanOutputs in the starting
  // process (a worker is given the path and subfolder only):
  std::string output = "";     // the file it writes
  std::string outputKey = "";  // that file as OutputKeys tells files apart
  std::string repeats = "";    // an earlier input that is this input's file and goes to this output, or empty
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

// A walk of the folder arguments, which enters each folder once, known by
// its identity whatever the path that leads to it: a folder met again,
// through a link back to a folder above it (a loop) or a second way into
// it, is noted and left. Links to folders are followed after the folders
// of their argument, so that a folder reached both ways is walked, and its
// outputs named, by its own path.
struct Walk {
  const std::vector<std::string>& extensions;
  bool recursive;
  bool quiet;
  std::vector<Job>* jobs;
  Tally* tally;
  std::map<FolderIdentity, std::string> entered;  // each folder, and the path it was entered by
  std::vector<Job> links;                         // links to folders, still to be followed
};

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

// A folder argument: its own folders, then those its links lead to.
void CollectArgument(const std::string& folder, Walk* walk) {
  walk->links.clear();
  CollectFolder(folder, "", walk);
  for (size_t i = 0; i < walk->links.size(); i++) {
    const Job link = walk->links[i];  // the list grows as links are followed
    CollectFolder(link.path, link.subfolder, walk);
  }
}

// Where the output of job goes: MakeOutputPath keeps the folder of what
// the buffer holds, so it starts as the input itself, or as a name in the
// output folder.
std::string OutputPathFor(const Options& options, const Job& job, const char* extension) {
  std::string where = options.outputFolder.empty() ? job.path : Joined(options.outputFolder, job.subfolder) + "x";
  return ComposeOutputPath(where.c_str(), job.path.c_str(), extension, 1, 1);
}

// The converter takes the blocks of its inputs from operator new, as all
// the rest of its memory, so that a file too large for what is left is
// refused like any other want of memory. It reads no file above 4 GiB: a
// ZBM or BMP file describes its sizes in 32 bits.
void* AllocateInput(size_t size) {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void ReleaseInput(void* block) { ::operator delete(block); }
const WholeFileRead kInputRead = {0, 0xFFFFFFFFu, AllocateInput, ReleaseInput};

// The whole input file into *bytes, with the core's reading and reports.
int CopyBytes(void* context, uint8_t* bytes, size_t size) {
  static_cast<std::vector<uint8_t>*>(context)->assign(bytes, bytes + size);
  return 1;
}

bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes) {
  return ReadWholeFile(nullptr, path.c_str(), kInputRead, CopyBytes, bytes) == 1;
}

// The name that reports give standard output.
const char kStandardOutputName[] = "standard output";

// Standard output has failed under the listing (the lines of converted
// files, --info): a reader that has closed its pipe ends the run as a
// closed pipe ends any program (head has read what it wanted); any other
// failure ends it with status 1 and its cause. At once, whatever -j says:
// the workers end with this process.
[[noreturn]] void EndForFailedListing() {
  const int error = errno;
  if (StandardOutputWasClosed(error)) EndForClosedStandardOutput();
  ClearProgress();
  fprintf(stderr, "zbmconv: cannot write to standard output (%s)\n", strerror(error));
  fflush(stderr);
  std::_Exit(1);
}

// What the listing (or --help, --version) prints, onto standard output
// now.
void PutListing(const std::string& text) {
  if ((!text.empty() && fwrite(text.data(), 1, text.size(), stdout) != text.size()) || fflush(stdout) != 0)
    EndForFailedListing();
}

// Where a job's output goes: a file, or standard output (-c).
struct Destination {
  std::string path;  // empty: standard output
  bool ToStandardOutput() const { return path.empty(); }
};

// -c: the one output, whole, on standard output.
bool SendToStandardOutput(const std::vector<uint8_t>& bytes) {
  bool ok = (bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) && fflush(stdout) == 0;
  if (!ok) ReportWriteFailure(nullptr, kStandardOutputName);
  return ok;
}

// A whole output made in memory, written as the destination says.
bool Deliver(const Destination& to, const std::vector<uint8_t>& bytes) {
  if (to.ToStandardOutput()) return SendToStandardOutput(bytes);
  return WriteWholeFile(nullptr, to.path.c_str(), bytes.data(), bytes.size()) == 1;
}

const char* CompressionName(uint32_t compression) {
  return compression == BI_BITFIELDS ? "BI_BITFIELDS" : compression == BI_RGB ? "BI_RGB" : "other";
}

// The header of a ZBM file read whole, and its size.
struct ZbmHead {
  uint8_t bytes[kZbmHeaderSize];
  size_t fileSize;
};

int CopyHead(void* context, uint8_t* bytes, size_t size) {
  if (size < kZbmHeaderSize) {
    ShowError(nullptr, ReadFailed, nullptr);
    return 0;
  }
  ZbmHead* head = static_cast<ZbmHead*>(context);
  memcpy(head->bytes, bytes, kZbmHeaderSize);
  head->fileSize = size;
  return 1;
}

// --info: the header fields of the file, and the image as the viewer
// loads it.
bool ShowInfo(const Job& job, ImageRecord* record, const Destination&) {
  if (!LoadZbm(nullptr, record, job.path.c_str(), 1)) return false;
  ZbmHead zbm;
  if (ReadWholeFile(nullptr, job.path.c_str(), kInputRead, CopyHead, &zbm) != 1) return false;
  const uint8_t* head = zbm.bytes;
  const BITMAPINFOHEADER& h = record->header;
  printf("%s\n", PrintableName(job.path).c_str());
  printf("  file size     %ld\n", static_cast<long>(zbm.fileSize));
  printf("  signature     %02X %02X %02X %02X %02X %02X\n", head[0], head[1], head[2], head[3], head[4], head[5]);
  printf("  decodedSize   %u\n", static_cast<unsigned>(ReadLe32(head + kZbmDecodedSizeAt)));
  printf("  streamOffset  %u\n", static_cast<unsigned>(ReadLe32(head + kZbmStreamOffsetAt)));
  printf("  width         %d\n", static_cast<int>(record->width));
  printf("  height        %d\n", static_cast<int>(record->height));
  printf("  depth         %d\n", static_cast<int>(record->depth));
  printf("  compression   %u (%s)\n", static_cast<unsigned>(h.biCompression), CompressionName(h.biCompression));
  if (h.biCompression == BI_BITFIELDS) {
    uint32_t masks[3];
    memcpy(masks, record->colors, sizeof masks);
    printf("  masks         %08X %08X %08X\n", static_cast<unsigned>(masks[0]), static_cast<unsigned>(masks[1]),
           static_cast<unsigned>(masks[2]));
  }
  if (ferror(stdout)) EndForFailedListing();
  PutListing("");
  return true;
}

// What --encode makes of one input while the file is open.
struct EncodeWork {
  const Job* job;
  ImageRecord* record;
  std::vector<uint8_t> (*encode)(const uint8_t* bmp, size_t size);  // the optimal or the quick parse
  std::vector<uint8_t> zbm;
};

int EncodeBytes(void* context, uint8_t* bytes, size_t size) {
  EncodeWork* work = static_cast<EncodeWork*>(context);
  const uint8_t* bmp = bytes;
  size_t bmpSize = size;
  std::vector<uint8_t> fromPng;
  if (EndsInExtension(work->job->path, ".png")) {
    if (!MakeBmpFromPng(nullptr, work->job->path.c_str(), bytes, size, &fromPng)) return 0;
    bmp = fromPng.data();
    bmpSize = fromPng.size();
  }
  // The viewer's own checks, so that what is written can be shown again.
  if (!ZBmake2(nullptr, work->record, bmp, bmpSize, 0)) return 0;
  work->zbm = work->encode(bmp, bmpSize);
  return 1;
}

// --encode: a BMP image that the viewer can show, as a ZBM file; a file
// named .png is read as PNG and becomes such a BMP image first.
bool Encode(const Job& job, ImageRecord* record, const Destination& to,
            std::vector<uint8_t> (*encode)(const uint8_t*, size_t)) {
  EncodeWork work = {&job, record, encode, {}};
  if (ReadWholeFile(nullptr, job.path.c_str(), kInputRead, EncodeBytes, &work) != 1) return false;
  return Deliver(to, work.zbm);
}
bool EncodeOne(const Job& job, ImageRecord* record, const Destination& to) {
  return Encode(job, record, to, EncodeZbm);
}
// --encode --fast
bool EncodeOneFast(const Job& job, ImageRecord* record, const Destination& to) {
  return Encode(job, record, to, EncodeZbmFast);
}

// The BMP file that WriteBmp writes for the loaded image, as bytes: written
// to a scratch file of its own, read back and removed.
bool BmpBytes(ImageRecord* record, std::vector<uint8_t>* bytes) {
  const std::string folder = TemporaryFolder();
  char scratch[kPathSize + 64];
  FILE* file = OpenTemporaryBeside(Joined(folder, "zbmconv.BMP").c_str(), scratch, sizeof scratch);
  if (file == nullptr) {
    ReportOpenFailure(nullptr, folder.c_str());
    return false;
  }
  fclose(file);
  bool ok = WriteBmp(nullptr, scratch, record) && ReadInput(scratch, bytes);
  remove(scratch);
  return ok;
}

// A ZBM file as a BMP file. Into a file, straight from the decoded image
// (the viewer's checks and reports, WriteBmp's bytes, no surface), with the
// input read a piece at a time into a block kept for the next file.
bool ConvertToBmp(const Job& job, ImageRecord* record, const Destination& to) {
  static ZbmToBmpBlocks blocks;
  if (!to.ToStandardOutput()) return ConvertZbmToBmp(nullptr, job.path.c_str(), to.path.c_str(), &blocks) != 0;
  if (!LoadZbm(nullptr, record, job.path.c_str(), 1)) return false;
  std::vector<uint8_t> bytes;
  return BmpBytes(record, &bytes) && SendToStandardOutput(bytes);
}

// A ZBM file as a PNG file.
bool ConvertToPng(const Job& job, ImageRecord* record, const Destination& to) {
  if (!LoadZbm(nullptr, record, job.path.c_str(), 1)) return false;
  if (!to.ToStandardOutput()) return WritePng(nullptr, to.path.c_str(), record) != 0;
  std::vector<uint8_t> bytes;
  return MakePngBytes(nullptr, kStandardOutputName, record, &bytes) != 0 && SendToStandardOutput(bytes);
}

// What a run does: the inputs it takes from a folder, what its outputs are
// named, the verb of its summary line, and what it does with each input.
struct ModeEntry {
  std::vector<std::string> inputExtensions;
  const char* outputExtension;  // null: the mode writes no files
  const char* summaryVerb;
  bool (*action)(const Job& job, ImageRecord* record, const Destination& to);
};

const ModeEntry kToBmp = {{".zbm"}, ".BMP", "converted", ConvertToBmp};
const ModeEntry kToPng = {{".zbm"}, ".PNG", "converted", ConvertToPng};
const ModeEntry kEncode = {{".bmp", ".png"}, ".ZBM", "converted", EncodeOne};
const ModeEntry kEncodeFast = {{".bmp", ".png"}, ".ZBM", "converted", EncodeOneFast};
const ModeEntry kInfo = {{".zbm"}, nullptr, "read", ShowInfo};

const ModeEntry& ModeOf(const Options& options) {
  if (options.mode == Mode::Info) return kInfo;
  if (options.mode == Mode::Encode) return options.fast ? kEncodeFast : kEncode;
  return options.format == OutputFormat::Png ? kToPng : kToBmp;
}

int StandardOutputUsageError(const std::string& text) {
  fprintf(stderr, "zbmconv: %s\nTry 'zbmconv --help'.\n", text.c_str());
  return 2;
}

// An output that exists is not replaced without -f.
JobEnd SkipExisting(const Options& options, const std::string& out) {
  if (!options.quiet) ReportLine("skipped: " + out + " exists (-f replaces it)");
  return JobEnd::Skipped;
}

// What a run's set of written outputs holds for the job: its output's key;
// in a worker, which is told of the one output of its job, the path.
const std::string& WrittenName(const Job& job, const Destination& to) {
  return job.outputKey.empty() ? to.path : job.outputKey;
}

// What each job writes, and which of them write one file (the same key).
// A job whose input is an earlier job's file (by identity) and whose
// output is that job's output repeats it: it is skipped, whatever -j
// says, instead of being refused as another input for that output.
void PlanOutputs(const Options& options, const ModeEntry& mode, std::vector<Job>* jobs) {
  std::vector<std::string> outputs;
  for (Job& job : *jobs) {
    job.output = OutputPathFor(options, job, mode.outputExtension);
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

// Where the output of job goes, or why it goes nowhere: the checks that
// come before the job reads anything.
JobEnd PlanOutput(const Options& options, const ModeEntry& mode, const Job& job,
                  const std::set<std::string>& written, Destination* to) {
  to->path = OutputPathFor(options, job, mode.outputExtension);
  const std::string& out = to->path;
  if (!job.repeats.empty()) {
    if (!options.quiet) ReportLine("skipped: the same file as " + job.repeats + ", named before in this run");
    return JobEnd::Skipped;
  }
  if (out.size() >= static_cast<size_t>(kPathSize)) {
    // The viewer's own paths end at this length.
    ReportError(nullptr, GeneralError, "output path too long [%s]", out.c_str());
    return JobEnd::Failed;
  }
  if (written.count(WrittenName(job, *to))) {
    ReportLine("not written: " + out + " was written from another input in this run");
    return JobEnd::Failed;
  }
  if (!options.force && PathExists(out)) return SkipExisting(options, out);
  return JobEnd::Done;
}

// One input: converted, shown or encoded, with an image record of its own;
// its failures reported.
JobEnd RunJob(const Options& options, const ModeEntry& mode, const Job& job, std::set<std::string>* written) {
  Destination to;
  const bool writesFile = mode.outputExtension != nullptr && !options.toStandardOutput;
  // The check before the job is the quick answer; the output's last step
  // itself never replaces a file without -f, one made meanwhile too.
  AllowReplacingFiles(options.force || !writesFile);
  if (writesFile) {
    JobEnd planned = PlanOutput(options, mode, job, *written, &to);
    if (planned != JobEnd::Done) return planned;
    if (!job.subfolder.empty() && !options.outputFolder.empty())
      MakeFolders(Joined(options.outputFolder, job.subfolder));
  }

  ImageRecord record = {};
  bool ok;
  try {
    ok = mode.action(job, &record, to);
  } catch (...) {
    ReleaseSurface(nullptr, &record);
    throw;
  }
  ReleaseSurface(nullptr, &record);
  if (!ok) return writesFile && OutputMetAFileInPlace() ? SkipExisting(options, to.path) : JobEnd::Failed;
  if (writesFile) {
    written->insert(WrittenName(job, to));
    if (!options.quiet) {
      ClearProgress();
      PutListing(PrintableName(job.path) + " -> " + PrintableName(to.path) + "\n");
    }
  }
  return JobEnd::Done;
}

// One job as the run's loop does it: its failures reported against its
// path, memory running out for it a failure of this file alone.
JobEnd RunReportedJob(const Options& options, const ModeEntry& mode, const Job& job, std::set<std::string>* written) {
  try {
    SetReportedInput(job.path);
    return RunJob(options, mode, job, written);
  } catch (...) {
    // Memory ran out for this file (the standard library throws when a
    // block cannot be had); the next file may well fit.
    ReportLineFor(job.path.c_str(), kNoMemoryText);
    return JobEnd::Failed;
  }
}

void Count(JobEnd end, Tally* tally) {
  if (end == JobEnd::Done) tally->done++;
  if (end == JobEnd::Skipped) tally->skipped++;
  if (end == JobEnd::Failed) tally->failed++;
}

// The jobs one after another in this process.
void RunInProcess(const Options& options, const ModeEntry& mode, const std::vector<Job>& jobs, Tally* tally) {
  std::set<std::string> written;
  int count = 0;
  for (const Job& job : jobs) {
    ShowProgress(++count, static_cast<int>(jobs.size()), job.path);
    Count(RunReportedJob(options, mode, job, &written), tally);
  }
}

const char kWorkerStoppedText[] = "the converter stopped while converting this file";
const char kWorkerNotStartedText[] = "the converter could not be started for this file";

// The jobs in worker processes, with what each printed passed on in input
// order, so that the lines, the progress line and the tally are those of
// the jobs run one after another here. Where two jobs would write one
// file, the later starts once the earlier has ended, and is told whether
// that one wrote it.
void RunInWorkers(const Options& options, const ModeEntry& mode, const std::vector<Job>& jobs, int workers,
                  Tally* tally) {
  // Repeats stay here: they are skipped where they come in input order.
  std::vector<BatchItem> items;
  std::vector<size_t> sent;  // the job of each item
  for (size_t i = 0; i < jobs.size(); i++) {
    if (!jobs[i].repeats.empty()) continue;
    items.push_back({jobs[i].path, jobs[i].subfolder, jobs[i].output, jobs[i].outputKey});
    sent.push_back(i);
  }
  size_t next = 0;  // the next job in input order to give its lines
  std::set<std::string> none;
  auto repeatsBefore = [&](size_t end) {
    for (; next < end; next++) Count(RunReportedJob(options, mode, jobs[next], &none), tally);
  };
  const int total = static_cast<int>(jobs.size());
  ShowProgress(1, total, jobs[0].path);
  RunBatch(items, workers, WorkerSettings(options), [&](size_t item, const BatchResult& result) {
    ClearProgress();
    const size_t index = sent[item];
    repeatsBefore(index);
    next = index + 1;
    if (result.stopped) {
      // With how the worker ended, or the system's reason it could not
      // be started.
      ReportLineFor(jobs[index].path.c_str(), result.notStarted ? kWorkerNotStartedText : kWorkerStoppedText,
                    result.why.c_str());
      tally->failed++;
    } else {
      fwrite(result.err.data(), 1, result.err.size(), stderr);
      fflush(stderr);
      PutListing(result.out);
      Count(result.end, tally);
    }
    if (index + 1 < jobs.size()) ShowProgress(static_cast<int>(index) + 2, total, jobs[index + 1].path);
  });
  repeatsBefore(jobs.size());
}

// zbmconv started with the worker option by RunInWorkers: jobs from the
// pipe on standard input, each run as RunInProcess runs it.
int ServeAsWorker(int count, char** arguments) {
  if (!EndWithStarter(count, arguments)) return 2;
  KeepFreedMemoryForReuse();
  Options options;
  return ServeBatch([&](const std::vector<std::string>& settings) { return ReadWorkerSettings(settings, &options); },
                    [&](const WorkerJob& job) {
                      if (WorkerJobHook hook = TheWorkerJobHook()) {
                        const char* extension = ModeOf(options).outputExtension;
                        hook(job.path, OutputPathFor(options, {job.path, job.subfolder},
                                                     extension != nullptr ? extension : ".BMP"));
                      }
                      std::set<std::string> written(job.written.begin(), job.written.end());
                      return RunReportedJob(options, ModeOf(options), {job.path, job.subfolder}, &written);
                    });
}

// The names of a --files-from list, or false when it cannot be read.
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

int Convert(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], kWorkerOption) == 0) return ServeAsWorker(argc - 2, argv + 2);

  Options options;
  std::string message;
  int parsed = ParseOptions(argc, argv, &options, &message);
  if (parsed == 1) {
    PutListing(message);
    return 0;
  }
  if (parsed != 0) {
    fputs(message.c_str(), stderr);
    return 2;
  }

  const ModeEntry& mode = ModeOf(options);
  Tally tally;

  if (options.toStandardOutput) {
    // One file, whole, into a pipe or a file: never a folder's many, never
    // binary bytes onto a terminal.
    if (IsFolder(options.inputs[0])) return StandardOutputUsageError("-c takes a file, not a folder");
    if (StandardOutputIsTerminal())
      return StandardOutputUsageError("-c would write binary data to a terminal; redirect standard output");
    SetStandardOutputBinary();
  }

  // The names on the command line, then those of the list.
  std::vector<std::string> inputs = options.inputs;
  if (!options.filesFrom.empty()) {
    std::vector<std::string> listed;
    if (!ReadNameList(options, &listed)) {
      fprintf(stderr, "zbmconv: cannot read the list %s\n",
              options.filesFrom == "-" ? "on standard input" : PrintableName(options.filesFrom).c_str());
      return 1;
    }
    inputs.insert(inputs.end(), listed.begin(), listed.end());
  }

  std::vector<Job> jobs;
  Walk walk = {mode.inputExtensions, options.recursive, options.quiet, &jobs, &tally, {}, {}};
  for (const std::string& input : inputs) {
    if (IsFolder(input)) {
      CollectArgument(input, &walk);
    } else {
      jobs.push_back({input, ""});  // named on the command line: taken whatever its name
    }
  }

  if (mode.outputExtension != nullptr && !options.outputFolder.empty() && !MakeFolders(options.outputFolder)) {
    fprintf(stderr, "zbmconv: cannot make the folder %s\n", PrintableName(options.outputFolder).c_str());
    return 1;
  }
  if (mode.outputExtension != nullptr && !options.toStandardOutput) PlanOutputs(options, mode, &jobs);

  EnableProgress(!options.quiet && jobs.size() > 1 && StandardErrorIsTerminal());
  if (jobs.size() > 1) KeepFreedMemoryForReuse();
  // -c and --info print into this process's own standard output as they
  // go: they stay here whatever -j says.
  const int workers = options.jobs > 0 ? options.jobs : DefaultJobs(ProcessorCount());
  if (workers > 1 && jobs.size() > 1 && !options.toStandardOutput && options.mode != Mode::Info) {
    RunInWorkers(options, mode, jobs, workers, &tally);
  } else {
    RunInProcess(options, mode, jobs, &tally);
  }
  ClearProgress();

  if (!options.quiet) {
    fprintf(stderr, "zbmconv: %d %s, %d skipped, %d failed\n", tally.done, mode.summaryVerb, tally.skipped,
            tally.failed);
  }
  return tally.failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file. Nothing can be said when this fails.
  if (!OpenMissingStandardStreams()) return 1;
  try {
    return Convert(argc, argv);
  } catch (...) {
    // Out of memory outside any one file (the arguments, the folder
    // listings): nothing can be done.
    ReportLineFor("zbmconv", kNoMemoryText);
    return 1;
  }
}

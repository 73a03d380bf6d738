// One job of a run, from the checks on its output to the line that lists
// it; and the jobs one after another in this process.
#include "cli/cli_jobs.h"

#include "base/error_report.h"
#include "cli/cli_files.h"
#include "cli/cli_listing.h"
#include "cli/cli_outputs.h"
#include "cli/cli_paths.h"
#include "cli/cli_report.h"
#include "export/file_replace.h"
#include "export/output_file.h"
#include "export/output_naming.h"

namespace {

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
  // The viewer's own paths end at the same length.
  if (!CheckOutputPath(StandardErrorReporter(), out)) return JobEnd::Failed;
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

}  // namespace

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

void RunInProcess(const Options& options, const ModeEntry& mode, const std::vector<Job>& jobs, Tally* tally) {
  std::set<std::string> written;
  int count = 0;
  for (const Job& job : jobs) {
    ShowProgress(++count, static_cast<int>(jobs.size()), job.path);
    Count(RunReportedJob(options, mode, job, &written), tally);
  }
}

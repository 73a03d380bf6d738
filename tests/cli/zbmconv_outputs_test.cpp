// The converter's outputs under what the field does to them: another
// program making the same file meanwhile, two runs into one folder, disks
// that are full, read-only or out of inodes, names too long, closes that
// fail, a file that replaces one and a crash after it. Faults that cannot
// be made here for real are made by a copy of zbmconv with the output step
// hook (output_faults_env.cpp, Q4V_OUTPUT_FAULT=<step>:<what>).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const char kOtherProgramsBytes[] = "made by another program";

// The names in folder, hidden ones too, with what each holds.
std::map<std::string, std::vector<uint8_t>> Contents(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : std::vector<uint8_t>();
  return files;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A command line of the program with args, after the shell text before.
std::string Command(const char* program, const std::vector<std::string>& args, const std::string& before = "") {
  std::string command = before + ShellQuoted(program);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  return command;
}

RunResult RunProgram(const char* program, const std::string& scratch, const std::vector<std::string>& args,
              const std::string& fault = "") {
  return RunCaptured(Command(program, args, fault.empty() ? "" : "Q4V_OUTPUT_FAULT=" + ShellQuoted(fault) + " "),
                     scratch);
}

// A small picture as a ZBM file, and as the BMP and PNG sources that
// --encode takes.
std::vector<uint8_t> PictureBmp(int width, int height) {
  BmpSpec layout = PlainBmpSpec(width, height, 24);
  layout.pixels = DefaultPixels(layout);
  return MakeBmp(layout);
}

class ZbmconvOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder("zbmconv-outputs");
    in = scratch + "in/";
    out = scratch + "out/";
    fs::create_directories(in);
    bmp = PictureBmp(30, 20);
    WriteFileBytes(in + "a.zbm", EncodeZbm(bmp.data(), bmp.size()));
    WriteFileBytes(in + "b.zbm", EncodeZbm(bmp.data(), bmp.size()));
    WriteFileBytes(in + "a.bmp", bmp);
    // 180 KB as a BMP file: more than the small disks below hold.
    const std::vector<uint8_t> large = PictureBmp(300, 200);
    WriteFileBytes(in + "large.zbm", EncodeZbm(large.data(), large.size()));
  }

  // A fresh output folder holding the files given.
  void FreshOutput(const std::map<std::string, std::vector<uint8_t>>& files = {}) {
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& f : files) WriteFileBytes(out + f.first, f.second);
  }

  // zbmconv -f -j 1 with input into a fresh output folder (a file at
  // target first when existing) under strace, tracing the calls named:
  // the trace's lines (in scratch/trace), none when the run failed.
  std::vector<std::string> TracedRun(const std::string& input, const std::string& target, bool existing,
                                     const std::string& calls) {
    FreshOutput();
    if (existing) WriteFileBytes(target, Bytes("the file that was there"));
    const std::string trace = scratch + "trace";
    const std::string command = Command(ZBMCONV_PATH, {"-f", "-j", "1", "-o", out, input},
                                        // (the leak checker of a sanitized build cannot run under a tracer)
                                        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                        "strace -f -e trace=" + calls + " -o " + ShellQuoted(trace) + " ");
    const RunResult r = RunCaptured(command, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? Lines(ReadFileText(trace)) : std::vector<std::string>();
  }

  std::string scratch, in, out;
  std::vector<uint8_t> bmp;
};

struct MeanwhileCase {
  const char* name;
  std::vector<std::string> args;  // before -o OUT and the inputs
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Another program makes the output file after the check that it is not
// there and before the converter's file takes its place (the hook makes it
// just before the last step): without -f the last step itself refuses, the
// other program's file stays and the input is skipped as an existing
// output is; with -f it is replaced. Every way of writing (a BMP straight
// from the stream, a PNG, an encoded ZBM), one at a time and in workers.
TEST_F(ZbmconvOutputsTest, AFileMadeMeanwhileIsNeverReplacedWithoutForce) {
  const MeanwhileCase cases[] = {
      {"bmp", {"-j", "1"}, {"a.zbm"}, {"a.BMP"}},
      {"bmp in workers", {"-j", "2"}, {"a.zbm", "b.zbm"}, {"a.BMP", "b.BMP"}},
      {"png", {"-j", "1", "-t", "png"}, {"a.zbm"}, {"a.PNG"}},
      {"encode", {"-j", "1", "--encode"}, {"a.bmp"}, {"a.ZBM"}},
  };
  for (const MeanwhileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out});
    for (const std::string& input : c.inputs) args.push_back(in + input);
    // What the run writes when nothing is in its way.
    FreshOutput();
    RunResult alone = RunProgram(ZBMCONV_FAULTS_PATH, scratch, args);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const auto written = Contents(out);
    ASSERT_EQ(written.size(), c.outputs.size());

    FreshOutput();
    RunResult r = RunProgram(ZBMCONV_FAULTS_PATH, scratch, args, "place:appear");
    EXPECT_EQ(r.status, 0) << "a skipped file is no failure\n" << r.err;
    EXPECT_EQ(r.out, "") << "nothing was written";
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.inputs.size(); i++)
      expected.push_back(in + c.inputs[i] + ": skipped: " + out + c.outputs[i] + " exists (-f replaces it)");
    expected.push_back("zbmconv: 0 converted, " + std::to_string(c.inputs.size()) + " skipped, 0 failed");
    EXPECT_EQ(Lines(r.err), expected);
    std::map<std::string, std::vector<uint8_t>> theirs;
    for (const std::string& o : c.outputs) theirs[o] = Bytes(kOtherProgramsBytes);
    EXPECT_EQ(Contents(out), theirs) << "the other program's files, and nothing else";

    args.insert(args.begin(), "-f");
    FreshOutput();
    r = RunProgram(ZBMCONV_FAULTS_PATH, scratch, args, "place:appear");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err).back(), "zbmconv: " + std::to_string(c.inputs.size()) + " converted, 0 skipped, 0 failed");
    EXPECT_EQ(Contents(out), written) << "-f replaces them";
  }
}

// Two runs started at once into one folder, each checking before it
// converts whether an output is there: every output is written by one of
// them, and the other says it skipped it.
TEST_F(ZbmconvOutputsTest, TwoRunsIntoOneFolderWriteEachFileOnce) {
  const int files = 300;
  const std::string many = scratch + "many/";
  fs::create_directories(many);
  const std::vector<uint8_t> small = PictureBmp(3, 2);
  const std::vector<uint8_t> zbm = EncodeZbm(small.data(), small.size());
  for (int i = 0; i < files; i++) WriteFileBytes(many + "f" + std::to_string(i) + ".zbm", zbm);
  FreshOutput();
  const std::vector<std::string> args = {"-j", "1", "-o", out, many};
  const std::string first = scratch + "first/", second = scratch + "second/";
  fs::create_directories(first);
  fs::create_directories(second);
  const std::string both = "(" + Command(ZBMCONV_PATH, args) + " >" + ShellQuoted(first + "out") + " 2>" +
                           ShellQuoted(first + "err") + " & " + Command(ZBMCONV_PATH, args) + " >" +
                           ShellQuoted(second + "out") + " 2>" + ShellQuoted(second + "err") + "; wait)";
  ASSERT_EQ(RunCaptured(both, scratch).status, 0);
  std::map<std::string, int> writers;  // output, runs that say they wrote it
  for (const std::string& run : {first, second})
    for (const std::string& line : Lines(ReadFileText(run + "out"))) writers[line.substr(line.find(" -> ") + 4)]++;
  int twice = 0;
  for (const auto& w : writers) twice += w.second > 1;
  EXPECT_EQ(writers.size(), static_cast<size_t>(files));
  EXPECT_EQ(twice, 0) << "outputs that both runs say they wrote";
  int skipped = 0;
  for (const std::string& run : {first, second})
    for (const std::string& line : Lines(ReadFileText(run + "err")))
      skipped += line.find(": skipped: ") != std::string::npos;
  EXPECT_EQ(skipped, files) << "each output skipped by the run that did not write it";
  EXPECT_EQ(Contents(out).size(), static_cast<size_t>(files)) << "no temporary left";
}

// Whether this test can mount file systems of its own in a private mount
// namespace (as root, or as a user with user namespaces): a tmpfs there
// can be full, read-only or out of inodes for real.
bool CanMountPrivately(std::string* unshare) {
  for (const char* command : {"unshare -m", "unshare -rm"}) {
    const std::string probe = std::string(command) + " sh -c 'mount -t tmpfs -o size=64k none /tmp' 2>/dev/null";
    if (system(probe.c_str()) == 0) {
      *unshare = command;
      return true;
    }
  }
  return false;
}

struct ReasonCase {
  const char* name;
  const char* report;  // "open" (File Not Found) or "write" (File Write Error)
  const char* reason;  // the system's words, as the line must end
  // How it is made for real: the mount options of a tmpfs at the output
  // folder (then only where a private mount can be had), or empty; and
  // the hook's fault where it cannot.
  const char* mount;
  const char* fault;
};

// Each failure of an output says the system's reason after the viewer's
// text, whatever the cause: the text itself stays the viewer's ("File Not
// Found : at open write file [...]" for every output that cannot be made),
// the reason tells them apart. Nothing is left in the folder but what was
// there, and a file that stood at the output is as it was.
TEST_F(ZbmconvOutputsTest, EveryFailureSaysTheSystemsReason) {
  std::string unshare;
  const bool canMount = CanMountPrivately(&unshare);
  const ReasonCase cases[] = {
      {"full disk", "write", "No space left on device", "size=64k", "write:28"},
      {"read-only file system", "open", "Read-only file system", "ro", "open:30"},
      {"no inode left", "open", "No space left on device", "nr_inodes", "open:28"},
      {"quota", "write", "Disk quota exceeded", "", "write:122"},
      {"a close that fails", "write", "Input/output error", "", "close:5"},
      {"a last step that fails", "open", "Permission denied", "", "place:13"},
  };
  const std::vector<uint8_t> old = Bytes("the file that was there");
  const std::string target = out + "large.BMP";
  for (const ReasonCase& c : cases) {
    for (const bool existing : {false, true}) {
      const bool real = c.mount[0] != '\0' && canMount;
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", a new file") +
                   (real ? ", for real" : ", through the hook"));
      FreshOutput();
      if (existing) WriteFileBytes(target, old);
      const std::vector<std::string> args = {"-f", "-j", "1", "-o", out, in + "large.zbm"};
      RunResult r;
      if (real) {
        // The tmpfs over the output folder, holding what the folder held
        // (room for one more inode than it holds, in the inode row).
        const std::string copy = scratch + "held/";
        fs::remove_all(copy);
        fs::copy(out, copy);
        const std::string mountOptions = c.mount;
        const bool readOnly = mountOptions == "ro", inodes = mountOptions == "nr_inodes";
        const std::string options = readOnly ? "size=1m" : inodes ? (existing ? "nr_inodes=2" : "nr_inodes=1") : c.mount;
        std::string script = "mount -t tmpfs -o " + options + " none " + ShellQuoted(out) + " && cp -a " +
                             ShellQuoted(copy + ".") + " " + ShellQuoted(out) + " && ";
        if (readOnly) script += "mount -o remount,ro " + ShellQuoted(out) + " && ";
        script += "{ " + Command(ZBMCONV_PATH, args) + "; status=$?; ";
        script += "ls -A " + ShellQuoted(out) + " >" + ShellQuoted(scratch + "listing") + "; ";
        script += "cat " + ShellQuoted(target) + " >" + ShellQuoted(scratch + "target") + " 2>/dev/null; exit $status; }";
        r = RunCaptured(unshare + " sh -c " + ShellQuoted(script), scratch);
      } else {
        r = RunProgram(ZBMCONV_FAULTS_PATH, scratch, args, c.fault);
      }
      EXPECT_EQ(r.status, 1);
      const std::string head = std::string(c.report) == "open" ? "File Not Found : at open write file ["
                                                               : "File Write Error : at write file [";
      EXPECT_EQ(Lines(r.err), (std::vector<std::string>{in + "large.zbm: " + head + target + "] (" + c.reason + ")",
                                                        "zbmconv: 0 converted, 0 skipped, 1 failed"}));
      if (real) {
        EXPECT_EQ(ReadFileText(scratch + "listing"), existing ? "large.BMP\n" : "");
        if (existing) {
          EXPECT_EQ(ReadFileText(scratch + "target"), std::string(old.begin(), old.end()));
        }
      } else {
        std::map<std::string, std::vector<uint8_t>> before;
        if (existing) before["large.BMP"] = old;
        EXPECT_EQ(Contents(out), before);
      }
    }
  }
  if (!canMount) std::cout << "[ NOTE     ] no private mounts here: the full, read-only and inode rows used the hook\n";
}

// Causes that can be made anywhere, by anyone: a name longer than a
// folder entry takes, a file where a folder should be, a file larger than
// the process may write.
TEST_F(ZbmconvOutputsTest, ReasonsOfCausesMadeForReal) {
  const std::string longName = std::string(252, 'n');  // 255 bytes with ".z", 256 as ".BMP"
  WriteFileBytes(in + longName + ".z", ReadFileBytes(in + "a.zbm"));
  const std::string tree = scratch + "tree/";
  fs::create_directories(tree + "sub");
  WriteFileBytes(tree + "sub/deep.zbm", ReadFileBytes(in + "a.zbm"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // shell text before the program
    std::string line;
  };
  const Case cases[] = {
      {"name too long",
       {"-o", out, in + longName + ".z"},
       "",
       in + longName + ".z: File Not Found : at open write file [" + out + longName + ".BMP] (File name too long)"},
      {"a file where a folder should be",
       {"-r", "-o", out, tree},
       "touch " + ShellQuoted(out + "sub") + "; ",
       tree + "sub/deep.zbm: File Not Found : at open write file [" + out + "sub/deep.BMP] (Not a directory)"},
      {"larger than the process may write",
       {"-o", out, in + "large.zbm"},
       "trap '' XFSZ; ulimit -f 64; ",
       in + "large.zbm: File Write Error : at write file [" + out + "large.BMP] (File too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshOutput();
    std::vector<std::string> args = {"-j", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunCaptured("sh -c " + ShellQuoted(c.before + Command(ZBMCONV_PATH, args)), scratch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{c.line, "zbmconv: 0 converted, 0 skipped, 1 failed"}));
    for (const auto& f : Contents(out)) EXPECT_EQ(f.first, "sub") << "nothing left behind";
  }
}

// A file that replaces one is on the disk before it takes the old one's
// place (after a crash the output is the old file or the new one, whole,
// never a new name over data that never reached the disk); a new file is
// not waited for. Seen in the system calls that strace shows.
TEST_F(ZbmconvOutputsTest, AFileThatReplacesOneReachesTheDiskFirst) {
  if (system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot run here";
  const std::string target = out + "a.BMP", trace = scratch + "trace";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    const std::vector<std::string> calls =
        TracedRun(in + "a.zbm", target, existing, "fsync,fdatasync,link,linkat,rename,renameat,renameat2");
    // The calls in order: flushes, and the one that put the file in place.
    int flushedAt = -1, placedAt = -1, at = 0;
    for (const std::string& line : calls) {
      if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
        if (flushedAt < 0) flushedAt = at;
      } else if (line.find("\"" + target + "\"") != std::string::npos && line.find(") = 0") != std::string::npos) {
        placedAt = at;
      }
      at++;
    }
    ASSERT_GE(placedAt, 0) << ReadFileText(trace);
    if (existing) {
      EXPECT_GE(flushedAt, 0) << ReadFileText(trace);
      EXPECT_LT(flushedAt, placedAt) << ReadFileText(trace);
    } else {
      EXPECT_EQ(flushedAt, -1) << ReadFileText(trace);
    }
  }
}

// A file that replaces one is sent on to the disk as it is written, not
// only flushed at the end: a sync_file_range after a write and before the
// last one, the fdatasync after all of them; a new file is neither (the
// system writes it back in its own time). A picture that goes out in
// several writes (2 MB, the converter's parts a megabyte); seen in the
// system calls that strace shows.
TEST_F(ZbmconvOutputsTest, AFileThatReplacesOneGoesToTheDiskAsItIsWritten) {
  if (system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot run here";
  const std::vector<uint8_t> picture = PictureBmp(1000, 700);
  WriteFileBytes(in + "big.zbm", EncodeZbm(picture.data(), picture.size()));
  const std::string target = out + "big.BMP", trace = scratch + "trace";
  std::vector<uint8_t> madeNew;
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    const std::vector<std::string> calls =
        TracedRun(in + "big.zbm", target, existing, "write,writev,sync_file_range,fdatasync");
    // The same file either way.
    const std::vector<uint8_t> made = ReadFileBytes(target);
    if (existing) {
      EXPECT_TRUE(made == madeNew);
    } else {
      ASSERT_GT(made.size(), picture.size() / 2);
      madeNew = made;
    }
    // Where each call comes: the writes of the file (the large ones), the
    // first sync_file_range, the flush.
    int firstWrite = -1, lastWrite = -1, sentOn = -1, flushed = -1, at = 0;
    for (const std::string& line : calls) {
      const size_t result = line.rfind(") = ");
      if (line.find("writev(") != std::string::npos && result != std::string::npos &&
          atol(line.c_str() + result + 4) >= 65536) {
        if (firstWrite < 0) firstWrite = at;
        lastWrite = at;
      } else if (line.find("sync_file_range(") != std::string::npos) {
        if (sentOn < 0) sentOn = at;
      } else if (line.find("fdatasync(") != std::string::npos) {
        flushed = at;
      }
      at++;
    }
    ASSERT_GE(firstWrite, 0) << ReadFileText(trace);
    ASSERT_LT(firstWrite, lastWrite) << "several writes\n" << ReadFileText(trace);
    if (existing) {
      EXPECT_GT(sentOn, firstWrite) << ReadFileText(trace);
      EXPECT_LT(sentOn, lastWrite) << ReadFileText(trace);
      EXPECT_GT(flushed, lastWrite) << ReadFileText(trace);
    } else {
      EXPECT_EQ(sentOn, -1) << ReadFileText(trace);
      EXPECT_EQ(flushed, -1) << ReadFileText(trace);
    }
  }
}

}  // namespace

// Decoding, encoding, the 16-bit row conversion and whole loads, timed side
// by side in one run; the summary at the end gives the ratios between them
// (decoder against memcpy and against the bit-at-a-time reader, encoder
// speed, its size against the greedy parse and the exhaustive optimum, the
// quick parse's speed and size against the optimum's, zbmconv against
// cp) next to the targets. Nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch_fixture.h"
#include "bench_fixtures.h"
#include "peer_fixture.h"
#include "image/pixel_rows.h"
#include "image/image_record.h"
#include "image/zbm_decode.h"
#include "image/zbm_encode.h"
#include "image/zbm_load.h"
#include "export/bmp_writer.h"
#include "png/png_codec.h"
#include "png/png_file.h"
#include "support/bench_images.h"
#include "support/zbm_reference_model.h"
#include "support/zbm_reference_parse.h"

extern char** environ;

namespace {

// ---- decoding -------------------------------------------------------------

// An output buffer of decodedSize + 10 bytes, written once so that no page
// fault is timed.
std::vector<uint8_t> OutputFor(const BenchFixture& f) { return std::vector<uint8_t>(f.bmp.size() + 10, 0); }

// The tokens of a stream up to its end token, for tokens per second.
size_t CountTokens(const uint8_t* stream, const uint8_t* end) {
  size_t tokens = 0;
  uint64_t bit = 1, bits = 8 * static_cast<uint64_t>(end - stream);  // bit 7 of the first byte is not read
  auto field = [&](int width) {
    uint32_t v = 0;
    for (int i = 0; i < width && bit < bits; i++, bit++) v = v << 1 | ((stream[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
  };
  while (bit + 8 <= bits) {
    uint32_t copy = field(1), length = field(7);
    tokens++;
    if (copy)
      field(10);
    else if (length == 0)
      break;
    else
      bit += 8 * static_cast<uint64_t>(length);
  }
  return tokens;
}

// What any decoder of the format must do before it writes a byte: find
// where each token starts. The next token's place depends on the bits of
// this one (a literal run's length), so the walk is one chain of loads,
// token after token; here with nothing written, one 64-bit load per token.
// The output length is returned so that the walk is not optimised away;
// 8 bytes past end are read.
uint64_t WalkTokens(const uint8_t* stream, const uint8_t* end) {
  const uint8_t* in = stream;
  unsigned bit = 1;  // bit 7 of the first byte is not read
  uint64_t out = 0;
  while (in < end) {
    uint64_t w;
    memcpy(&w, in, 8);
    w = __builtin_bswap64(w) << bit;
    const uint64_t length = (w >> 56) & 0x7F;
    out += length;
    if (w >> 63) {
      bit += 18;
      in += bit >> 3;
      bit &= 7;
    } else if (length == 0) {
      break;
    } else {
      in += 1 + length;
    }
  }
  return out;
}

bool SameAsImage(const BenchFixture& f, const uint8_t* out, size_t length) {
  if (length != f.bmp.size()) return false;
  std::vector<uint8_t> carried = StreamBytesOf(f.bmp);
  return memcmp(out, carried.data(), length) == 0;
}

void BM_Memcpy(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  std::vector<uint8_t> out = OutputFor(f);
  for (auto _ : state) {
    memcpy(out.data(), f.bmp.data(), f.bmp.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
}

void BM_Decode(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  std::vector<uint8_t> out = OutputFor(f);
  ZbmHeader header;
  if (CheckZbmHeader(f.zbm.data(), f.zbm.size(), &header) != nullptr) {
    state.SkipWithError("header refused");
    return;
  }
  const uint8_t* stream = f.zbm.data() + header.streamOffset;
  const uint8_t* streamEnd = f.zbm.data() + f.zbm.size();
  ZbmDecodeResult r = DecodeZbmStream(stream, streamEnd, out.data(), out.data() + out.size(), ZbmOutputScratch);
  if (r.refusal != nullptr || !SameAsImage(f, out.data(), r.decodedLength)) {
    state.SkipWithError("decoded bytes differ from the image");
    return;
  }
  // From the second decode on the output holds the image, not zeros; the
  // bench streams have no overlapping back-reference, so nothing reads the
  // buffer past the output and the bytes come out the same.
  for (auto _ : state) {
    r = DecodeZbmStream(stream, streamEnd, out.data(), out.data() + out.size(), ZbmOutputScratch);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
  state.counters["zbm_MB"] = static_cast<double>(f.zbm.size()) / 1e6;
  state.counters["tokens"] = static_cast<double>(CountTokens(stream, streamEnd));
}

void BM_DecodeBitwise(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  std::vector<uint8_t> out = OutputFor(f);
  int64_t length = DecodeZbmBitwise(f.zbm.data(), f.zbm.size(), out.data(), out.size());
  if (length < 0 || !SameAsImage(f, out.data(), static_cast<size_t>(length))) {
    state.SkipWithError("bit-at-a-time reader disagrees with the image");
    return;
  }
  for (auto _ : state) {
    length = DecodeZbmBitwise(f.zbm.data(), f.zbm.size(), out.data(), out.size());
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
}

// ---- encoding -------------------------------------------------------------

void BM_Encode(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> zbm = EncodeZbm(f.bmp.data(), f.bmp.size());
    size = zbm.size();
    benchmark::DoNotOptimize(zbm.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
  state.counters["zbm_bytes"] = static_cast<double>(size);
}

// The quick parse (--fast); its size against the optimum's is in the
// summary.
void BM_EncodeFast(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> zbm = EncodeZbmFast(f.bmp.data(), f.bmp.size());
    size = zbm.size();
    benchmark::DoNotOptimize(zbm.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
  state.counters["zbm_bytes"] = static_cast<double>(size);
}

void BM_EncodeGreedy(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> zbm = EncodeZbmGreedy(f.bmp.data(), f.bmp.size());
    size = zbm.size();
    benchmark::DoNotOptimize(zbm.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
  state.counters["zbm_bytes"] = static_cast<double>(size);
}

// Pictures small enough for the exhaustive search: the encoder's size, the
// greedy parse's and the optimum's, as counters.
void BM_EncodeSmall(benchmark::State& state, BenchPicture kind, int width, int height) {
  std::vector<uint8_t> bmp = MakeBenchBmp(kind, width, height, 7);
  std::vector<uint8_t> carried = StreamBytesOf(bmp);
  double optimum = static_cast<double>(14 + ExhaustiveOptimumStreamBytes(carried.data(), carried.size()));
  double greedy = static_cast<double>(EncodeZbmGreedy(bmp.data(), bmp.size()).size());
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> zbm = EncodeZbm(bmp.data(), bmp.size());
    size = zbm.size();
    benchmark::DoNotOptimize(zbm.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bmp.size()));
  state.counters["zbm_bytes"] = static_cast<double>(size);
  state.counters["optimum_bytes"] = optimum;
  state.counters["greedy_bytes"] = greedy;
  state.counters["gap_pct"] = (static_cast<double>(size) - optimum) / optimum * 100.0;
  state.counters["greedy_gap_pct"] = (greedy - optimum) / optimum * 100.0;
}

// ---- the 16-bit row conversion ---------------------------------------------

// The conversion written the plain way, one pixel at a time, kept from
// being vectorised: the baseline for ConvertRow16To24.
__attribute__((optimize("no-tree-vectorize"), noinline)) void ScalarRow16To24(const uint8_t* source, uint8_t* out,
                                                                               int32_t width, bool layout565) {
  for (int32_t x = 0; x < width; x++) {
    unsigned p = source[2 * x] | (source[2 * x + 1] << 8);
    out[3 * x] = static_cast<uint8_t>((p & 0x1F) << 3);
    out[3 * x + 1] = static_cast<uint8_t>(layout565 ? (p >> 3) & 0xFC : (p >> 2) & 0xF8);
    out[3 * x + 2] = static_cast<uint8_t>(layout565 ? (p >> 8) & 0xF8 : (p >> 7) & 0xF8);
  }
}

constexpr int32_t kRowWidth = 2048;

std::vector<uint8_t> Row16Source() {
  std::vector<uint8_t> row(2 * kRowWidth);
  uint32_t x = 12345;
  for (auto& b : row) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return row;
}

void BM_Row16To24(benchmark::State& state, Row16Layout layout) {
  std::vector<uint8_t> source = Row16Source(), out(3 * kRowWidth + 4), check(3 * kRowWidth + 4);
  ConvertRow16To24(source.data(), out.data(), kRowWidth, layout);
  ScalarRow16To24(source.data(), check.data(), kRowWidth, layout == Layout565);
  if (memcmp(out.data(), check.data(), 3 * kRowWidth) != 0) {
    state.SkipWithError("ConvertRow16To24 differs from the plain conversion");
    return;
  }
  for (auto _ : state) {
    ConvertRow16To24(source.data(), out.data(), kRowWidth, layout);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * kRowWidth));
}

void BM_Row16To24Scalar(benchmark::State& state, Row16Layout layout) {
  std::vector<uint8_t> source = Row16Source(), out(3 * kRowWidth + 4);
  for (auto _ : state) {
    ScalarRow16To24(source.data(), out.data(), kRowWidth, layout == Layout565);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * kRowWidth));
}

// ---- whole loads ----------------------------------------------------------

// The benchmarks' reporter: a failure as "<caption>: <text>" on standard
// error, before the case is skipped.
void PutOnStandardError(const Reporter&, const Report& report) {
  const ReportWords words = WordsOf(report);
  fprintf(stderr, "%s: %s%s%s\n", CaptionOf(report), words.head, words.separator, words.detail);
}
const Reporter kBenchReporter(PutOnStandardError, nullptr);

// LoadZbm from the file on disk: read, checks, decode, the image checks, the copy
// into the (plain-memory) surface.
void BM_WholeLoad(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  static ImageRecord record;
  for (auto _ : state) {
    if (LoadZbm(kBenchReporter, &record, f.zbmPath.c_str(), 1) != 1) {
      state.SkipWithError("LoadZbm failed");
      break;
    }
  }
  if (record.depth != 0 && memcmp(record.pixels, f.bmp.data() + (f.bmp.size() - record.header.biSizeImage),
                                  record.header.biSizeImage) != 0)
    state.SkipWithError("surface differs from the image's pixel rows");
  ReleaseSurface(nullptr, &record);
  record.depth = 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
}

// ---- writing ---------------------------------------------------------------

// The loaded bench picture written as a BMP file and as a PNG file (the
// chosen zlib level, kPngCompressionLevel), side by side; the PNG case
// reports its size against the BMP file's.
void BM_WriteFile(benchmark::State& state, int index, bool png) {
  const BenchFixture& f = Fixture(index);
  static ImageRecord record;
  if (LoadZbm(kBenchReporter, &record, f.zbmPath.c_str(), 1) != 1) {
    state.SkipWithError("LoadZbm failed");
    return;
  }
  const std::string out = f.bmpPath + (png ? ".bench.png" : ".bench.bmp");
  for (auto _ : state) {
    if ((png ? WritePng(kBenchReporter, out.c_str(), &record) : WriteBmp(kBenchReporter, out.c_str(), &record)) != 1) {
      state.SkipWithError("write failed");
      break;
    }
  }
  FILE* file = fopen(out.c_str(), "rb");
  long size = 0;
  if (file && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (file) fclose(file);
  remove(out.c_str());
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(f.bmp.size());
  state.counters["level"] = png ? kPngCompressionLevel : 0;
  ReleaseSurface(nullptr, &record);
  record.depth = 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bmp.size()));
}
void BM_WriteBmp(benchmark::State& state, int index) { BM_WriteFile(state, index, false); }
void BM_WritePng(benchmark::State& state, int index) { BM_WriteFile(state, index, true); }

// Runs a program to its end, with extra environment entries; returns its
// exit status.
int RunProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; e++) envp.push_back(*e);
  for (const auto& e : extraEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Times the program making output, which is removed before each run (not
// timed): both the copy and the conversion write a new file, as they do in
// use. A file written over an existing one costs more, and differently for
// each: cp truncates it in place, the converter puts the new file in its
// place by a rename, on which ext4 writes the new file's data out at once.
void TimeProcess(benchmark::State& state, const std::vector<std::string>& args, const std::string& output,
                 const std::vector<uint8_t>& expected, const std::vector<std::string>& extraEnvironment = {}) {
  for (auto _ : state) {
    remove(output.c_str());
    auto start = std::chrono::steady_clock::now();
    int status = RunProcess(args, extraEnvironment);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) {
      state.SkipWithError(("exit status " + std::to_string(status) + " from " + args[0]).c_str());
      return;
    }
  }
  FILE* file = fopen(output.c_str(), "rb");
  std::vector<uint8_t> got(expected.size() + 1);
  size_t n = file ? fread(got.data(), 1, got.size(), file) : 0;
  if (file) fclose(file);
  if (n != expected.size() || memcmp(got.data(), expected.data(), n) != 0) state.SkipWithError("output differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected.size()));
}

void BM_CpProcess(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  std::string out = BenchFolder() + "/cp-" + f.name + ".bmp";
  TimeProcess(state, {"/bin/cp", f.bmpPath, out}, out, f.bmp);
}

#ifdef Q4V_ZBMCONV
void BM_ZbmconvProcess(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  std::string folder = BenchFolder() + "/zbmconv-out";
  std::string make = "mkdir -p '" + folder + "'";
  if (system(make.c_str()) != 0) {
    state.SkipWithError("mkdir failed");
    return;
  }
  std::string out = folder + "/" + f.name + ".BMP";
  TimeProcess(state, {Q4V_ZBMCONV, "-q", "-f", "-o", folder, f.zbmPath}, out, f.bmp);
}

// Peak memory of one whole conversion, as /usr/bin/time -v reports it
// (Maximum resident set size), against the file plus its decoded image
// plus 1 MiB.
void BM_ZbmconvPeakMemory(benchmark::State& state, int index) {
  const BenchFixture& f = Fixture(index);
  std::string folder = BenchFolder() + "/zbmconv-out";
  std::string report = BenchFolder() + "/time-" + f.name + ".txt";
  double peakKb = 0;
  for (auto _ : state) {
    std::string command = "mkdir -p '" + folder + "' && /usr/bin/time -v '" + Q4V_ZBMCONV + "' -q -f -o '" + folder +
                          "' '" + f.zbmPath + "' 2>'" + report + "'";
    auto start = std::chrono::steady_clock::now();
    int status = system(command.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) {
      state.SkipWithError("/usr/bin/time -v zbmconv failed");
      return;
    }
    FILE* text = fopen(report.c_str(), "r");
    char line[256];
    while (text != nullptr && fgets(line, sizeof line, text) != nullptr) {
      const char* key = strstr(line, "Maximum resident set size (kbytes): ");
      if (key != nullptr) peakKb = atof(key + strlen("Maximum resident set size (kbytes): "));
    }
    if (text != nullptr) fclose(text);
  }
  state.counters["peak_MiB"] = peakKb / 1024.0;
  state.counters["limit_MiB"] = static_cast<double>(f.zbm.size() + f.bmp.size()) / (1 << 20) + 1.0;
}
#endif

// ---- batches ------------------------------------------------------------

// A program run to its end: its exit status, wall time and the processor
// time of it and of the processes it waited for (a batch's workers).
struct ProcessRun {
  int status = -1;
  double seconds = 0, cpuSeconds = 0;
};

ProcessRun RunTimed(const std::vector<std::string>& args) {
  ProcessRun run;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The folder a batch writes into, empty before each run (not timed).
std::string FreshBatchOutput() {
  std::string folder = BenchFolder() + "/batch-out";
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) return std::string();
  return folder;
}

// The time of one run per iteration, and as counters the processor time
// per run and the load of the machine at the start.
// How many files a folder holds, and their bytes.
void CountFiles(const std::string& folder, int* files, uint64_t* bytes) {
  *files = 0;
  *bytes = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    struct stat info;
    if (e->d_name[0] == '.' || stat((folder + "/" + e->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    (*files)++;
    *bytes += static_cast<uint64_t>(info.st_size);
  }
  closedir(dir);
}

void TimeBatch(benchmark::State& state, const std::vector<std::string>& args, const std::string& output,
               std::function<bool(const std::string&)> check) {
  double cpu = 0, load = 0;
  for (auto _ : state) {
    double loads[1] = {0};
    if (getloadavg(loads, 1) == 1) load += loads[0];
    ProcessRun run = RunTimed(args);
    state.SetIterationTime(run.seconds);
    if (run.status != 0) {
      state.SkipWithError(("exit status " + std::to_string(run.status) + " from " + args[0]).c_str());
      return;
    }
    cpu += run.cpuSeconds;
    if (check && !check(output)) {
      state.SkipWithError(("output of " + args[0] + " is not the batch").c_str());
      return;
    }
    check = nullptr;  // the first run's output is enough
    if (FreshBatchOutput().empty()) {
      state.SkipWithError(("cannot empty " + output).c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / n;
  state.counters["load"] = load / n;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().bmpBytes));
}

void BM_BatchCp(benchmark::State& state) {
  const BatchFixture& batch = Batch();
  const std::string out = FreshBatchOutput();
  TimeBatch(state, {"/bin/cp", "-r", batch.bmpFolder, out}, out, [&](const std::string& folder) {
    int files;
    uint64_t bytes;
    CountFiles(folder, &files, &bytes);
    return files == batch.files && bytes == batch.bmpBytes;
  });
}

#ifdef Q4V_ZBMCONV
// zbmconv -o OUT DIR on the batch: with -j jobs, or with no -j (jobs 0).
void BM_BatchZbmconv(benchmark::State& state, int jobs) {
  const BatchFixture& batch = Batch();
  const std::string out = FreshBatchOutput();
  std::vector<std::string> args = {Q4V_ZBMCONV, "-q", "-o", out, batch.zbmFolder};
  if (jobs > 0) args.insert(args.begin() + 1, {"-j", std::to_string(jobs)});
  // The first run's output is checked: a file for every input, at least
  // the bytes of the images (16-bit ones are written as 24-bit).
  TimeBatch(state, args, out, [&](const std::string& folder) {
    int files;
    uint64_t bytes;
    CountFiles(folder, &files, &bytes);
    return files == batch.files && bytes >= batch.bmpBytes;
  });
}
#endif

// The numbers of workers measured against -j 1: up to min(8, processors).
std::vector<int> BatchJobCounts() {
  const int most = std::min(8, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  std::vector<int> counts;
  for (int n : {2, 3, 4, 6, 8})
    if (n <= most) counts.push_back(n);
  return counts;
}

// ---- peers (4096 x 4096) -------------------------------------------------

// One run of a program through /usr/bin/time: its exit status, wall time
// and peak resident memory (of the program itself: time forks it).
struct MeasuredRun {
  int status = -1;
  double seconds = 0, peakMiB = 0;
};

MeasuredRun RunWithPeak(const std::vector<std::string>& args, const char* stdoutPath) {
  const std::string report = BenchFolder() + "/peer-time.txt";
  std::vector<const char*> argv = {"/usr/bin/time", "-f", "%M", "-o", report.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  MeasuredRun run;
  const auto start = std::chrono::steady_clock::now();
  run.status = RunPeerProgram(argv.data(), stdoutPath);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FILE* text = fopen(report.c_str(), "r");
  double kb = 0;
  if (text != nullptr) {
    if (fscanf(text, "%lf", &kb) != 1) kb = 0;
    fclose(text);
  }
  run.peakMiB = kb / 1024.0;
  return run;
}

// The folder the peer benchmarks write into.
const std::string& PeerOutput() {
  static const std::string folder = [] {
    const std::string f = BenchFolder() + "/peer-out";
    mkdir(f.c_str(), 0755);
    return f;
  }();
  return folder;
}

// Times args making output (removed before each run, not timed; none when
// empty) or writing onto stdoutPath; the counters: the peak resident
// memory, and the output's size.
void TimePeer(benchmark::State& state, const std::vector<std::string>& args, const std::string& output,
              const char* stdoutPath = nullptr) {
  double peak = 0;
  for (auto _ : state) {
    if (!output.empty()) remove(output.c_str());
    const MeasuredRun run = RunWithPeak(args, stdoutPath);
    state.SetIterationTime(run.seconds);
    if (run.status != 0) {
      state.SkipWithError(("exit status " + std::to_string(run.status) + " from " + args[0]).c_str());
      return;
    }
    peak = std::max(peak, run.peakMiB);
  }
  state.counters["peak_MiB"] = peak;
  struct stat info;
  if (!output.empty() && stat(output.c_str(), &info) == 0) state.counters["bytes"] = static_cast<double>(info.st_size);
}

// A peer's input, or the benchmark skipped when the peer is not installed.
bool HasPeer(benchmark::State& state, const std::string& path, const char* peer) {
  if (!path.empty()) return true;
  state.SkipWithError((std::string(peer) + " is not installed").c_str());
  return false;
}

std::string PeerOut(int index, const char* extension) {
  return PeerOutput() + "/peer-" + Peer(index).name + extension;
}

#ifdef Q4V_ZBMCONV
void BM_PeerZbmToPng(benchmark::State& state, int index) {
  TimePeer(state, {Q4V_ZBMCONV, "-q", "-f", "-t", "png", "-o", PeerOutput(), Peer(index).zbmPath}, PeerOut(index, ".PNG"));
}
void BM_PeerStdout(benchmark::State& state, int index) {
  TimePeer(state, {Q4V_ZBMCONV, "-c", Peer(index).zbmPath}, "", "/dev/null");
}
void BM_PeerEncodeFast(benchmark::State& state, int index) {
  TimePeer(state, {Q4V_ZBMCONV, "-q", "-f", "--encode", "--fast", "-o", PeerOutput(), Peer(index).bmpPath},
           PeerOut(index, ".ZBM"));
}
void BM_PeerEncode(benchmark::State& state, int index) {
  TimePeer(state, {Q4V_ZBMCONV, "-q", "-f", "--encode", "-o", PeerOutput(), Peer(index).bmpPath}, PeerOut(index, ".ZBM"));
}
void BM_PeerToBmp(benchmark::State& state, int index) {
  TimePeer(state, {Q4V_ZBMCONV, "-q", "-f", "-o", PeerOutput(), Peer(index).zbmPath}, PeerOut(index, ".BMP"));
}
// The converter's start and end alone, on no file.
void BM_PeerStart(benchmark::State& state) { TimePeer(state, {Q4V_ZBMCONV, "--help"}, "", "/dev/null"); }
#endif
// The token walk of a palette picture's stream in memory (WalkTokens),
// against the whole conversion and cp.
void BM_PeerTokenWalk(benchmark::State& state, int index) {
  FILE* f = fopen(Peer(index).zbmPath.c_str(), "rb");
  std::vector<uint8_t> zbm;
  if (f != nullptr) {
    uint8_t piece[1 << 16];
    for (size_t n; (n = fread(piece, 1, sizeof piece, f)) > 0;) zbm.insert(zbm.end(), piece, piece + n);
    fclose(f);
  }
  const size_t size = zbm.size();
  zbm.resize(size + 8);
  ZbmHeader header;
  if (CheckZbmHeader(zbm.data(), size, &header) != nullptr) {
    state.SkipWithError("header refused");
    return;
  }
  if (WalkTokens(zbm.data() + header.streamOffset, zbm.data() + size) != header.decodedSize) {
    state.SkipWithError("the walk does not reach the decoded size");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t length = WalkTokens(zbm.data() + header.streamOffset, zbm.data() + size);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(length);
  }
}
void BM_PeerVipsPng(benchmark::State& state, int index) {
  if (!HasPeer(state, Peer(index).vipsPath, "vips")) return;
  const std::string out = PeerOut(index, ".vips.png");
  TimePeer(state, {"vips", "copy", Peer(index).vipsPath, out + "[filter=all]"}, out);
}
void BM_PeerLz4(benchmark::State& state, int index) {
  if (!HasPeer(state, Peer(index).lz4Path, "lz4")) return;
  TimePeer(state, {"lz4", "-d", "-c", Peer(index).lz4Path}, "", "/dev/null");
}
void BM_PeerZstd(benchmark::State& state, int index) {
  const std::string out = PeerOut(index, ".zst");
  TimePeer(state, {"zstd", "-q", "-3", "-f", Peer(index).bmpPath, "-o", out}, out);
}
void BM_PeerCp(benchmark::State& state, int index) {
  const std::string out = PeerOut(index, ".cp.bmp");
  TimePeer(state, {"cp", Peer(index).bmpPath, out}, out);
}

// ---- summary --------------------------------------------------------------

// Keeps each benchmark's time per iteration (the shortest of its
// repetitions) and counters, and prints the ratios after the console table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      // Looked up without the minimum time and the repetitions that some
      // runs are given.
      std::string name = run.benchmark_name();
      for (const char* setting : {"/min_time:", "/repeats:"}) {
        size_t at = name.find(setting);
        if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
      }
      Result& r = results_[name];
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      // The counters of the repetition whose time is kept (a batch's CPU
      // seconds belong with its wall time).
      if (r.seconds != 0 && seconds >= r.seconds) continue;
      r.seconds = seconds;
      for (const auto& c : run.counters) r.counters[c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* o = stdout;
    fprintf(o, "\nSummary (times per iteration from this run, the shortest of the repetitions)\n");
    fprintf(o, "%-52s %12s %12s\n", "measure", "value", "target");
    for (int i = 0; i < 3; i++) {
      std::string n = FixtureName(i);
      Ratio("decode " + n + ": bit-at-a-time time / decoder time", "BM_DecodeBitwise/" + n, "BM_Decode/" + n,
            i < 2 ? ">= 10" : "-");
      Ratio("decode " + n + ": decoder time / memcpy time", "BM_Decode/" + n, "BM_Memcpy/" + n,
            i == 0 ? "<= 2" : i == 1 ? "<= 1.8" : "<= 12");
      PerSecond("decode " + n + ": million tokens / s", "BM_Decode/" + n, "tokens", "-");
    }
    for (int i = 0; i < 3; i++) {
      std::string n = FixtureName(i);
      const double bytes = static_cast<double>(Fixture(i).bmp.size());
      Throughput("encode " + n + ": MB/s", "BM_Encode/" + n, bytes, ">= 50");
      Counter("encode " + n + ": size / greedy size", "BM_Encode/" + n, "zbm_bytes", "BM_EncodeGreedy/" + n,
              "zbm_bytes", "-");
      Throughput("encode --fast " + n + ": MB/s", "BM_EncodeFast/" + n, bytes, ">= 300");
      Counter("encode --fast " + n + ": size / optimum size", "BM_EncodeFast/" + n, "zbm_bytes", "BM_Encode/" + n,
              "zbm_bytes", "<= 1.015");
    }
    for (const auto& entry : results_) {
      if (entry.first.rfind("BM_EncodeSmall/", 0) != 0) continue;
      auto gap = entry.second.counters.find("gap_pct");
      auto greedyGap = entry.second.counters.find("greedy_gap_pct");
      if (gap == entry.second.counters.end()) continue;
      Line("small " + entry.first.substr(15) + ": % over optimum", gap->second, "<= 0.5");
      Line("small " + entry.first.substr(15) + ": greedy % over optimum", greedyGap->second, "-");
    }
    Ratio("row 16->24 (5-6-5): scalar time / ConvertRow16To24", "BM_Row16To24Scalar/565", "BM_Row16To24/565", "-");
    Ratio("row 16->24 (5-5-5): scalar time / ConvertRow16To24", "BM_Row16To24Scalar/555", "BM_Row16To24/555", "-");
    Ratio("zbmconv photo / cp of its BMP (time)", "BM_ZbmconvProcess/photo/manual_time", "BM_CpProcess/photo/manual_time",
          "<= 1.3");
    Ratio("zbmconv flat / cp of its BMP (time)", "BM_ZbmconvProcess/flat/manual_time", "BM_CpProcess/flat/manual_time",
          "<= 1.2");
    for (int i = 0; i < 2; i++) {
      std::string n = FixtureName(i);
      auto r = results_.find("BM_ZbmconvPeakMemory/" + n + "/iterations:3/manual_time");
      if (r == results_.end()) continue;
      char target[32];
      snprintf(target, sizeof target, "<= %.1f", r->second.counters["limit_MiB"]);
      Line("zbmconv " + n + ": peak RSS MiB (file + image + 1 MiB)", r->second.counters["peak_MiB"], target);
    }
    PeerSummary();
    Ratio("batch 1000: zbmconv -o OUT DIR / cp -r of BMPs (time)", "BM_BatchZbmconv/default/manual_time",
          "BM_BatchCp/manual_time", "<= 0.5");
    const std::string one = "BM_BatchZbmconv/j1/manual_time";
    for (int n : BatchJobCounts()) {
      const std::string many = "BM_BatchZbmconv/j" + std::to_string(n) + "/manual_time";
      char target[32];
      snprintf(target, sizeof target, ">= %.1f", 0.7 * n);
      Ratio("batch 1000: -j 1 time / -j " + std::to_string(n) + " time", one, many, target);
      Counter("batch 1000: -j " + std::to_string(n) + " CPU time / -j 1 CPU time", many, "cpu_s", one, "cpu_s", "-");
    }
    for (const auto& entry : results_) {
      if (entry.first.rfind("BM_Batch", 0) != 0) continue;
      const std::string name = entry.first.substr(3, entry.first.size() - 3 - 12);  // without BM_ and /manual_time
      Line("batch 1000: " + name + " CPU seconds (all processes)", entry.second.counters.at("cpu_s"), "-");
      Line("batch 1000: " + name + " load average at start", entry.second.counters.at("load"), "-");
    }
  }

 private:
  struct Result {
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Result> results_;

  void Line(const std::string& what, double value, const char* target) {
    fprintf(stdout, "%-52s %12.3f %12s\n", what.c_str(), value, target);
  }
  void Ratio(const std::string& what, const std::string& a, const std::string& b, const char* target) {
    auto x = results_.find(a), y = results_.find(b);
    if (x == results_.end() || y == results_.end() || y->second.seconds <= 0) return;
    Line(what, x->second.seconds / y->second.seconds, target);
  }
  void Throughput(const std::string& what, const std::string& a, double bytes, const char* target) {
    auto x = results_.find(a);
    if (x == results_.end() || x->second.seconds <= 0) return;
    Line(what, bytes / x->second.seconds / 1e6, target);
  }
  void PerSecond(const std::string& what, const std::string& a, const char* counter, const char* target) {
    auto x = results_.find(a);
    if (x == results_.end() || x->second.seconds <= 0) return;
    Line(what, x->second.counters[counter] / x->second.seconds / 1e6, target);
  }
  // The peer benchmarks' results, side by side: ratios of time (and of
  // size for PNG files) against the peers, and the peaks against their
  // targets.
  const Result* Peer(const std::string& bm, int index) const {
    auto r = results_.find(bm + "/" + FixtureName(index) + "/iterations:1/manual_time");
    return r == results_.end() ? nullptr : &r->second;
  }
  void PeerRatio(const std::string& what, const std::string& a, const std::string& b, int index, const char* target) {
    const Result *x = Peer(a, index), *y = Peer(b, index);
    if (x != nullptr && y != nullptr && y->seconds > 0) Line(what, x->seconds / y->seconds, target);
  }
  void PeerPeak(const std::string& what, const std::string& bm, int index, double limitMiB) {
    const Result* x = Peer(bm, index);
    if (x == nullptr) return;
    char target[32];
    snprintf(target, sizeof target, "<= %.1f", limitMiB);
    Line(what, x->counters.at("peak_MiB"), target);
  }
  static double FileMiB(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / (1 << 20) : 0;
  }
  void PeerSummary() {
    for (int i = 0; i < 4; i++) {
      const std::string n = std::string(FixtureName(i)) + " 4096: ";
      if (i < 2) {
        PeerRatio(n + "zbmconv -t png / vips copy (time)", "BM_PeerZbmToPng", "BM_PeerVipsPng", i, "<= 1.0");
        const Result *png = Peer("BM_PeerZbmToPng", i), *vips = Peer("BM_PeerVipsPng", i);
        if (png != nullptr && vips != nullptr && vips->counters.count("bytes") && vips->counters.at("bytes") > 0)
          Line(n + "zbmconv -t png / vips copy (size)", png->counters.at("bytes") / vips->counters.at("bytes"),
               "<= 1.01");
      }
      PeerPeak(n + "zbmconv -t png peak RSS MiB", "BM_PeerZbmToPng", i, 16);
      PeerRatio(n + "zbmconv -c / lz4 -d (time)", "BM_PeerStdout", "BM_PeerLz4", i, "<= 1.1");
      PeerPeak(n + "zbmconv -c peak RSS MiB", "BM_PeerStdout", i, 16);
      PeerRatio(n + "--encode --fast / zstd -3 (time)", "BM_PeerEncodeFast", "BM_PeerZstd", i, "<= 1.0");
      const double input = FileMiB(::Peer(i).bmpPath), output = FileMiB(::Peer(i).zbmPath);
      const Result* fast = Peer("BM_PeerEncodeFast", i);
      if (fast != nullptr && fast->counters.count("bytes"))
        PeerPeak(n + "--encode --fast peak RSS MiB (in + out + 16)", "BM_PeerEncodeFast", i,
                 input + fast->counters.at("bytes") / (1 << 20) + 16);
      PeerPeak(n + "--encode peak RSS MiB (in + out + 64)", "BM_PeerEncode", i, input + output + 64);
    }
    // The palette pictures to BMP against cp, and what the format's layout
    // leaves: the token walk alone, and with the converter's own start.
    auto start = results_.find("BM_PeerStart/iterations:1/manual_time");
    for (int i = 2; i < 4; i++) {
      const std::string n = std::string(FixtureName(i)) + " 4096: ";
      PeerRatio(n + "zbmconv / cp of its BMP (time)", "BM_PeerToBmp", "BM_PeerCp", i, "<= 1.4");
      PeerRatio(n + "token walk alone / cp (time)", "BM_PeerTokenWalk", "BM_PeerCp", i, "-");
      const Result *walk = Peer("BM_PeerTokenWalk", i), *cp = Peer("BM_PeerCp", i);
      if (walk != nullptr && cp != nullptr && cp->seconds > 0 && start != results_.end())
        Line(n + "zbmconv start + token walk / cp (time)", (start->second.seconds + walk->seconds) / cp->seconds, "-");
    }
  }
  void Counter(const std::string& what, const std::string& a, const char* ca, const std::string& b, const char* cb,
               const char* target) {
    auto x = results_.find(a), y = results_.find(b);
    if (x == results_.end() || y == results_.end()) return;
    double d = y->second.counters[cb];
    if (d > 0) Line(what, x->second.counters[ca] / d, target);
  }
};

}  // namespace

// Each benchmark for the three pictures, with the settings that follow unit
// (none, or more calls such as ->Repetitions(3)).
#define Q4V_FOR_EACH_PICTURE(bm, unit, ...)                                 \
  BENCHMARK_CAPTURE(bm, photo, 0)->Unit(benchmark::unit) __VA_ARGS__;       \
  BENCHMARK_CAPTURE(bm, flat, 1)->Unit(benchmark::unit) __VA_ARGS__;        \
  BENCHMARK_CAPTURE(bm, indexed8, 2)->Unit(benchmark::unit) __VA_ARGS__
// The decoding and encoding times that the summary's targets compare: three
// repetitions each, interleaved with the rest, of which the summary keeps
// the shortest. One run of each could fall where the machine was slow for
// a while (just after a batch, with the system still busy with its files:
// the decoder at 125 million tokens a second against 175 in the same
// minute), and a ratio of two such runs measured the machine instead.
#define Q4V_REPEATED ->Repetitions(3)

Q4V_FOR_EACH_PICTURE(BM_Memcpy, kMicrosecond, Q4V_REPEATED);
Q4V_FOR_EACH_PICTURE(BM_Decode, kMicrosecond, Q4V_REPEATED);
Q4V_FOR_EACH_PICTURE(BM_DecodeBitwise, kMillisecond, Q4V_REPEATED);
Q4V_FOR_EACH_PICTURE(BM_Encode, kMillisecond, Q4V_REPEATED);
Q4V_FOR_EACH_PICTURE(BM_EncodeFast, kMillisecond, Q4V_REPEATED);
Q4V_FOR_EACH_PICTURE(BM_EncodeGreedy, kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeSmall, photo_40x30, BenchPicture::PhotoLike24, 40, 30)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSmall, flat_40x30, BenchPicture::FlatGraphics24, 40, 30)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSmall, flat_64x48, BenchPicture::FlatGraphics24, 64, 48)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodeSmall, indexed8_64x48, BenchPicture::Indexed8, 64, 48)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Row16To24, 565, Layout565);
BENCHMARK_CAPTURE(BM_Row16To24, 555, Layout555);
BENCHMARK_CAPTURE(BM_Row16To24Scalar, 565, Layout565);
BENCHMARK_CAPTURE(BM_Row16To24Scalar, 555, Layout555);
Q4V_FOR_EACH_PICTURE(BM_WholeLoad, kMillisecond);
Q4V_FOR_EACH_PICTURE(BM_WriteBmp, kMillisecond);
Q4V_FOR_EACH_PICTURE(BM_WritePng, kMillisecond);
BENCHMARK_CAPTURE(BM_CpProcess, photo, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CpProcess, flat, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef Q4V_ZBMCONV
BENCHMARK_CAPTURE(BM_ZbmconvProcess, photo, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZbmconvProcess, flat, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZbmconvPeakMemory, photo, 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZbmconvPeakMemory, flat, 1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif
// The peers, one run per repetition, five repetitions interleaved with the
// rest: the summary sets the shortest of each against the peer's.
#define Q4V_PEER ->UseManualTime()->Iterations(1)->Repetitions(5)
// Each peer benchmark for the three pictures and the 4-bit one.
#define Q4V_FOR_EACH_PEER_PICTURE(bm)                                         \
  Q4V_FOR_EACH_PICTURE(bm, kMillisecond, Q4V_PEER);                           \
  BENCHMARK_CAPTURE(bm, indexed4, 3)->Unit(benchmark::kMillisecond) Q4V_PEER
// Each one for the palette pictures alone.
#define Q4V_FOR_EACH_PALETTE_PICTURE(bm)                                      \
  BENCHMARK_CAPTURE(bm, indexed8, 2)->Unit(benchmark::kMillisecond) Q4V_PEER; \
  BENCHMARK_CAPTURE(bm, indexed4, 3)->Unit(benchmark::kMillisecond) Q4V_PEER
#ifdef Q4V_ZBMCONV
Q4V_FOR_EACH_PEER_PICTURE(BM_PeerZbmToPng);
Q4V_FOR_EACH_PEER_PICTURE(BM_PeerStdout);
Q4V_FOR_EACH_PEER_PICTURE(BM_PeerEncodeFast);
Q4V_FOR_EACH_PEER_PICTURE(BM_PeerEncode);
Q4V_FOR_EACH_PALETTE_PICTURE(BM_PeerToBmp);
BENCHMARK(BM_PeerStart)->Unit(benchmark::kMillisecond) Q4V_PEER;
#endif
Q4V_FOR_EACH_PALETTE_PICTURE(BM_PeerTokenWalk);
BENCHMARK_CAPTURE(BM_PeerVipsPng, photo, 0)->Unit(benchmark::kMillisecond) Q4V_PEER;
BENCHMARK_CAPTURE(BM_PeerVipsPng, flat, 1)->Unit(benchmark::kMillisecond) Q4V_PEER;
Q4V_FOR_EACH_PEER_PICTURE(BM_PeerLz4);
Q4V_FOR_EACH_PEER_PICTURE(BM_PeerZstd);
Q4V_FOR_EACH_PALETTE_PICTURE(BM_PeerCp);

int main(int argc, char** argv) {
  // The batch: the summary reads these names. Five repetitions of half a second of runs each, interleaved at random
  // with the other benchmarks' repetitions (below), and the summary keeps
  // each one's shortest: its ratios set runs of cp and of each -j against
  // each other, and on a shared machine the load changes within the minute
  // that the batch takes. Run one after the other, whichever ran while the
  // load was high came out slow (-j 1 at 902 ms against 506 to 600 ms in
  // other runs), and so did its ratios.
  auto batch = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5);
  };
  batch(benchmark::RegisterBenchmark("BM_BatchCp", BM_BatchCp));
#ifdef Q4V_ZBMCONV
  batch(benchmark::RegisterBenchmark("BM_BatchZbmconv/default", BM_BatchZbmconv, 0));
  batch(benchmark::RegisterBenchmark("BM_BatchZbmconv/j1", BM_BatchZbmconv, 1));
  for (int n : BatchJobCounts())
    batch(benchmark::RegisterBenchmark(("BM_BatchZbmconv/j" + std::to_string(n)).c_str(), BM_BatchZbmconv, n));
#endif
  // Repetitions in random order unless the command line says otherwise
  // (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  argc = count;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Colours only on a terminal.
  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

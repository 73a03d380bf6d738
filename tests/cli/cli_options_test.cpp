// zbmconv's -j, --files-from and -0 as the parser reads them, the names
// a list holds, and the messages between a batch and its workers, in
// process (the runs of the built program are in zbmconv_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "cli/cli_batch.h"
#include "cli/cli_options.h"

namespace {

int Parse(std::vector<std::string> args, Options* options, std::string* message) {
  args.insert(args.begin(), "zbmconv");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, message);
}

TEST(CliOptions, JobsAndListsAsWritten) {
  struct Case {
    std::vector<std::string> args;
    int jobs;
    std::string filesFrom;
    bool nul;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {{"a.zbm"}, 0, "", false, {"a.zbm"}},
      {{"-j", "4", "a.zbm"}, 4, "", false, {"a.zbm"}},
      {{"-j12", "a.zbm"}, 12, "", false, {"a.zbm"}},
      {{"--jobs", "1", "a.zbm"}, 1, "", false, {"a.zbm"}},
      {{"--jobs=1024", "a.zbm"}, 1024, "", false, {"a.zbm"}},
      {{"--files-from", "list"}, 0, "list", false, {}},
      {{"--files-from=-", "-0", "b"}, 0, "-", true, {"b"}},
      {{"--null", "--files-from", "-j"}, 0, "-j", true, {}},  // the value is a name, even one like an option
      {{"-j", "2", "--", "-j", "3"}, 2, "", false, {"-j", "3"}},
  };
  for (const Case& c : cases) {
    Options options;
    std::string message;
    ASSERT_EQ(Parse(c.args, &options, &message), 0) << c.args[0] << ": " << message;
    EXPECT_EQ(options.jobs, c.jobs) << c.args[0];
    EXPECT_EQ(options.filesFrom, c.filesFrom) << c.args[0];
    EXPECT_EQ(options.nulSeparated, c.nul) << c.args[0];
    EXPECT_EQ(options.inputs, c.inputs) << c.args[0];
  }
}

// Without -j: a worker per processor, up to the most that pays into one
// output folder.
TEST(CliOptions, DefaultJobsFollowTheProcessorsUpToTheMost) {
  const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {kMostDefaultJobs, kMostDefaultJobs},
                          {kMostDefaultJobs + 1, kMostDefaultJobs}, {64, kMostDefaultJobs}};
  for (const auto& c : cases) EXPECT_EQ(DefaultJobs(c[0]), c[1]) << c[0] << " processors";
}

TEST(CliOptions, JobsAndListsRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {"-j", "0", "a"},      {"-j", "-1", "a"},       {"-j", "1025", "a"},   {"-j", "4x", "a"},
      {"-j", "", "a"},       {"--jobs="},             {"-j"},                {"-jx", "a"},
      {"-j", "99999", "a"},  {"-0", "a"},             {"--files-from"},      {"--files-from="},
      {"-c", "--files-from", "list"}, {"-c", "--files-from", "list", "a"},
  };
  for (const std::vector<std::string>& args : refused) {
    Options options;
    std::string message;
    EXPECT_EQ(Parse(args, &options, &message), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(message.rfind("zbmconv: ", 0), 0u) << message;
  }
}

TEST(CliOptions, NamesOfAList) {
  struct Case {
    std::string list;
    bool nul;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a.zbm\nb c.zbm\n", false, {"a.zbm", "b c.zbm"}},
      {"a.zbm\r\nb.zbm\r\n", false, {"a.zbm", "b.zbm"}},
      {"a.zbm\nlast", false, {"a.zbm", "last"}},           // no line end after the last
      {"\n\na\n\r\n\nb\n", false, {"a", "b"}},             // empty lines passed over
      {"a\rb\n c \n", false, {"a\rb", " c "}},             // only a CR before the LF goes; spaces stay
      {"-f\n--info\n", false, {"-f", "--info"}},           // names, never options
      {std::string("a\nb\0c d\0", 8), true, {"a\nb", "c d"}},
      {std::string("x\r\0\0y", 5), true, {"x\r", "y"}},   // with -0 a CR is part of the name
      {"", false, {}},
      {std::string("\0", 1), true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitNameList(c.list, c.nul), c.names) << c.list;
}

TEST(CliOptions, WorkerSettingsCarryWhatAJobNeeds) {
  Options options;
  options.mode = Mode::Encode;
  options.force = true;
  options.quiet = true;
  options.outputFolder = "out dir";
  options.fast = true;
  Options back;
  ASSERT_TRUE(ReadWorkerSettings(WorkerSettings(options), &back));
  EXPECT_EQ(back.mode, Mode::Encode);
  EXPECT_TRUE(back.fast);
  EXPECT_TRUE(back.force);
  EXPECT_TRUE(back.quiet);
  EXPECT_EQ(back.outputFolder, "out dir");
  options = Options();
  options.format = OutputFormat::Png;
  ASSERT_TRUE(ReadWorkerSettings(WorkerSettings(options), &back));
  EXPECT_EQ(back.mode, Mode::Convert);
  EXPECT_EQ(back.format, OutputFormat::Png);
  EXPECT_FALSE(back.force);
  EXPECT_FALSE(back.quiet);
  EXPECT_EQ(back.outputFolder, "");
  EXPECT_FALSE(back.fast);

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"0", "0", "0", "0"}, {"3", "0", "0", "0", ""}, {"0", "2", "0", "0", ""}, {"0", "0", "yes", "0", "", "0"}, {"0", "0", "0", "0", ""}, {"2", "0", "0", "0", "", "fast"}})
    EXPECT_FALSE(ReadWorkerSettings(bad, &back)) << bad.size();
}

TEST(BatchMessages, FieldsComeBackAsSent) {
  const std::vector<std::vector<std::string>> messages = {
      {},
      {""},
      {"a", "", "b"},
      {std::string("nul\0inside", 10), std::string(70000, 'x'), "line\r\n"},
  };
  for (const std::vector<std::string>& fields : messages) {
    std::string packed = PackFields(fields);
    ASSERT_GE(packed.size(), 4u);
    std::string body = packed.substr(4);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(packed[0]) | static_cast<unsigned char>(packed[1]) << 8 |
                                  static_cast<unsigned char>(packed[2]) << 16),
              body.size());
    std::vector<std::string> back = {"stale"};
    ASSERT_TRUE(UnpackFields(body, &back));
    EXPECT_EQ(back, fields);
  }
  // A body cut anywhere inside a field is refused.
  std::string body = PackFields({"abc", "defgh"}).substr(4);
  for (size_t cut = 1; cut < body.size(); cut++) {
    std::vector<std::string> back;
    if (cut == 7) continue;  // the end of the first field: a whole message of one field
    EXPECT_FALSE(UnpackFields(body.substr(0, cut), &back)) << cut;
  }
}

// A pipe's reader of the given stream, chunk bytes at most a read, that
// counts its reads.
struct ChunkedStream {
  std::string bytes;
  size_t chunk;
  size_t at = 0, reads = 0;
  size_t Read(void* to, size_t size) {
    size_t n = std::min({chunk, size, bytes.size() - at});
    memcpy(to, bytes.data() + at, n);
    at += n;
    reads++;
    return n;
  }
};

// What a reader of a pipe gets: several messages in one read, or a message
// over several reads. Every chunk size, from a byte at a time to the whole
// stream at once, gives the messages as sent.
TEST(BatchMessages, ReaderTakesMessagesHoweverTheReadsCutThem) {
  const std::vector<std::vector<std::string>> messages = {
      {"settings", ""}, {}, {std::string(70000, 'y')}, {"a", "b", "c"}, {std::string("\0", 1)}};
  std::string stream;
  for (const auto& m : messages) stream += PackFields(m);
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{4096}, stream.size()}) {
    ChunkedStream pipe{stream, chunk};
    MessageReader reader([&](void* to, size_t size) { return pipe.Read(to, size); });
    std::vector<std::string> fields;
    for (const auto& m : messages) {
      ASSERT_TRUE(reader.Next(&fields)) << chunk;
      EXPECT_EQ(fields, m) << chunk;
    }
    EXPECT_FALSE(reader.Next(&fields)) << "the stream has ended";
  }
}

// Answers that have piled up in the pipe are taken with one read, not two
// (length, then body) for each: a feeding thread that has fallen behind
// catches up in one system call.
TEST(BatchMessages, ReaderTakesWhatIsWaitingInOneRead) {
  std::string stream;
  for (int i = 0; i < 20; i++) stream += PackFields({"0", "line " + std::to_string(i) + "\n", "", "120"});
  ChunkedStream pipe{stream, stream.size()};
  MessageReader reader([&](void* to, size_t size) { return pipe.Read(to, size); });
  std::vector<std::string> fields;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(reader.Next(&fields));
    EXPECT_EQ(fields[1], "line " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(pipe.reads, 1u);
}

// A stream that ends inside a message, or whose length is garbled, gives
// no message: the worker has gone, or is not a worker.
TEST(BatchMessages, ReaderRefusesACutOrGarbledStream) {
  const std::string whole = PackFields({"path", "sub/"});
  std::string huge = whole;
  huge[3] = '\x7F';  // a body length far over any message's
  struct Case {
    const char* label;
    std::string stream;
  };
  const Case cases[] = {
      {"cut in the length", whole.substr(0, 2)},
      {"cut in the body", whole.substr(0, whole.size() - 1)},
      {"length too large", huge},
      {"body not made of fields", std::string("\x03\0\0\0abc", 7)},
  };
  for (const Case& c : cases) {
    ChunkedStream pipe{c.stream, c.stream.size()};
    MessageReader reader([&](void* to, size_t size) { return pipe.Read(to, size); });
    std::vector<std::string> fields;
    EXPECT_FALSE(reader.Next(&fields)) << c.label;
  }
}

}  // namespace

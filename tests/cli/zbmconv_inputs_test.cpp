// The built zbmconv on inputs that are not what their names say: FIFOs,
// sockets and devices under image names, and folder trees whose links
// lead back into themselves. Every run is bounded: a converter that waits
// on a FIFO, or walks a loop without end, fails the test instead of
// hanging it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image/zbm_encode.h"
#include "support/bmp_builder.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// zbmconv with args, ended together with its workers (timeout signals its
// whole process group) when it has not ended long after any of these runs
// would have: what timeout gives then (124, or 137 once killed) fails the
// test. Standard input from the file input (or empty).
RunResult BoundedZbmconv(const std::string& scratch, const std::vector<std::string>& args,
                         const std::string& input = "") {
  std::string command = "timeout -k 10 30 " + ShellQuoted(ZBMCONV_PATH);
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  return RunCaptured(command, scratch, input);
}

bool EndedByTheBound(const RunResult& r) { return r.status == 124 || r.status == 137; }

// Lines as a program prints them, each ended.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The files below folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
  return files;
}

std::vector<uint8_t> SmallBmp(uint8_t seed) {
  BmpSpec layout = PlainBmpSpec(3, 2, 24);
  layout.pixels = DefaultPixels(layout);
  for (auto& p : layout.pixels) p = static_cast<uint8_t>(p + seed);
  return MakeBmp(layout);
}

void WriteZbm(const std::string& path, uint8_t seed) {
  std::vector<uint8_t> bmp = SmallBmp(seed);
  WriteFileBytes(path, EncodeZbm(bmp.data(), bmp.size()));
}

// A socket bound at folder/name, left there once its descriptor is
// closed. Bound from inside the folder, whose path may be longer than a
// socket address holds.
bool MakeSocket(const std::string& folder, const std::string& name) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const fs::path back = fs::current_path();
  fs::current_path(folder);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool made = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  fs::current_path(back);
  return made;
}

class ZbmconvInputsTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch = MakeScratchFolder("zbmconv-inputs"); }
  std::string scratch;
};

// A name that is not a regular file is refused at once, wherever it comes
// from and whatever the run does with it: named on the command line or in
// a list it is a failure ("File Not Found" with what the name is); met in
// a folder it is skipped with a note, as a folder's other files that are
// no images are passed over. A FIFO with no writer used to be opened and
// read as a file, which waits for ever.
TEST_F(ZbmconvInputsTest, NamesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  const std::string dir = scratch + "named/", walk = scratch + "walk", out = scratch + "out/";
  fs::create_directories(dir);
  fs::create_directories(walk + "/below");
  const std::string good = dir + "good.zbm", fifo = dir + "fifo.zbm", fifoBmp = dir + "fifo.bmp",
                    fifoPng = dir + "fifo.png", socketZbm = dir + "socket.zbm";
  WriteZbm(good, 1);
  for (const std::string& name : {fifo, fifoBmp, fifoPng, walk + "/fifo.zbm", walk + "/below/fifo.zbm"})
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0) << name;
  ASSERT_TRUE(MakeSocket(dir, "socket.zbm"));
  ASSERT_TRUE(MakeSocket(walk, "socket.zbm"));
  fs::create_symlink("/dev/null", walk + "/null.zbm");
  ASSERT_EQ(mkfifo((walk + "/fifo.txt").c_str(), 0600), 0);  // no image name: passed over, as any other
  WriteZbm(walk + "/good.zbm", 2);
  const std::string list = scratch + "names.list", listed = fifo + "\n" + good + "\n";
  WriteFileBytes(list, std::vector<uint8_t>(listed.begin(), listed.end()));

  auto refused = [](const std::string& path, const char* what) {
    return path + ": File Not Found : at open read file [" + path + "] (" + what + ", not a regular file)";
  };
  auto skipped = [](const std::string& path, const char* what) {
    return path + ": skipped: " + what + ", not a regular file";
  };
  auto wrote = [&](const std::string& input, const std::string& output) { return input + " -> " + out + output; };
  const std::vector<std::string> walkNotes = {skipped(walk + "/fifo.zbm", "a FIFO"),
                                              skipped(walk + "/null.zbm", "a device"),
                                              skipped(walk + "/socket.zbm", "a socket")};
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;
    std::vector<std::string> out;
    bool convertsGood;  // and nothing else
  };
  const Case cases[] = {
      {"-j 1",
       {"-j", "1", "-o", out, fifo, good},
       1,
       {refused(fifo, "a FIFO"), "zbmconv: 1 converted, 0 skipped, 1 failed"},
       {wrote(good, "good.BMP")}, true},
      {"-j 4",
       {"-j", "4", "-o", out, fifo, good},
       1,
       {refused(fifo, "a FIFO"), "zbmconv: 1 converted, 0 skipped, 1 failed"},
       {wrote(good, "good.BMP")}, true},
      {"-t png", {"-t", "png", "-o", out, fifo}, 1, {refused(fifo, "a FIFO"), "zbmconv: 0 converted, 0 skipped, 1 failed"}, {}, false},
      {"--info", {"--info", fifo}, 1, {refused(fifo, "a FIFO"), "zbmconv: 0 read, 0 skipped, 1 failed"}, {}, false},
      {"--encode",
       {"-j", "1", "--encode", "-o", out, fifoBmp, fifoPng},
       1,
       {refused(fifoBmp, "a FIFO"), refused(fifoPng, "a FIFO"), "zbmconv: 0 converted, 0 skipped, 2 failed"},
       {}, false},
      {"-c", {"-c", fifo}, 1, {refused(fifo, "a FIFO"), "zbmconv: 0 converted, 0 skipped, 1 failed"}, {}, false},
      {"a socket", {"-o", out, socketZbm}, 1, {refused(socketZbm, "a socket"), "zbmconv: 0 converted, 0 skipped, 1 failed"}, {}, false},
      {"--files-from -j 4",
       {"-j", "4", "-o", out, "--files-from", list},
       1,
       {refused(fifo, "a FIFO"), "zbmconv: 1 converted, 0 skipped, 1 failed"},
       {wrote(good, "good.BMP")}, true},
      {"a folder, -j 1",
       {"-j", "1", "-o", out, walk},
       0,
       {walkNotes[0], walkNotes[1], walkNotes[2], "zbmconv: 1 converted, 3 skipped, 0 failed"},
       {wrote(walk + "/good.zbm", "good.BMP")}, true},
      {"a folder, -r -j 4",
       {"-r", "-j", "4", "-o", out, walk},
       0,
       {skipped(walk + "/below/fifo.zbm", "a FIFO"), walkNotes[0], walkNotes[1], walkNotes[2],
        "zbmconv: 1 converted, 4 skipped, 0 failed"},
       {wrote(walk + "/good.zbm", "good.BMP")}, true},
      {"a folder, -q", {"-q", "-o", out, walk}, 0, {}, {}, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    RunResult r = BoundedZbmconv(scratch, c.args);
    ASSERT_FALSE(EndedByTheBound(r)) << c.label << ": zbmconv waited on a FIFO until it was killed";
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
    EXPECT_EQ(r.err, Text(c.err)) << c.label;
    EXPECT_EQ(r.out, Text(c.out)) << c.label;
    const std::set<std::string> written = FilesBelow(out);
    EXPECT_EQ(written, c.convertsGood ? std::set<std::string>{"good.BMP"} : std::set<std::string>{}) << c.label;
  }
}

// With -r each folder is walked once, known by its device and inode
// whatever the path that leads to it: a link back to a folder above is a
// loop, noted once and not entered; a second way into a folder walked
// already is noted and not taken; links to folders elsewhere are followed.
// Links are taken after the real folders of their argument, so that a
// folder's files are named by its own path where the walk reaches it
// both ways. The notes are no failures: every file has been converted
// once. These trees used to give nested copies, or a walk without end.
TEST_F(ZbmconvInputsTest, EachFolderIsWalkedOnce) {
  const std::string tree = scratch + "tree", elsewhere = scratch + "elsewhere", out = scratch + "out/";
  auto above = [](const std::string& link, const std::string& folder) {
    return link + ": not entered: the same folder as " + folder + ", above it (a loop)";
  };
  auto again = [](const std::string& link, const std::string& folder) {
    return link + ": not entered: the same folder as " + folder + ", walked already";
  };
  struct Link {
    const char* at;  // below the tree
    std::string to;
  };
  struct Case {
    const char* label;
    std::vector<const char*> files;  // ZBM files below the tree and elsewhere/
    std::vector<Link> links;
    std::vector<std::string> notes;
    std::vector<std::string> written;  // in the order listed, below out/
  };
  const Case cases[] = {
      {"a link to its own folder", {"a.zbm"}, {{"self", "."}}, {above(tree + "/self", tree)}, {"a.BMP"}},
      {"two links to it",
       {"a.zbm", "sub/b.zbm"},
       {{"one", "."}, {"sub/two", ".."}},
       {above(tree + "/one", tree), above(tree + "/sub/two", tree)},
       {"a.BMP", "sub/b.BMP"}},
      {"two folders that lead to each other",
       {"a/x.zbm", "b/y.zbm"},
       {{"a/to-b", "../b"}, {"b/to-a", "../a"}},
       {again(tree + "/a/to-b", tree + "/b"), again(tree + "/b/to-a", tree + "/a")},
       {"a/x.BMP", "b/y.BMP"}},
      {"a link to a folder outside, which leads back",
       {"t.zbm", "../elsewhere/e.zbm"},
       {{"outside", elsewhere}, {"../elsewhere/back", tree}},
       {above(tree + "/outside/back", tree)},
       {"t.BMP", "outside/e.BMP"}},
      {"two links to one folder outside",
       {"t.zbm", "../elsewhere/e.zbm"},
       {{"first", elsewhere}, {"second", elsewhere}},
       {again(tree + "/second", tree + "/first")},
       {"t.BMP", "first/e.BMP"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(tree);
    fs::remove_all(elsewhere);
    fs::create_directories(tree);
    fs::create_directories(elsewhere);
    uint8_t seed = 0;
    for (const char* file : c.files) {
      const std::string path = tree + "/" + file;
      fs::create_directories(fs::path(path).parent_path());
      WriteZbm(path, seed++);
    }
    for (const Link& link : c.links) fs::create_directory_symlink(link.to, tree + "/" + link.at);
    std::vector<std::string> listing;
    for (const std::string& w : c.written) {
      std::string input = tree + "/" + w.substr(0, w.size() - 4) + ".zbm";
      listing.push_back(input + " -> " + out + w);
    }
    std::vector<std::string> err = c.notes;
    err.push_back("zbmconv: " + std::to_string(c.written.size()) + " converted, 0 skipped, 0 failed");
    for (const char* jobs : {"1", "4"}) {
      fs::remove_all(out);
      RunResult r = BoundedZbmconv(scratch, {"-r", "-j", jobs, "-o", out, tree});
      ASSERT_FALSE(EndedByTheBound(r)) << c.label << " -j " << jobs << ": the walk did not end";
      EXPECT_EQ(r.status, 0) << c.label << " -j " << jobs << "\n" << r.err;
      EXPECT_EQ(r.err, Text(err)) << c.label << " -j " << jobs;
      EXPECT_EQ(r.out, Text(listing)) << c.label << " -j " << jobs;
      EXPECT_EQ(FilesBelow(out), std::set<std::string>(c.written.begin(), c.written.end()))
          << c.label << " -j " << jobs;
    }
    // -q keeps the notes to itself, as it does the other notes.
    fs::remove_all(out);
    RunResult quiet = BoundedZbmconv(scratch, {"-r", "-q", "-o", out, tree});
    ASSERT_FALSE(EndedByTheBound(quiet)) << c.label << " -q";
    EXPECT_EQ(quiet.status, 0) << c.label;
    EXPECT_EQ(quiet.err, "") << c.label;
  }
}

}  // namespace

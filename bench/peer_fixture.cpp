// The peer benchmarks' pictures and the peers' own forms of them, made once
// per run.
#include "peer_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_fixtures.h"
#include "image/zbm_encode.h"
#include "support/bench_images.h"

extern char** environ;

// Starts args[0], looked up in PATH, and waits for it. args must end with a null pointer. The
// result is -1 when the program cannot be started or waited for, or when a signal ended it.
int RunPeerProgram(const char* const* args, const char* stdoutPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutPath != nullptr) posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The cast only fits the parameter type of posix_spawnp, which does not change the argument
  // strings.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

void WriteWhole(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) {
    fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    exit(2);
  }
}

}  // namespace

// Builds a picture's files on the first request and returns the same object afterwards; index must
// be 0 to 3.
const PeerFixture& Peer(int index) {
  static std::unique_ptr<PeerFixture> made[4];
  if (!made[index]) {
    auto f = std::make_unique<PeerFixture>();
    f->name = FixtureName(index);
    const std::string base = BenchFolder() + "/peer-" + f->name;
    f->bmpPath = base + ".bmp";
    f->zbmPath = base + ".zbm";
    {
      // The enclosing block frees the picture, about 50 MB at 24 bits (4096 * 4096 * 3), and its
      // encoded form before the peer programs start.
      const std::vector<uint8_t> bmp = MakeBenchBmp(FixturePicture(index), kPeerSide, kPeerSide);
      WriteWhole(f->bmpPath, bmp.data(), bmp.size());
      const ZbmFileBytes zbm = EncodeZbmFile(bmp.data(), bmp.size());
      WriteWhole(f->zbmPath, zbm.bytes, zbm.size);
    }
    // vips reads its own format from the PNG file that the converter makes;
    // only the 24-bit pictures are timed against it.
    const std::string png = base + ".png", vips = base + ".v", lz4 = base + ".bmp.lz4";
#ifdef Q4V_ZBMCONV
    // With -c the PNG goes to standard output, which RunPeerProgram directs into the file that
    // vips then reads.
    const char* toPng[] = {Q4V_ZBMCONV, "-q", "-f", "-t", "png", "-c", f->zbmPath.c_str(), nullptr};
    const char* toVips[] = {"vips", "copy", png.c_str(), vips.c_str(), nullptr};
    // The order matters: vips runs only once the PNG has been made. If either step fails, vipsPath
    // stays empty, which the benchmarks take as a missing peer.
    if (index < 2 && RunPeerProgram(toPng, png.c_str()) == 0 && RunPeerProgram(toVips, nullptr) == 0)
      f->vipsPath = vips;
#endif
    const char* toLz4[] = {"lz4", "-q", "-9", "-f", f->bmpPath.c_str(), lz4.c_str(), nullptr};
    // lz4Path is likewise set only on success, here for all four pictures.
    if (RunPeerProgram(toLz4, nullptr) == 0) f->lz4Path = lz4;
    made[index] = std::move(f);
  }
  return *made[index];
}

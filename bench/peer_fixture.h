// What the peer benchmarks work on: the three bench pictures and a 4-bit
// one at 4096 x 4096 as BMP and ZBM files, and beside them what the peers
// read: the 24-bit pictures in libvips' own format (made by vips from the
// converter's PNG file) and the BMP files compressed by lz4 -9. Made once
// per run in the scratch folder; a peer that is not installed leaves its
// file empty.
#pragma once

#include <string>

constexpr int kPeerSide = 4096;

struct PeerFixture {
  const char* name;  // "photo", "flat", "indexed8", "indexed4"
  std::string bmpPath, zbmPath, vipsPath, lz4Path;
};

// index 0: photo-like 24-bit, 1: flat graphics 24-bit, 2: 8-bit, 3: 4-bit.
const PeerFixture& Peer(int index);

// Runs args to its end with standard output into stdoutPath (null: left
// as it is) and standard error to /dev/null; its exit status.
int RunPeerProgram(const char* const* args, const char* stdoutPath);

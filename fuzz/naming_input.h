// The input of the output_naming fuzz target, and its byte form:
//   byte 0      flags: bit 0 set reads paths in code page 932, bit 1 set
//               splits them under POSIX syntax (only a slash separates)
//   bytes 1-4   imageCount, signed, little-endian
//   bytes 5-8   imageIndex, signed, little-endian
//   then        out, sourcePath and extension, each ended by a NUL (the
//               last one by the end of the input)
// Missing pieces read as zero or empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NamingInput {
  uint8_t flags;
  int32_t imageCount;
  int32_t imageIndex;
  std::string out;
  std::string source;
  std::string extension;
};

constexpr uint8_t kNamingCodePage932 = 1;
constexpr uint8_t kNamingPosixSyntax = 2;

inline std::vector<uint8_t> EncodeNamingInput(const NamingInput& in) {
  std::vector<uint8_t> b;
  b.push_back(in.flags);
  for (int32_t v : {in.imageCount, in.imageIndex}) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  b.insert(b.end(), in.out.begin(), in.out.end());
  b.push_back(0);
  b.insert(b.end(), in.source.begin(), in.source.end());
  b.push_back(0);
  b.insert(b.end(), in.extension.begin(), in.extension.end());
  return b;
}

inline NamingInput DecodeNamingInput(const uint8_t* data, size_t size) {
  NamingInput in{};
  size_t at = 0;
  if (at < size) in.flags = data[at++];
  for (int32_t* v : {&in.imageCount, &in.imageIndex}) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++, at++) u |= static_cast<uint32_t>(at < size ? data[at] : 0) << (8 * i);
    *v = static_cast<int32_t>(u);
  }
  std::string* pieces[3] = {&in.out, &in.source, &in.extension};
  for (int p = 0; p < 3 && at < size; p++) {
    while (at < size && data[at] != 0) pieces[p]->push_back(static_cast<char>(data[at++]));
    at++;  // the NUL
  }
  return in;
}

// Reference parses of a byte sequence into ZBM tokens, for measuring the
// encoder: the true optimum found by an exhaustive search, and a greedy
// parse. Both work on the bytes as the stream carries them (the first 100
// bytes of a BMP image already inverted; see StreamBytesOf).
//
// Token costs: literal run of n bytes (1..127) 8 + 8n bits; back-reference
// 18 bits (length 1..127, distance 1..1023, distance never below the
// length, never before the start); end token 8 bits; plus the unused first
// bit of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Stream bytes of the smallest stream for data[0..n): a shortest path over
// every position, where every token is tried at every position: literal
// runs of every length, and for every distance the longest match it allows
// (so every shorter length too), found by comparing bytes directly. Cost
// O(n * 1023 * 127): for small inputs only.
size_t ExhaustiveOptimumStreamBytes(const uint8_t* data, size_t n);

// A whole ZBM file (header, streamOffset 14) for the BMP image bmp: greedy
// parse, taking at each position the longest back-reference of 3 bytes or
// more, else one more literal byte.
std::vector<uint8_t> EncodeZbmGreedy(const uint8_t* bmp, size_t size);

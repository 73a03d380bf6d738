// The baseline decoder of the benchmarks: the stream read one bit at a
// time through a cursor of byte position and bit number, every field bit
// by bit, most significant bit first. Slow on purpose and kept simple, so
// that it also serves the encoder tests as a second, independent decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the stream of the whole ZBM file at file (fileSize bytes, header
// included) into out (capacity bytes). Returns the number of bytes
// decoded, or -1 when the file is shorter than its header, the stream
// offset lies outside the file, the stream runs past the end of the file,
// a distance reaches before the start of the output, or the output would
// grow past capacity. Back-references are block moves (memmove). The first
// 100 bytes are left inverted, as the stream carries them.
int64_t DecodeZbmBitwise(const uint8_t* file, size_t fileSize, uint8_t* out, size_t capacity);

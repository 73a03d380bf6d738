// The ZBM container: a 14-byte header and a bit stream that decodes to a
// complete BMP file image. All numbers are little-endian.
//
//   offset 0   6 bytes  signature 61 6D 70 5F 01 00 ("amp_", 01, 00)
//   offset 6   4 bytes  decodedSize: bytes of the decoded image
//   offset 10  4 bytes  streamOffset: first byte of the stream
//
// The stream is read most significant bit first, starting at bit 6 of the
// byte at streamOffset (bit 7 of that byte is never used). Tokens follow
// one another with no alignment:
//   0 + length 0             end of the stream                 8 bits
//   0 + length 1..127        literal run, then length bytes     8 + 8n bits
//   1 + length + distance    copy length bytes from distance    18 bits
//                            bytes back (a block move)
// The first 100 bytes of the image travel with every bit inverted.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kZbmSignature[6] = {0x61, 0x6D, 0x70, 0x5F, 0x01, 0x00};
constexpr size_t kZbmSignatureSize = 6;
constexpr size_t kZbmDecodedSizeAt = 6;
constexpr size_t kZbmStreamOffsetAt = 10;
constexpr size_t kZbmHeaderSize = 14;

// Bytes at the start of the decoded image that the stream carries inverted.
constexpr size_t kZbmInvertedBytes = 100;

// The first bit of the stream that is read: bit 6 of the first byte.
constexpr int kZbmFirstBit = 6;

// The token fields, shared by the encoder, the decoder and the tests' model.
// Every token starts with a head of 8 bits: the copy flag above the length.
// A back-reference's distance follows its head; a literal run's bytes
// follow its head, 8 bits each.
constexpr int kZbmCopyFlagBits = 1;
constexpr int kZbmLengthBits = 7;
constexpr int kZbmDistanceBits = 10;
constexpr int kZbmByteBits = 8;
constexpr int kZbmTokenHeadBits = kZbmCopyFlagBits + kZbmLengthBits;             // 8
constexpr int kZbmBackReferenceBits = kZbmTokenHeadBits + kZbmDistanceBits;      // 18
constexpr int kZbmEndTokenBits = kZbmTokenHeadBits;                              // 8

// The copy flag in the head taken as a byte; the length is the rest.
constexpr uint32_t kZbmCopyFlag = 1u << kZbmLengthBits;  // 0x80
// The largest value of each field, which is also its mask.
constexpr uint32_t kZbmMaxLength = (1u << kZbmLengthBits) - 1;      // 127, 0x7F
constexpr uint32_t kZbmMaxDistance = (1u << kZbmDistanceBits) - 1;  // 1023, 0x3FF

// Bits of a literal run of n bytes (n from 1 to 127): its head and its bytes.
constexpr uint64_t ZbmLiteralRunBits(uint64_t n) { return kZbmTokenHeadBits + kZbmByteBits * n; }  // 8 + 8n

// Room that the reader allocates beyond what the header declares: the input
// buffer holds the file and 16 more bytes (never read as stream), the output
// buffer decodedSize and 10 more.
constexpr size_t kZbmInputSlack = 16;
constexpr size_t kZbmOutputSlack = 10;

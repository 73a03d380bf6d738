// Loading one ZBM file into the image record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_record.h"

// Reads the file at path whole, checks it, decodes its stream and hands the
// image to ZBmake2. Returns 1 when record now holds the image (sourcePath =
// path, imageCount = imageIndex = 1), 0 after the failure has been reported
// to to (the viewer's window: its boxes). imageNumber is not used: a ZBM
// file holds one image.
//
// It opens, measures and reads the file into the input buffer, and hands
// the bytes to LoadZbmBytes; every report is made while the file is still
// open, and the releases follow in the order output buffer, input buffer,
// file.
int LoadZbm(Reporter to, ImageRecord* record, const char* path, int imageNumber);

// LoadZbm's first check, before it opens anything: path fits the record's
// sourcePath whole. Returns 1, or 0 after its own "path too long" report.
int CheckSourcePath(Reporter to, const char* path);

// What LoadZbm does with the file's bytes [input, input + fileSize): checks
// the header, allocates the output buffer and decodes into it, inverts the
// first bytes back, calls ZBmake2 and frees the output buffer. Nothing
// outside those bytes is read. path (shorter than sourcePath, which LoadZbm
// makes sure of) is recorded as the source. Returns as LoadZbm does, every
// failure reported already; the input stays the caller's.
int LoadZbmBytes(Reporter to, ImageRecord* record, const char* path, const uint8_t* input, size_t fileSize);

// The steps of LoadZbmBytes before ZBmake2, reporting nothing, so that
// the loaders' reading entry takes the same ones: checks the header,
// allocates the output buffer, decodes into it and inverts the first bytes
// back. Returns null with the decoded BMP image in *decoded; otherwise the
// refusal's detail text, or kZbmNoOutputMemory when the output buffer could
// not be had. Either way decoded->image is the output buffer (null when
// none was had), for the caller to free once it has reported.
struct ZbmDecodedImage {
  uint8_t* image;
  size_t length;
};
// progress, when given, is told how far the stream has been read (see
// DecodeZbmStream).
extern const char kZbmNoOutputMemory[];
// The report of one of DecodeZbmImage's refusals: NoMemory for
// kZbmNoOutputMemory, the detail text under GeneralError for the others.
void ReportDecoderRefusal(Reporter to, const char* refusal);
// The first 100 bytes of a decoded output of decodedLength bytes inverted
// back; those of them past a shorter one become 0xFF. output holds 100
// bytes at least.
void RestoreInvertedBytes(uint8_t* output, size_t decodedLength);
struct ZbmInputProgress;
const char* DecodeZbmImage(const uint8_t* input, size_t fileSize, ZbmDecodedImage* decoded,
                           ZbmInputProgress* progress = nullptr);

// A ZBM file into the decoder's picture as its bytes come: the signature
// told apart first, then the core's row reader, whose rows go into the
// picture. No Win32 calls: the IStream side is wic_stream_read_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/zbm_row_reader.h"
#include "wic/wic_picture.h"

enum class PictureRead {
  Read,      // every row is in the picture
  NotZbm,    // the file does not start with the ZBM signature
  Refused,   // the core refuses the file
  NoMemory,  // the reader's buffers or the picture could not be had, or the
             // picture is past kLargestPictureBytes
};

class PictureReader {
 public:
  explicit PictureReader(ZbmPicture* picture);
  ~PictureReader();
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;

  // The next size bytes of the file. false once the read has failed:
  // Finish then says why, and later bytes are not looked at.
  bool Feed(const uint8_t* bytes, size_t size);
  // The file has ended: what it came to. Unless Read, the picture is
  // left empty.
  PictureRead Finish();

 private:
  static int OnInfo(void* context, const ZbmImageInfo* info);
  static int OnRow(void* context, int32_t y, const uint8_t* rgb);
  bool Failed(int result);

  ZbmPicture* picture_;
  ZbmRowReader* reader_;
  PictureRead failure_ = PictureRead::Read;  // Read: none yet
  bool failed_ = false;
  bool noMemory_ = false;  // the picture's size or a block of its rows could not be had
  uint8_t head_[6] = {};   // the first bytes, until the signature is told
  size_t headBytes_ = 0;
};

// The decoder's read: signature, row reader, picture.
#include "wic/wic_picture_read.h"

#include <cstring>

PictureReader::PictureReader(ZbmPicture* picture) : picture_(picture) {
  const ZbmRowSink sink = {this, OnInfo, OnRow};
  reader_ = ZbmRowReaderNew(&sink);
  if (reader_ == nullptr) {
    failed_ = true;
    failure_ = PictureRead::NoMemory;
  }
}

PictureReader::~PictureReader() { ZbmRowReaderFree(reader_); }

int PictureReader::OnInfo(void* context, const ZbmImageInfo* info) {
  PictureReader* self = static_cast<PictureReader*>(context);
  if (self->picture_->Start(info->width, info->height, info->topDown != 0)) return 1;
  self->noMemory_ = true;
  return -1;
}

int PictureReader::OnRow(void* context, int32_t, const uint8_t* rgb) {
  PictureReader* self = static_cast<PictureReader*>(context);
  if (self->picture_->PutRow(rgb)) return 1;
  self->noMemory_ = true;
  return 0;
}

bool PictureReader::Failed(int result) {
  failed_ = true;
  failure_ = result == ZBM_READ_NO_MEMORY || noMemory_ ? PictureRead::NoMemory : PictureRead::Refused;
  return false;
}

bool PictureReader::Feed(const uint8_t* bytes, size_t size) {
  if (failed_) return false;
  // The signature is told before the reader sees a byte, so that another
  // file is not refused as a broken ZBM file.
  if (headBytes_ < sizeof head_) {
    const size_t taken = size < sizeof head_ - headBytes_ ? size : sizeof head_ - headBytes_;
    memcpy(head_ + headBytes_, bytes, taken);
    headBytes_ += taken;
    bytes += taken;
    size -= taken;
    if (headBytes_ < sizeof head_) return true;
    if (!ZbmHasSignature(head_, sizeof head_)) {
      failed_ = true;
      failure_ = PictureRead::NotZbm;
      return false;
    }
    const int result = ZbmRowReaderFeed(reader_, head_, sizeof head_, nullptr, 0);
    if (result != ZBM_READ_OK) return Failed(result);
  }
  if (size == 0) return true;
  const int result = ZbmRowReaderFeed(reader_, bytes, size, nullptr, 0);
  // A row that found no room stops the reader quietly: the rest of the
  // file is not wanted.
  if (result != ZBM_READ_OK || noMemory_) return Failed(result);
  return true;
}

PictureRead PictureReader::Finish() {
  if (!failed_ && headBytes_ < sizeof head_) {
    failed_ = true;
    failure_ = PictureRead::NotZbm;
  }
  if (!failed_) {
    // OK once every row has come, or the sink stopped: only for want of
    // memory, caught here.
    const int result = ZbmRowReaderFinish(reader_, nullptr, 0);
    if (result != ZBM_READ_OK || noMemory_) {
      Failed(result);
    } else if (!picture_->Complete()) {
      failed_ = true;
      failure_ = PictureRead::Refused;
    }
  }
  // A file refused after its rows (a stream that runs on past the file's
  // end) leaves no rows behind.
  if (failed_) picture_->Clear();
  return failed_ ? failure_ : PictureRead::Read;
}

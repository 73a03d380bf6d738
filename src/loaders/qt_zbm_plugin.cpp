// ZbmImageHandler and ZbmImagePlugin: the size from a look at the header, the
// image asked of Qt's allocation limit, the rows read into it from the device.
#include "qt_zbm_plugin.h"

#include <QImage>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

#include "image/zbm_pixels.h"
#include "image/zbm_row_reader.h"

// Qt 6.4 gives a handler no way to word QImageReader::errorString(): a
// failed read() always reads "Unable to read image data". The refusal
// itself goes to this category, as other image plugins report theirs.
Q_LOGGING_CATEGORY(LogZbm, "q4v.imageformats.zbm", QtWarningMsg)

namespace {

// Bytes taken from the device at a time by a read.
constexpr qint64 kReadPiece = 64 * 1024;
// A header is looked for in this many bytes at most, a few KB at a time:
// a file whose header lies further (a stream that starts far into the
// file, or one that spends its bytes on tokens that write nothing) has no
// size to tell before its read.
constexpr qint64 kHeaderPiece = 4 * 1024;
constexpr qint64 kHeaderLookLimit = 1024 * 1024;

constexpr size_t kMessageSize = 1200;

// What a look at the header found.
struct HeaderLook {
  bool known = false;
  QSize size;
};

int KeepHeader(void* context, const ZbmImageInfo* info) {
  HeaderLook* look = static_cast<HeaderLook*>(context);
  look->known = true;
  look->size = QSize(info->width, info->height);
  return 0;  // the size was all that was wanted
}

int NoRows(void*, int32_t, const uint8_t*) { return 0; }

// The picture's size from the header at the device's position, or an
// invalid size when the header does not pass or is not within the first
// kHeaderLookLimit bytes. The bytes taken are given back: a sequential
// device keeps them for the read, another seeks back.
QSize LookAtHeader(QIODevice* device) {
  if (device == nullptr || device->isTransactionStarted()) return QSize();
  HeaderLook look;
  const ZbmRowSink sink = {&look, KeepHeader, NoRows};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  if (reader == nullptr) return QSize();
  char piece[kHeaderPiece];
  char message[kMessageSize];
  device->startTransaction();
  for (qint64 taken = 0; !look.known && taken < kHeaderLookLimit;) {
    const qint64 n = device->read(piece, sizeof piece);
    if (n <= 0) break;
    taken += n;
    if (ZbmRowReaderFeed(reader, reinterpret_cast<const uint8_t*>(piece), static_cast<size_t>(n), message,
                         sizeof message) != ZBM_READ_OK)
      break;
  }
  device->rollbackTransaction();
  ZbmRowReaderFree(reader);
  return look.known ? look.size : QSize();
}

// A read's image, made at the header's size or at the scaled size asked
// for, and the rows written into it as they come.
struct ImageRead {
  ZbmRowReader* reader = nullptr;
  QSize scaledSize;  // as asked; invalid: none
  QImage image;
  uchar* bits = nullptr;  // the image's first row
  qsizetype bytesPerLine = 0;
  size_t rowBytes = 0;              // what one row of the image holds
  ZbmRowScaler* scaler = nullptr;   // null: rows go in at their own size
};

// Whether the scaled size asked for is made by the row scaler: it only
// makes pictures smaller. A larger one is made from the full image.
bool ScalesDown(QSize scaled, QSize full) {
  return scaled.isValid() && scaled != full && scaled.width() <= full.width() && scaled.height() <= full.height();
}

void NoMemoryFor(QSize size, char* message, size_t messageSize) {
  std::snprintf(message, messageSize, "Not enough memory for a ZBM image of %d x %d pixels", size.width(),
                size.height());
}

// The image of a read, before any row is decoded. Qt 6 keeps to
// QImageReader's allocation limit, so the limit refuses what it would not
// take; Qt 5 has none, and takes what the core let through, as its own
// handlers do (QImage in Qt 5.15 makes images past 2 GB too).
bool AllocateImage(QSize size, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return QImageIOHandler::allocateImage(size, QImage::Format_RGB888, image);
#else
  *image = QImage(size, QImage::Format_RGB888);
  return !image->isNull();
#endif
}

// Whether an image of size would be had: its memory taken and given back
// untouched, as the limit and QImage count it.
bool MayAllocate(QSize size) {
  QImage image;
  return AllocateImage(size, &image);
}

int Refuse(ImageRead* read, QSize size) {
  char message[kMessageSize];
  NoMemoryFor(size, message, sizeof message);
  ZbmRowReaderSetMessage(read->reader, message);
  return -1;
}

int StartImage(void* context, const ZbmImageInfo* info) {
  ImageRead* read = static_cast<ImageRead*>(context);
  const QSize full(info->width, info->height);
  const bool scaled = ScalesDown(read->scaledSize, full);
  const QSize size = scaled ? read->scaledSize : full;
  if (!AllocateImage(size, &read->image)) return Refuse(read, size);
  if (scaled) {
    read->scaler = ZbmRowScalerNew(info->width, info->height, size.width(), size.height(), info->topDown == 0);
    if (read->scaler == nullptr) return Refuse(read, size);
  }
  read->bits = read->image.bits();
  read->bytesPerLine = read->image.bytesPerLine();
  read->rowBytes = 3 * static_cast<size_t>(size.width());
  return 1;
}

int PutRow(void* context, int32_t y, const uint8_t* rgb) {
  ImageRead* read = static_cast<ImageRead*>(context);
  std::memcpy(read->bits + static_cast<qsizetype>(y) * read->bytesPerLine, rgb, read->rowBytes);
  return 1;
}

int TakeRow(void* context, int32_t y, const uint8_t* rgb) {
  ImageRead* read = static_cast<ImageRead*>(context);
  if (read->scaler != nullptr) return ZbmRowScalerPut(read->scaler, y, rgb, PutRow, read);
  return PutRow(read, y, rgb);
}

// The device's bytes through the row reader, read->image filled; the
// result and message of the reader.
int ReadRows(QIODevice* device, ImageRead* read, char* message, size_t messageSize) {
  const ZbmRowSink sink = {read, StartImage, TakeRow};
  read->reader = ZbmRowReaderNew(&sink);
  if (read->reader == nullptr) {
    std::snprintf(message, messageSize, "Not enough memory to read a ZBM image");
    return ZBM_READ_NO_MEMORY;
  }
  QByteArray piece(kReadPiece, Qt::Uninitialized);
  int result = ZBM_READ_OK;
  while (result == ZBM_READ_OK) {
    const qint64 n = device->read(piece.data(), piece.size());
    if (n < 0) {
      std::snprintf(message, messageSize, "%s", qPrintable(device->errorString()));
      result = ZBM_READ_REFUSED;
    } else if (n == 0) {
      break;
    } else {
      result = ZbmRowReaderFeed(read->reader, reinterpret_cast<const uint8_t*>(piece.constData()),
                                static_cast<size_t>(n), message, messageSize);
    }
  }
  if (result == ZBM_READ_OK) result = ZbmRowReaderFinish(read->reader, message, messageSize);
  ZbmRowReaderFree(read->reader);
  ZbmRowScalerFree(read->scaler);
  return result;
}

}  // namespace

bool ZbmImageHandler::canRead(QIODevice* device) {
  if (device == nullptr) return false;
  // peek() leaves the position alone, so the readAll() in read() still gets the signature. A
  // device holding fewer than six bytes gives a shorter head, and its true size goes along.
  const QByteArray head = device->peek(6);
  return ZbmHasSignature(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size())) != 0;
}

bool ZbmImageHandler::canRead() const {
  if (!canRead(device())) return false;
  setFormat("zbm");
  return true;
}

bool ZbmImageHandler::read(QImage* image) {
  if (device() == nullptr) return false;
  ImageRead read;
  read.scaledSize = scaledSize_;
  char message[kMessageSize];
  if (scaledSize_.isValid() && scaledSize_.isEmpty()) {
    std::snprintf(message, sizeof message, "No ZBM image of %d x %d pixels can be made", scaledSize_.width(),
                  scaledSize_.height());
  } else if (ReadRows(device(), &read, message, sizeof message) == ZBM_READ_OK) {
    // A picture larger than the file's (in either direction) is made as
    // QImageReader makes it for a handler that cannot scale, once the
    // allocation limit has let an image of its size through.
    if (scaledSize_.isValid() && read.image.size() != scaledSize_) {
      if (MayAllocate(scaledSize_))
        read.image = read.image.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      else
        read.image = QImage();
    }
    if (!read.image.isNull()) {
      *image = read.image;
      return true;
    }
    NoMemoryFor(scaledSize_, message, sizeof message);
  }
  // A program that reads into an image it keeps is not left with a
  // picture that is not this file's.
  *image = QImage();
  qCWarning(LogZbm, "%s", message);
  return false;
}

QVariant ZbmImageHandler::option(ImageOption option) const {
  if (option != Size && option != ImageFormat) return QVariant();
  const QSize size = LookAtHeader(device());
  if (option == Size) return size.isValid() ? QVariant(size) : QVariant();
  return size.isValid() ? QImage::Format_RGB888 : QImage::Format_Invalid;
}

void ZbmImageHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) scaledSize_ = value.toSize();
}

bool ZbmImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == ScaledSize;
}

QImageIOPlugin::Capabilities ZbmImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "zbm") return CanRead;
  if (!format.isEmpty()) return {};
  if (device == nullptr || !device->isOpen() || !device->isReadable()) return {};
  return ZbmImageHandler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* ZbmImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  QImageIOHandler* handler = new ZbmImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}

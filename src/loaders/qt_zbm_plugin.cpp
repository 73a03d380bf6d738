/*
 * Lets Qt read ZBM images by gathering the device's bytes in memory, decoding them in one go and
 * copying the result out as RGB888 rows. Qt asks the plugin's capabilities() first, by key or by
 * signature, and create() then binds a new handler to the device. The handler keeps no decoded
 * state, so read() does the whole job in one call.
 */
#include "qt_zbm_plugin.h"

#include <QImage>
#include <QLoggingCategory>

#include "image/zbm_image_read.h"

// Qt 6.4 gives a handler no way to word QImageReader::errorString(): a
// failed read() always reads "Unable to read image data". The refusal
// itself goes to this category, as other image plugins report theirs.
Q_LOGGING_CATEGORY(LogZbm, "q4v.imageformats.zbm", QtWarningMsg)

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
  const QByteArray bytes = device()->readAll();
  ZbmImage zbm;
  char message[1200];
  const int result = ZbmReadImage(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                  static_cast<size_t>(bytes.size()), &zbm, message, sizeof message);
  QImage out;
  bool ok = false;
  if (result != ZBM_READ_OK) {
    qCWarning(LogZbm, "%s", message);
  } else if (!QImageIOHandler::allocateImage(QSize(zbm.width, zbm.height), QImage::Format_RGB888, &out)) {
    // allocateImage keeps to QImageReader's allocation limit.
    qCWarning(LogZbm, "Not enough memory for a ZBM image of %d x %d pixels", zbm.width, zbm.height);
  } else {
    for (int32_t y = 0; y < zbm.height; y++) ZbmImageRgbRow(&zbm, y, out.scanLine(y));
    ok = true;
  }
  ZbmFreeImage(&zbm);
  // The caller's image is replaced only on success; after a refusal it stays as it was.
  if (ok) *image = out;
  return ok;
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

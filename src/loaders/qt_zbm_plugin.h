// The Qt 6 image-format plugin for ZBM images (key "zbm"): a thin shell
// over the core's row reader. QImageReader finds it in the imageformats
// folder of the plugin path.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

class ZbmImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  // The device's bytes a piece at a time into the row reader, each row
  // into the image as it comes (scaled on the way for a ScaledSize).
  bool read(QImage* image) override;
  // Size and ImageFormat from the header, which is peeked at: the read
  // still has every byte.
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;
  bool supportsOption(ImageOption option) const override;

  // Whether device starts with the ZBM signature; peeks, reads nothing.
  static bool canRead(QIODevice* device);

 private:
  QSize scaledSize_;  // invalid: the picture's own size
};

class ZbmImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "qt_zbm.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

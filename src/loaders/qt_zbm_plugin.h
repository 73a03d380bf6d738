// The Qt 6 image-format plugin for ZBM images (key "zbm"): a thin shell
// over the core's reading entry. QImageReader finds it in the
// imageformats folder of the plugin path.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class ZbmImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;

  // Whether device starts with the ZBM signature; peeks, reads nothing.
  static bool canRead(QIODevice* device);
};

class ZbmImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "qt_zbm.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

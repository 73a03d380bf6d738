// The pictures both loaders give, as RgbPicture, compared pixel for pixel;
// and what the Qt plugin logs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <QImage>

#include <string>

#include "loader_fixtures.h"

RgbPicture FromPixbuf(GdkPixbuf* pixbuf);
RgbPicture FromQImage(const QImage& image);

// Equal pictures; on a difference, where the first one lies.
void ExpectSamePicture(const RgbPicture& got, const RgbPicture& want);

// The Qt plugin's log (its category only), from whatever thread it speaks
// on: CollectQtWarnings installs the handler, TakeQtWarnings gives what
// was logged since the last call and clears it.
void CollectQtWarnings();
std::string TakeQtWarnings();

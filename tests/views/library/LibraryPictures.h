#pragma once

// Pictures of the library screens' parts for a person to look at: each
// widget at 1x and 2x, light and dark, under <artifacts>/views/library.

#include "tests/kit/KitImages.h"

#include <QImage>
#include <QString>

class QWidget;

namespace librarytest {

// Saves <name>@1x-light, @1x-dark, @2x-light and @2x-dark; returns the
// 1x light picture.
QImage savePictures(QWidget *widget, const QString &name);
// The folder the pictures go to.
QString picturesFolder();
// The image as the bytes of an image file.
QByteArray encoded(const QImage &image, const char *format = "PNG");

} // namespace librarytest

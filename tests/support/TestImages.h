#pragma once

// Image files made on the fly for tests of icons.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>

namespace kippet::testsupport {

// A one-colour image of that size encoded in the format ("png", "jpeg", ...),
// made of pixels of the given kind.
inline QByteArray solidImage(QSize size, const char *format = "png", QImage::Format pixels = QImage::Format_RGB32)
{
    QImage image(size, pixels);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write a %s image", format);
    return bytes;
}

} // namespace kippet::testsupport

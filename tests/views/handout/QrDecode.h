#pragma once

#include <QImage>
#include <QStringList>

namespace kippet::handouttest {

// The texts of the QR codes zbar finds in the picture.
QStringList decodeQRCodes(const QImage &image);

} // namespace kippet::handouttest

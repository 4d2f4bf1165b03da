#pragma once

#include <QImage>
#include <QUrl>

#include <optional>

namespace kippet {

// The QR code of a link (its encoded text as UTF-8, error correction "M"):
// one pixel per module, black on white, with the standard quiet zone of
// four modules. None when the link does not fit in a QR code.
std::optional<QImage> qrCodeImage(const QUrl &url);

} // namespace kippet

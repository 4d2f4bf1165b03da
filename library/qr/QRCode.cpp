/*
 * Encodes a link with libqrencode and copies the module grid into a grayscale image, giving none
 * when the link is empty or a step fails.
 */
#include "library/qr/QRCode.h"

#include <qrencode.h>

#include <memory>

namespace kippet {

namespace {
constexpr int kQuietZoneModules = 4;

// The library allocates the code, so its own function must free it; the unique_ptr does so on the
// early returns too.
struct QRcodeFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};
} // namespace

std::optional<QImage> qrCodeImage(const QUrl &url)
{
    const QByteArray message = url.toString(QUrl::FullyEncoded).toUtf8();
    if (message.isEmpty())
        return std::nullopt;
    // Version 0 lets the library pick the smallest size that fits.
    const std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
        int(message.size()), reinterpret_cast<const unsigned char *>(message.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return std::nullopt;

    const int modules = code->width;
    // 25 modules give 25 + 2 * 4 = 33 pixels.
    const int side = modules + 2 * kQuietZoneModules;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return std::nullopt;
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        // Fetched for each row because QImage pads rows to four bytes: 33 pixels take 36.
        uchar *line = image.scanLine(y + kQuietZoneModules);
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1) // bit 0: dark module
                line[x + kQuietZoneModules] = 0;
    }
    return image;
}

} // namespace kippet

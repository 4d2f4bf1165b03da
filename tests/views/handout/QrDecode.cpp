/*
 * Turns a picture into packed grey bytes, lets zbar scan them for QR codes alone, and returns the
 * decoded texts.
 */
#include "tests/views/handout/QrDecode.h"

#include <zbar.h>

using namespace zbar;

namespace kippet::handouttest {

QStringList decodeQRCodes(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    pixels.reserve(qsizetype(grey.width()) * grey.height());
    // Copied row by row because QImage pads scan lines to four bytes: a 21-pixel row occupies 24,
    // and Y800 expects 21.
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());

    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // Switches all symbologies off first; the other order would switch QR off again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *frame = zbar_image_create();
    zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame, unsigned(grey.width()), unsigned(grey.height()));
    // With no cleanup handler the bytes stay owned by pixels, which must outlive frame.
    zbar_image_set_data(frame, pixels.constData(), size_t(pixels.size()), nullptr);
    QStringList texts;
    if (zbar_scan_image(scanner, frame) > 0) {
        for (const zbar_symbol_t *symbol = zbar_image_first_symbol(frame); symbol;
             symbol = zbar_symbol_next(symbol))
            texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol))));
    }
    zbar_image_destroy(frame);
    zbar_image_scanner_destroy(scanner);
    return texts;
}

} // namespace kippet::handouttest

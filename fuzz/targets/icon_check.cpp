// The check of an icon downloaded from any https host. What passes must be
// an image the rest of the application can hold: within the byte and pixel
// limits, a GIF's logical screen included.

#include "fuzz/support/FuzzTarget.h"

#include "platform/image/IconImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

void kippet::fuzz::testOneInput(const QByteArray &input)
{
    if (!isValidIconData(input))
        return;
    check(!input.isEmpty() && input.size() <= maximumIconBytes, "an icon outside the byte limit passed");

    QByteArray bytes = input;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    check(size.width() >= 1 && size.height() >= 1 && size.width() <= maximumIconPixelSide
              && size.height() <= maximumIconPixelSide,
          "an icon outside the pixel limit passed");
    if (input.startsWith("GIF") && input.size() >= 10) {
        const int screenWidth = qFromLittleEndian<quint16>(input.constData() + 6);
        const int screenHeight = qFromLittleEndian<quint16>(input.constData() + 8);
        check(screenWidth <= maximumIconPixelSide && screenHeight <= maximumIconPixelSide,
              "a GIF whose screen is outside the pixel limit passed");
    }
}

/*
 * Draws test widgets into PNG files and turns images into bytes in memory. Each widget is grabbed
 * in both colour schemes at two scales, and the kit's appearance is reset afterwards.
 */
#include "LibraryPictures.h"

#include <QBuffer>
#include <QDir>

namespace librarytest {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString picturesFolder() { return QStringLiteral(KIPPET_TEST_ARTIFACTS_DIR) + QStringLiteral("/views/library"); }

QImage savePictures(QWidget *widget, const QString &name)
{
    QDir().mkpath(picturesFolder());
    QImage first;
    for (const auto scheme : {kittest::Scheme::Light, kittest::Scheme::Dark}) {
        for (const qreal scale : {1.0, 2.0}) {
            const QImage image = kittest::grabIn(widget, scheme, scale);
            const QString suffix = scheme == kittest::Scheme::Dark ? QStringLiteral("dark") : QStringLiteral("light");
            // A scale of 1.0 prints as "1", so offer-marks gives offer-marks@1x-light.png.
            image.save(picturesFolder() + u'/' + name + u'@' + QString::number(scale) + QStringLiteral("x-") + suffix
                       + QStringLiteral(".png"));
            // Light at 1x is grabbed first, so that picture is kept.
            if (first.isNull())
                first = image;
        }
    }
    kittest::resetAppearance();
    return first;
}

} // namespace librarytest

/*
 * Renders widgets to images under a forced light or dark scheme and measures their colours. The
 * forced scheme sits in the one shared Appearance instance and outlasts the grab, so later grabs
 * and tests see it until another call or resetAppearance() changes it.
 */
#include "KitImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace kittest {

QImage grabIn(QWidget *widget, Scheme scheme)
{
    kippet::appearance::Appearance::instance().forceScheme(scheme);
    QCoreApplication::processEvents();
    widget->ensurePolished();
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

void save(const QImage &image, const QString &name)
{
    const QString folder = QStringLiteral(KIPPET_TEST_ARTIFACTS_DIR) + QStringLiteral("/kit");
    // QImage::save() creates no folders, so the path has to exist first.
    QDir().mkpath(folder);
    image.save(folder + u'/' + name + QStringLiteral(".png"));
}

QImage grabAndSave(QWidget *widget, Scheme scheme, const QString &name)
{
    const QImage image = grabIn(widget, scheme);
    save(image, name + (scheme == Scheme::Dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    return image;
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    // Channels are compared one by one, alpha included, with an inclusive bound: at tolerance 3,
    // red 100 matches 103 but not 104.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    int count = 0;
    // Clipping keeps pixelColor() inside the image; an area wholly outside leaves an empty
    // rectangle and a count of 0.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                ++count;
    return count;
}

QColor blend(const QColor &top, const QColor &bottom, qreal opacity)
{
    // For example, 200 over 100 at opacity 0.25 gives 50 + 75 = 125. The alpha of both inputs is
    // ignored and the result is opaque.
    const auto mix = [opacity](int t, int b) { return qRound(t * opacity + b * (1 - opacity)); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

void resetAppearance()
{
    auto &appearance = kippet::appearance::Appearance::instance();
    appearance.forceScheme(Scheme::Light);
    appearance.forceReduceMotion(false);
}

} // namespace kittest

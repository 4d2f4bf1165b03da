/*
 * Renders widgets to ARGB32 images in a chosen colour scheme, stores them as PNG files and
 * measures their pixels. grabIn does the rendering for both saving helpers; alphaRun takes samples
 * from an image, and fallsOffSoftly judges such a run. The forced scheme is process-wide and
 * outlives a grab, so resetAppearance is there to put it back.
 */
#include "KitImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QtMath>
#include <QWidget>

namespace kittest {

QImage grabIn(QWidget *widget, Scheme scheme, qreal scale)
{
    kippet::appearance::Appearance::instance().forceScheme(scheme);
    QCoreApplication::processEvents();
    widget->ensurePolished();
    if (scale <= 0)
        return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // As QWidget::grab does, into an image of the asked density.
    QPixmap pixmap((QSizeF(widget->size()) * scale).toSize());
    // Set before rendering, so that painting uses logical coordinates: a 120 by 40 widget at scale
    // 2 fills all 240 by 80 pixels.
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap has undefined contents, which would show through wherever the widget paints
    // nothing and spoil alpha readings.
    pixmap.fill(Qt::transparent);
    widget->render(&pixmap, {}, QRegion(widget->rect()),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

void save(const QImage &image, const QString &name)
{
    const QString folder = QStringLiteral(KIPPET_TEST_ARTIFACTS_DIR) + QStringLiteral("/kit");
    QDir().mkpath(folder);
    image.save(folder + u'/' + name + QStringLiteral(".png"));
}

namespace {
QString schemeSuffix(Scheme scheme) { return scheme == Scheme::Dark ? QStringLiteral("-dark") : QStringLiteral("-light"); }
} // namespace

QImage grabAndSave(QWidget *widget, Scheme scheme, const QString &name)
{
    const QImage image = grabIn(widget, scheme);
    save(image, name + schemeSuffix(scheme));
    grabAndSaveAt(widget, scheme, name, 2);
    return image;
}

QImage grabAndSaveAt(QWidget *widget, Scheme scheme, const QString &name, qreal scale)
{
    const QImage image = grabIn(widget, scheme, scale);
    save(image, name + u'@' + QString::number(scale) + u'x' + schemeSuffix(scheme));
    return image;
}

QList<int> alphaRun(const QImage &image, QPointF from, QPointF step, qreal length)
{
    const qreal dpr = image.devicePixelRatio();
    QList<int> alphas;
    // One sample for each device pixel: a length of 10 at ratio 2 gives 20, provided `step` has
    // length one.
    const int count = qFloor(length * dpr);
    for (int i = 0; i < count; ++i) {
        // From (5, 8) with step (0, 1) at ratio 2, sample 3 lies at logical (5, 9.5) and reads
        // device pixel (10, 19). A run that leaves the image ends early and comes back shorter.
        const QPoint p = ((from + step * (i / dpr)) * dpr).toPoint();
        if (!image.rect().contains(p))
            break;
        alphas.append(qAlpha(image.pixel(p)));
    }
    return alphas;
}

// With maxDrop 18, the run 40 30 12 2 passes, its drops being 10, 18 and 10; with 17 it fails with
// "hard edge at 2". `why` must point to a string, as a failure writes to it unchecked.
bool fallsOffSoftly(const QList<int> &alphas, int maxDrop, QString *why)
{
    const auto fail = [&](const QString &text) {
        QStringList values;
        for (int a : alphas)
            values.append(QString::number(a));
        *why = text + QStringLiteral(": ") + values.join(u' ');
        return false;
    };
    if (alphas.size() < 4 || alphas.first() < 8)
        return fail(QStringLiteral("no shadow where it starts"));
    for (qsizetype i = 1; i < alphas.size(); ++i) {
        // A rise of one level is tolerated, so 40 to 41 passes and 40 to 42 does not.
        if (alphas[i] > alphas[i - 1] + 1)
            return fail(QStringLiteral("rises at %1").arg(i));
        if (alphas[i - 1] - alphas[i] > maxDrop)
            return fail(QStringLiteral("hard edge at %1").arg(i));
    }
    if (alphas.last() > 3)
        return fail(QStringLiteral("does not fade out"));
    return true;
}

// Each channel, alpha included, is compared on its own, and a difference equal to the tolerance
// still passes.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    int count = 0;
    // `area` is in device pixels. Clipping keeps the reads inside the image, and an area wholly
    // outside it counts as 0.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                ++count;
    return count;
}

QColor blend(const QColor &top, const QColor &bottom, qreal opacity)
{
    // A channel of 0 at opacity 0.2 over 255 gives 204. The alpha of both colours is ignored and
    // the result is opaque.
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

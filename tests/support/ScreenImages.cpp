/*
 * Renders widgets into PNG files and returns the same pictures as images. Both entry points set
 * the application style, force one scheme after the other on the shared Appearance instance, and
 * draw through the same helpers. One reuses a caller's widget for both schemes, the other builds a
 * new widget for each. The forced scheme outlives a single picture, so both functions end by
 * forcing light again.
 */
#include "tests/support/ScreenImages.h"

#include "kit/KippetStyle.h"
#include "platform/appearance/Appearance.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace kippet::testsupport {

QString artifactsFolder(const QString &folder)
{
    QString root = qEnvironmentVariable("KIPPET_TEST_ARTIFACTS_DIR");
    if (root.isEmpty()) // run by hand: beside the tests folder of the build
        root = QCoreApplication::applicationDirPath() + QStringLiteral("/../test-artifacts");
    const QString path = root + u'/' + folder;
    QDir().mkpath(path);
    return path;
}

namespace {

void showOffScreen(QWidget *widget)
{
    // The attribute has to be set before show(): the widget then becomes visible and is laid out
    // without a window appearing. Child widgets and widgets already visible are left as they are.
    if (!widget->isVisible() && widget->isWindow()) {
        widget->setAttribute(Qt::WA_DontShowOnScreen, true);
        widget->show();
    }
}

// The widget in the current appearance at 1x and 2x.
void renderBoth(QWidget *widget, const QString &base, const QString &name, bool dark, QList<ScreenImage> &images)
{
    // Handling one event can post others, such as a layout request after a style change, so a
    // single round may leave the widget half updated.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    widget->ensurePolished();
    for (const qreal scale : {1.0, 2.0}) {
        // A 400x300 widget at scale 2 gets an 800x600 pixmap. The device pixel ratio set next
        // keeps painting in the widget's own coordinates.
        QPixmap pixmap((QSizeF(widget->size()) * scale).toSize());
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap holds undefined pixels, so whatever the widget doesn't paint must be
        // cleared first.
        pixmap.fill(Qt::transparent);
        widget->render(&pixmap, {}, QRegion(widget->rect()),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
        ScreenImage image{base + u'/' + name + u'@' + QString::number(scale) + QStringLiteral("x-")
                              + (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png"),
                          pixmap.toImage().convertToFormat(QImage::Format_ARGB32), scale, dark};
        image.image.save(image.path);
        images.append(image);
    }
}

// The least size of a window (or of the window the widget fills, when
// `windowMinimum` is given): the minimum its layout or its code set, else
// what its contents ask for.
QSize leastSize(const QWidget *widget, QSize windowMinimum = {})
{
    // The hint fills in only a direction that has no minimum: a set minimum of 0x200 with a hint
    // of 320x180 gives 320x200.
    QSize minimum = widget->minimumSize().expandedTo(windowMinimum.isValid() ? windowMinimum : QSize());
    const QSize hint = widget->minimumSizeHint();
    if (minimum.width() <= 0)
        minimum.setWidth(hint.width());
    if (minimum.height() <= 0)
        minimum.setHeight(hint.height());
    // Without a layout the hint is -1x-1, which would make an empty pixmap.
    return minimum.expandedTo(QSize(1, 1));
}

} // namespace

QList<ScreenImage> renderScreen(QWidget *widget, const QString &folder, const QString &name, QSize size)
{
    kit::useKippetStyle(); // drawn as the application draws
    auto &appearance = appearance::Appearance::instance();
    if (size.isValid())
        widget->resize(size);
    showOffScreen(widget);
    QList<ScreenImage> images;
    const QString base = artifactsFolder(folder);
    for (const bool dark : {false, true}) {
        appearance.forceScheme(dark ? appearance::Scheme::Dark : appearance::Scheme::Light);
        renderBoth(widget, base, name, dark, images);
    }
    const QSize shown = widget->size();
    const QSize least = leastSize(widget);
    // The last test requires the least size to fit in both directions: 300x500 against 400x400 is
    // bounded to 300x400, differs, and is skipped.
    if (qobject_cast<QDialog *>(widget) && least != shown && least.boundedTo(shown) == least) {
        widget->resize(least);
        // These pictures go to disk only; the returned list keeps the four at the shown size.
        QList<ScreenImage> atLeast;
        for (const bool dark : {false, true}) {
            appearance.forceScheme(dark ? appearance::Scheme::Dark : appearance::Scheme::Light);
            renderBoth(widget, base, name + QStringLiteral("-minimum"), dark, atLeast);
        }
        widget->resize(shown);
    }
    appearance.forceScheme(appearance::Scheme::Light);
    QCoreApplication::processEvents();
    return images;
}

QList<ScreenImage> renderMadeScreen(const std::function<std::unique_ptr<QWidget>()> &make, const QString &folder,
                                    const QString &name, QSize comfortable, QSize windowMinimum)
{
    kit::useKippetStyle(); // drawn as the application draws
    auto &appearance = appearance::Appearance::instance();
    QList<ScreenImage> images;
    const QString base = artifactsFolder(folder);
    for (const bool dark : {false, true}) {
        appearance.forceScheme(dark ? appearance::Scheme::Dark : appearance::Scheme::Light);
        QCoreApplication::processEvents();
        // Each widget is destroyed at the end of its pass, before the scheme changes again.
        const std::unique_ptr<QWidget> widget = make();
        widget->resize(comfortable);
        showOffScreen(widget.get());
        renderBoth(widget.get(), base, name, dark, images);
        widget->resize(leastSize(widget.get(), windowMinimum));
        renderBoth(widget.get(), base, name + QStringLiteral("-minimum"), dark, images);
    }
    appearance.forceScheme(appearance::Scheme::Light);
    QCoreApplication::processEvents();
    return images;
}

} // namespace kippet::testsupport

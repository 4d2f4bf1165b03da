#include "tests/support/ScreenImages.h"

#include "platform/appearance/Appearance.h"

#include <QCoreApplication>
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

QList<ScreenImage> renderScreen(QWidget *widget, const QString &folder, const QString &name, QSize size)
{
    auto &appearance = appearance::Appearance::instance();
    if (size.isValid())
        widget->resize(size);
    const bool wasVisible = widget->isVisible();
    if (!wasVisible && widget->isWindow()) {
        widget->setAttribute(Qt::WA_DontShowOnScreen, true);
        widget->show();
    }
    QList<ScreenImage> images;
    const QString base = artifactsFolder(folder);
    for (const bool dark : {false, true}) {
        appearance.forceScheme(dark ? appearance::Scheme::Dark : appearance::Scheme::Light);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        widget->ensurePolished();
        for (const qreal scale : {1.0, 2.0}) {
            QPixmap pixmap((QSizeF(widget->size()) * scale).toSize());
            pixmap.setDevicePixelRatio(scale);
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
    appearance.forceScheme(appearance::Scheme::Light);
    QCoreApplication::processEvents();
    return images;
}

} // namespace kippet::testsupport

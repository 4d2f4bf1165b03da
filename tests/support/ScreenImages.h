#pragma once

// Pictures of screens for a person to look at: any widget rendered at 1x
// and 2x, light and dark, into <build>/test-artifacts/<folder>/ as
// <name>@1x-light.png, <name>@1x-dark.png, <name>@2x-light.png and
// <name>@2x-dark.png, in the application's own style. The appearance goes
// back to light afterwards.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace kippet::testsupport {

struct ScreenImage {
    QString path;
    QImage image;
    qreal scale;
    bool dark;
};

// Lays the widget out at `size` (its current size when empty), shows it
// off screen when it is not shown, and writes the four pictures, which it
// returns. A sheet (a dialog) smaller at its least size is also drawn
// there, as <name>-minimum, and given back its size.
QList<ScreenImage> renderScreen(QWidget *widget, const QString &folder, const QString &name, QSize size = {});

// Makes the widget anew in each appearance, after setting the appearance, so
// the pictures show what it paints from its first paint, and writes the
// four pictures twice: as <name>-minimum at the widget's real minimum size
// (what its window can be shrunk to; `minimum` where the widget fills a
// window that sets it) and as <name> at `comfortable`.
QList<ScreenImage> renderMadeScreen(const std::function<std::unique_ptr<QWidget>()> &make, const QString &folder,
                                    const QString &name, QSize comfortable, QSize minimum = {});

// The artifacts folder for `folder`, created.
QString artifactsFolder(const QString &folder);

} // namespace kippet::testsupport

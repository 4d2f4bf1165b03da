#pragma once

// Helpers of the kit tests: grab a widget in one appearance, keep the image
// under the build folder for a person to look at, and compare colours.

#include "platform/appearance/Appearance.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace kittest {

using kippet::appearance::Scheme;

// Forces the scheme, lets pending layout and paint work run, and grabs the
// widget (ARGB32).
QImage grabIn(QWidget *widget, Scheme scheme);
// Writes the image to <artifacts>/kit/<name>.png.
void save(const QImage &image, const QString &name);
// Grabs in `scheme` and saves as <name>-light / <name>-dark.
QImage grabAndSave(QWidget *widget, Scheme scheme, const QString &name);

bool near(const QColor &a, const QColor &b, int tolerance = 3);
// Pixels in `area` within `tolerance` of `color`.
int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance = 6);
// `top` drawn at `opacity` over `bottom`.
QColor blend(const QColor &top, const QColor &bottom, qreal opacity);

// Puts the process back into the light appearance with motion allowed.
void resetAppearance();

} // namespace kittest

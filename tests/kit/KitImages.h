#pragma once

// Helpers of the kit tests: grab a widget in one appearance, keep the image
// under the build folder for a person to look at, and compare colours.

#include "platform/appearance/Appearance.h"
#include "platform/appearance/DynamicColor.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace kittest {

using kippet::appearance::Scheme;

// Forces the scheme, lets pending layout and paint work run, and grabs the
// widget (ARGB32). A `scale` other than 0 renders into an image of that
// device pixel ratio, as a high-density screen would show the widget;
// 0 grabs at the screen's own ratio.
QImage grabIn(QWidget *widget, Scheme scheme, qreal scale = 0);
// Writes the image to <artifacts>/kit/<name>.png.
void save(const QImage &image, const QString &name);
// Grabs in `scheme` and saves as <name>-light / <name>-dark, and again at
// twice the density as <name>@2x-light / <name>@2x-dark. Returns the first.
QImage grabAndSave(QWidget *widget, Scheme scheme, const QString &name);
// Grabs at `scale` in `scheme` and saves as <name>@<scale>x-<scheme>.
QImage grabAndSaveAt(QWidget *widget, Scheme scheme, const QString &name, qreal scale);

// Alpha along a straight run of device pixels, from `from` (logical
// coordinates) `length` logical points in `step` direction.
QList<int> alphaRun(const QImage &image, QPointF from, QPointF step, qreal length);
// Whether a shadow's alpha run falls off softly: it starts visible, never
// rises, never drops by more than `maxDrop` between neighbouring device
// pixels and ends (nearly) clear. Fills `why` when not.
bool fallsOffSoftly(const QList<int> &alphas, int maxDrop, QString *why);

bool near(const QColor &a, const QColor &b, int tolerance = 3);
// Pixels in `area` within `tolerance` of `color`.
int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance = 6);
// `top` drawn at `opacity` over `bottom`.
QColor blend(const QColor &top, const QColor &bottom, qreal opacity);

// Puts the process back into the light appearance with motion allowed.
void resetAppearance();

} // namespace kittest

// Colours are data of the kit's test tables; declared once for every test
// file of a batch.
Q_DECLARE_METATYPE(kippet::appearance::DynamicColor)

#pragma once

// Shared ground of the UI kit (namespace kippet::kit): the text styles, the
// values a container hands down to everything inside it (the appearance,
// full-width buttons, the control size), the kit palette for plain Qt
// widgets, and small drawing helpers.
//
// Kit widgets resolve palette colours through resolve(colour, widget) at
// paint time, so they follow the appearance, including a light appearance
// forced by a container such as the ticket frame.

#include "platform/appearance/Palette.h"

#include <QFont>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>
#include <QPalette>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kippet::kit {

using appearance::DynamicColor;
using appearance::Scheme;

// Text styles, derived from the application font.
enum class TextStyle { LargeTitle, Title, Title2, Title3, Headline, Subheadline, Body, Callout, Footnote, Caption, Caption2 };

// No text of the kit is drawn smaller than this, in points.
inline constexpr qreal minimumPointSize = 8;

// The corner radius of the kit's buttons, fields and panels.
inline constexpr qreal cornerRadius = 8;

// The style's font at its usual weight (Headline is bold, the rest regular),
// sized from the desktop's font at the user's text size (KippetMotion) and
// never below the minimum.
QFont fontFor(TextStyle style);
QFont fontFor(TextStyle style, QFont::Weight weight);
// Gives `widget` the font of a text style, and gives it again whenever the
// user changes the text size.
void setTextStyle(QWidget *widget, TextStyle style);
void setTextStyle(QWidget *widget, TextStyle style, QFont::Weight weight);
// Gives a widget set up with setTextStyle its font at the current text
// size; false for any other widget.
bool reapplyTextStyle(QWidget *widget);
// `font` shrunk by `factor` (text made to fit), never below the minimum.
QFont shrunkFont(const QFont &font, qreal factor);

// Pixel size at which a symbol sits beside text of `textFont`; `scale`
// is 0.8 for the small image scale, 1 for medium.
qreal symbolPixelSize(const QFont &textFont, qreal scale = 1.0);

// The colour of "secondary" text: muted labels, captions, trailing values.
inline constexpr const DynamicColor &secondaryText = Color::kippetSecondaryInk;

// --- Values handed down by containers -------------------------------------

// The appearance in effect for a widget: the nearest forced scheme of it or
// a parent, else the desktop's.
Scheme schemeFor(const QWidget *widget);
// Forces a scheme on a widget and everything inside it (nullopt: inherit).
void setForcedScheme(QWidget *widget, std::optional<Scheme> scheme);
// A palette colour as the widget must draw it now.
QColor resolve(const DynamicColor &color, const QWidget *widget);

// Kit action buttons inside take the full width offered.
bool fullWidthButtons(const QWidget *widget);
void setFullWidthButtons(QWidget *widget, bool fullWidth);

enum class ControlSize { Mini, Small, Regular, Large };
ControlSize controlSize(const QWidget *widget);
void setControlSize(QWidget *widget, ControlSize size);
inline bool isCompact(ControlSize size) { return size == ControlSize::Small || size == ControlSize::Mini; }

// A QPalette made of the kit colours, for plain Qt widgets (labels, fields)
// inside kit containers.
QPalette kitPalette(Scheme scheme);
// The kit palette for a frameless text field on a kit panel: the panel
// shows through.
QPalette kitFieldPalette(Scheme scheme);

// Calls `changed` (with `widget` as context) once now, then whenever the
// appearance changes and whenever a value handed down from a parent may have
// changed (the widget was placed in another parent, a scheme was forced
// around it). Also makes sure every widget on screen is repainted when the
// appearance changes, so code painting with palette colours follows without
// being rebuilt.
void followAppearance(QWidget *widget, std::function<void()> changed);
// Gives `widget` the text colour of `color` now and again on every appearance
// change: a label's text, a button's own text and a field's text alike. A
// label inside a button or a list row keeps it whatever the button or list
// sets. A widget keeps one colour: a later call replaces the earlier one.
// Disabled, the text takes the tertiary ink.
void setTextColor(QWidget *widget, const DynamicColor &color);
// Gives a kit container the kit palette of its appearance, kept up to date.
void useKitPalette(QWidget *widget);
// From now on, gives the windows Qt makes by itself (message boxes, file,
// input and progress dialogs, menus) the kit palette of the appearance as
// they are polished, kept up to date like any kit container. Installed once
// by the application.
void useKitPaletteInStandardWindows();
// Tells the widgets inside `root` that a handed-down value changed.
void notifyEnvironmentChanged(QWidget *root);
// The event type of that notice, for widgets that react in event().
int environmentChangeEventType();

// --- Drawing helpers ------------------------------------------------------

// `text` laid out in `width`, at most `maxLines` lines, the last one elided.
QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines);
// As many lines as wrappedLines() gives, without laying out a text that fits
// on one line. `widthOf` measures a text in `font` (a caller that measures
// the same texts often may keep the widths); none: the font's metrics.
int wrappedLineCount(const QString &text, const QFont &font, qreal width, int maxLines,
                     const std::function<qreal(const QString &)> &widthOf = {});

// A soft shadow of `shape` (Gaussian-like blur of standard deviation
// radius / 2) in `color`, drawn into an image whose origin is at
// `-margin(radius)` of the shape's coordinates, at the device pixel ratio.
QImage shadowImage(const QPainterPath &shape, const QColor &color, qreal radius, qreal devicePixelRatio);
inline int shadowMargin(qreal radius) { return int(radius * 1.5) + 2; }
// The same blur applied to the alpha of an image (its device pixel ratio
// kept); the result is `color` where the image was opaque, softened.
QImage blurredShadow(const QImage &alphaSource, const QColor &color, qreal radius);

// A soft shadow under a widget and its children, following their alpha (so
// transparent holes cast none). `opacity` fades the widget and its shadow
// together.
class SoftShadowEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    SoftShadowEffect(const QColor &color, qreal radius, const QPointF &offset, QObject *parent = nullptr);
    QRectF boundingRectFor(const QRectF &rect) const override;
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

protected:
    void draw(QPainter *painter) override;

private:
    QColor m_color;
    qreal m_radius;
    QPointF m_offset;
    qreal m_opacity = 1.0;
};

// The contrast ratio of two opaque colours (1 to 21), from their relative
// luminance.
qreal contrastRatio(const QColor &a, const QColor &b);
// Text drawn on a filled shape: white where white reads at least 4.5 to 1
// against the fill, else the dark canvas ink.
QColor textOnFill(const QColor &fill);
// The fill that carries white text: `tint` itself where white reads at least
// 4.5 to 1 on it, else `tint` deepened towards black just enough that it
// does (the accent of either appearance included).
QColor fillUnderWhiteText(const QColor &tint);
// `top` laid over `bottom` at `amount` (0 to 1), opaque.
QColor mixed(const QColor &bottom, const QColor &top, qreal amount);

// The keyboard focus ring: 2 points of `ring` along the edge of the rounded
// rectangle and a thin `gap` line inside it, so the ring also shows on a
// fill of its own colour.
void paintFocusRing(class QPainter &painter, const QRectF &rect, qreal radius, const QColor &ring, const QColor &gap);

// The kit's 1-point border: the outline of a rounded rectangle inside `rect`.
QPainterPath hairlinePath(const QRectF &rect, qreal radius);
// A rounded rectangle filled with `fill` and bordered with the hairline.
void paintPanel(class QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill, const QColor &hairline);

} // namespace kippet::kit

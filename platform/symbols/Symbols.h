#pragma once

// Named symbols drawn from the Material Design Icons font that Debian ships
// (fonts-materialdesignicons-webfont). Screens name a symbol by its name in
// this application ("ticket", "doc.on.doc", ...); one table maps each name
// to a glyph of the font. A name the table does not know, or a missing font,
// draws nothing.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class QPainter;

namespace kippet::symbols {

// The font's code point for a symbol name, or nothing for an unknown name.
std::optional<char32_t> codePoint(QStringView name);
// The font's own name of the glyph a symbol name maps to ("content-copy").
QString glyphName(QStringView name);
bool isKnown(QStringView name);
// Every name of the table, sorted.
QStringList knownNames();

// The icon font's family, loaded on first use; empty when the font file is
// missing. Needs a QGuiApplication.
QString fontFamily();
// The icon font at a pixel size.
QFont iconFont(qreal pixelSize);

// Draws the symbol centred in `rect`, its em box as large as the smaller
// side of `rect`. `weight` thickens the strokes (0 regular, 1 semibold,
// 2 bold, in units of the icon grid). Unknown names and a missing font draw
// nothing. Below 24 points "qrcode" is a plainer mark on the pixel grid: the
// font's dense code does not read at that size.
void paint(QPainter &painter, const QRectF &rect, QStringView name, const QColor &color, qreal weight = 0);

// Stroke weights for paint().
inline constexpr qreal regularWeight = 0;
inline constexpr qreal semiboldWeight = 0.75;
inline constexpr qreal boldWeight = 1.25;

// A scalable icon of the symbol in one colour (menus, tool buttons); null
// for an unknown name.
QIcon icon(QStringView name, const QColor &color);

} // namespace kippet::symbols

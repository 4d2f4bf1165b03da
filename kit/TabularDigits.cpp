/*
 * Measures and paints text in which digits share one cell width, and builds a QLabel on top of
 * that. Measuring and drawing step through the characters by the same rule, so the width that
 * sizeHint and the alignment in paintEvent count on is the distance the drawing covers. Characters
 * are measured one at a time, so kerning between neighbours plays no part.
 */
#include "kit/TabularDigits.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace kippet::kit {

namespace {

qreal digitWidth(const QFontMetricsF &metrics)
{
    qreal widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(d)));
    return widest;
}

} // namespace

qreal tabularTextWidth(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal digit = digitWidth(metrics);
    qreal width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return width;
}

void drawTabularText(QPainter &painter, const QPointF &baseline, const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal digit = digitWidth(metrics);
    painter.save();
    painter.setFont(font);
    qreal x = baseline.x();
    for (const QChar c : text) {
        const qreal advance = metrics.horizontalAdvance(c);
        // A digit sits centred in its cell.
        const qreal cell = c.isDigit() ? digit : advance;
        // With a cell 10 wide, a digit 6 wide is drawn 2 to the right of x, and x still moves on
        // by 10.
        painter.drawText(QPointF(x + (cell - advance) / 2, baseline.y()), QString(c));
        x += cell;
    }
    painter.restore();
}

QSize TabularLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Rounding up leaves room for the fraction: a text 41.2 wide asks for 42 plus the margins.
    return {qCeil(tabularTextWidth(text(), font())) + margins.left() + margins.right(),
            qCeil(QFontMetricsF(font()).height()) + margins.top() + margins.bottom()};
}

void TabularLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(foregroundRole()));
    const QRectF area = contentsRect();
    const QFontMetricsF metrics(font());
    const qreal width = tabularTextWidth(text(), font());
    qreal x = area.left();
    if (alignment() & Qt::AlignRight)
        x = area.right() - width;
    else if (alignment() & Qt::AlignHCenter)
        x = area.center().x() - width / 2;
    qreal top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top = area.center().y() - metrics.height() / 2;
    else if (alignment() & Qt::AlignBottom)
        top = area.bottom() - metrics.height();
    // drawText places the baseline, not the top of the line, so the ascent is added to top.
    drawTabularText(painter, QPointF(x, top + metrics.ascent()), text(), font());
}

} // namespace kippet::kit

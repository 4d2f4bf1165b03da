#pragma once

// Text with digits of one fixed width, so that counts and timers do not
// shift sideways as their digits change: each digit takes the width of the
// font's widest digit, every other character its own.

#include <QFont>
#include <QLabel>
#include <QPointF>
#include <QString>

class QPainter;

namespace kippet::kit {

qreal tabularTextWidth(const QString &text, const QFont &font);
// Draws `text` from `baseline` (its left end) in the painter's pen.
void drawTabularText(QPainter &painter, const QPointF &baseline, const QString &text, const QFont &font);

// A one-line label whose digits keep one width (counts that change in place).
class TabularLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kippet::kit

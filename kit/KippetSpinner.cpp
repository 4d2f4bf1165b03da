/*
 * Draws a ring with an arc on it and turns the arc with a timer that runs only while the widget is
 * shown. Each tick moves m_angle and asks for a repaint, which hands the angle to paintSpinner.
 * Reduced motion is read on showing, and then no timer starts.
 */
#include "kit/KippetSpinner.h"

#include "kit/KippetMotion.h"
#include "kit/KippetTheme.h"

#include <QPainter>
#include <QTimerEvent>

namespace kippet::kit {

void paintSpinner(QPainter &painter, const QRectF &square, int angle, const QColor &track, const QColor &arc)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A pen 2 wide reaches 1 past the ring; the inset of 1.5 leaves half a unit for smoothed
    // edges.
    const QRectF ring = square.adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(arc, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree counterclockwise from three o'clock: an angle of 30 starts
    // at 60 * 16 = 960, and the negative span runs 100 degrees clockwise.
    painter.drawArc(ring, (90 - angle) * 16, -100 * 16);
    painter.restore();
}

KippetSpinner::KippetSpinner(QWidget *parent, int side)
    : QWidget(parent)
    , m_side(side)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("In progress"));
}

void KippetSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal side = std::min(width(), height());
    QRectF square(0, 0, side, side);
    square.moveCenter(QRectF(rect()).center());
    paintSpinner(painter, square, m_angle, resolve(Color::kippetHairline, this), resolve(secondaryText, this));
}

void KippetSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer && !KippetMotion::instance().reduceMotion())
        m_timer = startTimer(50);
}

void KippetSpinner::hideEvent(QHideEvent *event)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
    QWidget::hideEvent(event);
}

void KippetSpinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return;
    // Twelve steps of 30 degrees at 50 ms make a turn in about 600 ms; 330 goes back to 0.
    m_angle = (m_angle + 30) % 360;
    update();
}

} // namespace kippet::kit

#include "moc_KippetSpinner.cpp"

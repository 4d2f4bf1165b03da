/*
 * Shows how far an activation window has run, both as a small widget and as static drawing code
 * that lists can call without one. A new window, wording or clock, and a tick of the timeline, all
 * go through refresh(), which reads the clock once into m_shownAt. sizeHint() and paintEvent()
 * then work from that stored moment, so the measured and the painted time agree. While the window
 * runs the chip paints itself; afterwards the m_ended child shows the closing text, or nothing in
 * compact form.
 */
#include "kit/ActivationCountdownChip.h"

#include "kit/KippetMarks.h"
#include "kit/TabularDigits.h"
#include "platform/locale/LocaleFormat.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimeZone>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace kippet::kit {

namespace {

constexpr qreal spacing = 6;
qreal ringSide(bool compact) { return compact ? 9 : 11; }

QFont timerFont(bool compact) { return ActivationCountdownChip::font(compact); }

} // namespace

ActivationCountdownChip::ActivationCountdownChip(const QDateTime &start, const QDateTime &end, bool partial,
                                                 bool compact, QWidget *parent)
    : QWidget(parent), m_start(start), m_end(end), m_partial(partial), m_compact(compact),
      m_timeline(new PeriodicTimeline(this, tickInterval, [this] { refresh(); })),
      m_ended(new StatusDot(endedText, Color::kippetSuccess, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followAppearance(this, [this] { update(); });
    refresh();
}

void ActivationCountdownChip::setWindow(const QDateTime &start, const QDateTime &end)
{
    m_start = start;
    m_end = end;
    refresh();
}

void ActivationCountdownChip::setPartial(bool partial)
{
    m_partial = partial;
    refresh();
}

void ActivationCountdownChip::setClock(Now now)
{
    m_timeline->setClock(std::move(now));
    refresh();
}

void ActivationCountdownChip::tick() { refresh(); }

bool ActivationCountdownChip::isTicking() const { return m_timeline->isTicking(); }

void ActivationCountdownChip::refresh()
{
    m_shownAt = m_timeline->now();
    const bool running = isRunning(m_end, m_shownAt);
    m_ended->setVisible(!running && !m_compact);
    if (running) {
        setAccessibleName(accessibleText(m_end, m_shownAt));
    } else {
        setAccessibleName(m_compact ? QString() : endedText);
    }
    // No layout manages m_ended, so it has to be sized and placed by hand.
    if (!running && !m_compact)
        m_ended->setGeometry(QRect(QPoint(0, 0), m_ended->sizeHint()));
    // The width follows the timer text, which loses a digit when 10:00:00 becomes 9:59:59, and it
    // changes again when the window ends.
    updateGeometry();
    update();
}

QString ActivationCountdownChip::label(bool partial)
{
    return partial ? QStringLiteral("Some activating") : QStringLiteral("Activating");
}

QString ActivationCountdownChip::timerText(const QDateTime &end, const QDateTime &now)
{
    // Whole seconds, rounded down and not below zero: 90,500 ms left gives 90, shown as 0:01:30.
    // During the last second this reads 0:00:00 while isRunning() is still true.
    const qint64 seconds = std::max<qint64>(0, now.msecsTo(end) / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ActivationCountdownChip::accessibleText(const QDateTime &end, const QDateTime &now)
{
    // Rounds up, unlike timerText(), so 61,000 ms left is read out as 2 minutes. refresh() calls
    // this while the window runs, which keeps the count at 1 or more.
    const auto minutes = qint64(std::ceil(double(now.msecsTo(end)) / 60000.0));
    const QString ready = locale::formatDateTime(end, QTimeZone::systemTimeZone(), locale::DateStyle::none,
                                                 locale::TimeStyle::shortened);
    return QStringLiteral("Codes activating. About %1 minutes left, ready around %2.").arg(minutes).arg(ready);
}

qreal ActivationCountdownChip::ringProgress(const QDateTime &start, const QDateTime &end, const QDateTime &now)
{
    // The window counts as at least one second long, so an empty one causes no division by zero
    // and the clamp below gets ordered bounds. With 15 s of a 60 s window passed the result is
    // 0.25.
    const double total = std::max(1.0, double(start.msecsTo(end)) / 1000.0);
    const double elapsed = std::clamp(double(start.msecsTo(now)) / 1000.0, 0.0, total);
    return elapsed / total;
}

QFont ActivationCountdownChip::font(bool compact)
{
    return fontFor(compact ? TextStyle::Caption2 : TextStyle::Caption, QFont::Medium);
}

QSizeF ActivationCountdownChip::runningSize(bool partial, bool compact, const QDateTime &end, const QDateTime &now)
{
    const QFontMetricsF labelMetrics(font(compact));
    // Adds up the parts as paintRunning() lays them out; a change to a gap or a font has to be
    // made in both.
    const qreal width = ringSide(compact) + spacing + labelMetrics.horizontalAdvance(label(partial)) + spacing
        + tabularTextWidth(timerText(end, now), timerFont(compact));
    return {std::ceil(width) + 1, std::ceil(std::max(labelMetrics.height(), ringSide(compact)))};
}

void ActivationCountdownChip::paintRunning(QPainter &painter, const QRectF &rect, const QDateTime &start,
                                           const QDateTime &end, bool partial, bool compact, const QDateTime &now,
                                           const QWidget *colorSource)
{
    // A list lends its own painter and goes on using it, so pen, brush, font and render hints are
    // put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = ringSide(compact);
    const qreal cy = rect.center().y();
    // The ring: the track, then the part of the window that has passed,
    // from the top, clockwise.
    const QRectF ring(rect.left() + 1, cy - side / 2 + 1, side - 2, side - 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(resolve(Color::kippetHairline, colorSource), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawEllipse(ring);
    const qreal progress = ringProgress(start, end, now);
    if (progress > 0) {
        painter.setPen(QPen(resolve(Color::kippetAccent, colorSource), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and anticlockwise. So
        // 90 * 16 starts at the top, and a quarter passed gives a span of -1440.
        painter.drawArc(ring, 90 * 16, -qRound(progress * 360 * 16));
    }

    qreal x = rect.left() + side + spacing;
    const QFont labelFont = font(compact);
    const QFontMetricsF metrics(labelFont);
    // Centres the text's height on cy: with an ascent of 10 and a descent of 4 the baseline lies 3
    // below it, leaving 7 on either side.
    const qreal baseline = cy + (metrics.ascent() - metrics.descent()) / 2;
    painter.setFont(labelFont);
    painter.setPen(resolve(secondaryText, colorSource));
    painter.drawText(QPointF(x, baseline), label(partial));
    x += metrics.horizontalAdvance(label(partial)) + spacing;
    painter.setPen(resolve(Color::kippetAccent, colorSource));
    drawTabularText(painter, QPointF(x, baseline), timerText(end, now), timerFont(compact));
    painter.restore();
}

QSize ActivationCountdownChip::sizeHint() const
{
    if (isRunning(m_end, m_shownAt))
        return runningSize(m_partial, m_compact, m_end, m_shownAt).toSize();
    return m_compact ? QSize(0, 0) : m_ended->sizeHint();
}

void ActivationCountdownChip::paintEvent(QPaintEvent *)
{
    if (!isRunning(m_end, m_shownAt))
        return;
    QPainter painter(this);
    paintRunning(painter, rect(), m_start, m_end, m_partial, m_compact, m_shownAt, this);
}

} // namespace kippet::kit

#include "moc_ActivationCountdownChip.cpp"

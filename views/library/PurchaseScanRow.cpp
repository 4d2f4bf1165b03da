/*
 * Turns the progress of a purchase scan into a sidebar row, and works out the sidebar's width. The
 * free functions compute texts and numbers from a progress value; PurchaseScanProgressState keeps
 * the current progress with its status line and emits changed when what it shows may differ. The
 * row answers that signal by reading everything again in refresh and passing the fraction to
 * ScanProgressBar, which animates towards it. The row's show and hide events switch the state's
 * timer on and off, so the time estimate moves on without new progress.
 */
#include "views/library/PurchaseScanRow.h"

#include "kit/KippetTheme.h"
#include "platform/appearance/Appearance.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kippet {

QString purchaseScanCountText(const WharfenPurchaseScanProgress &progress)
{
    return QStringLiteral("%1 of %2").arg(std::min(progress.completed, progress.total)).arg(progress.total);
}

double purchaseScanFraction(const WharfenPurchaseScanProgress &progress)
{
    // An empty scan has no share to compute, and this keeps the division below from dividing by
    // zero.
    if (progress.total <= 0)
        return 0;
    // A completed count above the total still gives a full bar: 45 of 40 is 1.125 and becomes 1.
    return std::clamp(double(progress.completed) / double(progress.total), 0.0, 1.0);
}

QString purchaseScanStatusLine(const WharfenPurchaseScanProgress &progress, const QDateTime &date)
{
    QStringList parts{progress.detail().value_or(QStringLiteral("Now: ") + progress.appName)};
    if (progress.startedAt && progress.completed >= 3 && progress.completed < progress.total) {
        const double elapsed = double(progress.startedAt->msecsTo(date)) / 1000.0;
        // The average time per finished app times the apps left: 10 of 40 done in 65 seconds gives
        // 6.5 * 30 = 195 seconds, or 3.25 minutes, shown as "about 4 min left".
        const double left = elapsed / double(progress.completed) * double(progress.total - progress.completed);
        if (left < 60)
            parts.append(QStringLiteral("under a minute left"));
        else
            parts.append(QStringLiteral("about %1 min left").arg(qint64(std::ceil(left / 60))));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

int idealSidebarWidthFor(std::optional<qreal> widestName)
{
    // A widest name of 260.4 gives 378.4, so 379. Names up to 222 wide end at the lower bound of
    // 340, names from 442 on at the upper bound of 560, and no names at all gives 340.
    const int width = widestName ? int(std::ceil(*widestName + 118)) : 118;
    return std::clamp(width, 340, 560);
}

int idealSidebarWidth(const QStringList &names, const QFont &bodyFont)
{
    const QFontMetricsF metrics(bodyFont);
    std::optional<qreal> widest;
    for (const QString &name : names)
        widest = std::max(widest.value_or(0), metrics.horizontalAdvance(name));
    return idealSidebarWidthFor(widest);
}

int idealSidebarWidth(const QStringList &names) { return idealSidebarWidth(names, kit::fontFor(kit::TextStyle::Body)); }

// ---- state ----

PurchaseScanProgressState::PurchaseScanProgressState(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_timer(new QTimer(this))
{
    m_timer->setInterval(tickMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &PurchaseScanProgressState::tick);
    tick();
}

void PurchaseScanProgressState::setProgress(const WharfenPurchaseScanProgress &progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    // The count and the fraction come from the progress as well, so changed goes out even when the
    // status line keeps its text.
    m_statusLine = purchaseScanStatusLine(m_progress, m_clock->now());
    Q_EMIT changed();
}

void PurchaseScanProgressState::setTicking(bool ticking)
{
    // A repeated call leaves the running timer alone, so its interval does not begin again.
    if (ticking == m_timer->isActive())
        return;
    if (ticking) {
        // The line may be old after a time off screen, and the timer's first timeout is a whole
        // interval away.
        tick();
        m_timer->start();
    } else {
        m_timer->stop();
    }
}

void PurchaseScanProgressState::tick()
{
    const QString line = purchaseScanStatusLine(m_progress, m_clock->now());
    // Many ticks leave the rounded minutes as they were; staying quiet then spares the row a
    // refresh.
    if (line == m_statusLine)
        return;
    m_statusLine = line;
    Q_EMIT changed();
}

// ---- bar ----

ScanProgressBar::ScanProgressBar(QWidget *parent)
    : QWidget(parent), m_animation(new QPropertyAnimation(this, "shownValue", this))
{
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    kit::followAppearance(this, [this] { update(); });
}

void ScanProgressBar::setValue(qreal value)
{
    // Compares with the target, not with the value on screen, so setting the same target again
    // does not restart a running animation.
    if (value == m_value)
        return;
    m_value = value;
    m_animation->stop();
    if (isVisible() && !appearance::Appearance::instance().reduceMotion()) {
        // Starts from what is on screen, so a change in the middle of an animation continues from
        // there without a jump.
        m_animation->setStartValue(m_shown);
        m_animation->setEndValue(value);
        m_animation->start();
    } else {
        setShownValue(value);
    }
}

// The animation calls this for its steps through the shownValue property. It leaves m_value, the
// target, untouched.
void ScanProgressBar::setShownValue(qreal value)
{
    m_shown = value;
    update();
}

void ScanProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    painter.setBrush(kit::resolve(Color::kippetHairline, this));
    painter.drawRoundedRect(track, radius, radius);
    if (m_shown > 0) {
        painter.setBrush(kit::resolve(Color::kippetAccent, this));
        // The fill is at least as wide as the track is high, so its rounded ends keep their shape:
        // at 0.01 of a 200 wide bar it is 4 wide, not 2. At 0 nothing is filled.
        painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(std::max(track.height(), track.width() * m_shown),
                                                               track.height())),
                                radius, radius);
    }
}

// ---- row ----

PurchaseScanProgressRow::PurchaseScanProgressRow(std::shared_ptr<Clock> clock, QWidget *parent)
    : QWidget(parent), m_state(new PurchaseScanProgressState(std::move(clock), this)), m_count(new QLabel(this)),
      m_bar(new ScanProgressBar(this)), m_status(new QLabel(this))
{
    kit::useKitPalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("Checking purchases"), this);
    title->setFont(kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold));
    title->setForegroundRole(QPalette::WindowText);
    m_count->setFont(kit::fontFor(kit::TextStyle::Caption));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_count);
    column->addLayout(header);

    column->addWidget(m_bar);

    m_status->setFont(kit::fontFor(kit::TextStyle::Caption2));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    column->addWidget(m_status);

    // App names end up in these texts, and plain text keeps a name with markup characters from
    // being read as rich text.
    for (QLabel *label : {title, m_count, m_status})
        label->setTextFormat(Qt::PlainText);

    // The label colours are set in refresh, so a change of appearance has to go through it; a
    // repaint alone would keep the old ones.
    kit::followAppearance(this, [this] { refresh(); });
    connect(m_state, &PurchaseScanProgressState::changed, this, &PurchaseScanProgressRow::refresh);
    refresh();
}

void PurchaseScanProgressRow::refresh()
{
    kit::setTextColor(m_count, kit::secondaryText);
    kit::setTextColor(m_status, kit::secondaryText);
    m_count->setText(m_state->countText());
    m_bar->setValue(m_state->fraction());
    showStatusLine();
    // Uses the state's full line, not the label's text, which may be elided and contain line
    // breaks.
    setAccessibleName(QStringLiteral("Checking purchases, ") + m_state->countText() + QStringLiteral(", ")
                      + m_state->statusLine());
}

// The wrapping depends on the label's width, so resizeEvent calls this again. The floor of 40
// keeps a label that has no real width yet from wrapping into almost nothing.
void PurchaseScanProgressRow::showStatusLine()
{
    // At most two lines, the last elided: an app name may be long.
    const QStringList lines =
        kit::wrappedLines(m_state->statusLine(), m_status->font(), std::max(40, m_status->width()), 2);
    m_status->setText(lines.join(u'\n'));
}

void PurchaseScanProgressRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showStatusLine();
}

void PurchaseScanProgressRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_state->setTicking(true);
}

void PurchaseScanProgressRow::hideEvent(QHideEvent *event)
{
    m_state->setTicking(false);
    QWidget::hideEvent(event);
}

} // namespace kippet

#include "moc_PurchaseScanRow.cpp"

/*
 * Calls a function at a fixed interval while the owner widget is shown, using an event filter on
 * that widget to start and stop the timer.
 */
#include "kit/PeriodicTimeline.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace kippet::kit {

PeriodicTimeline::PeriodicTimeline(QWidget *owner, std::chrono::milliseconds interval, std::function<void()> tick)
    : QObject(owner), m_now([] { return QDateTime::currentDateTimeUtc(); }), m_timer(new QTimer(this)),
      m_tick(std::move(tick))
{
    m_timer->setInterval(interval);
    connect(m_timer, &QTimer::timeout, this, [this] { m_tick(); });
    owner->installEventFilter(this);
}

bool PeriodicTimeline::isTicking() const { return m_timer->isActive(); }

bool PeriodicTimeline::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        // The timer first fires after a full interval, so this call brings the display up to date
        // at once.
        m_tick();
        m_timer->start();
    } else if (event->type() == QEvent::Hide) {
        m_timer->stop();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kippet::kit

#include "moc_PeriodicTimeline.cpp"

#pragma once

// The clock of a display that follows the time by itself (a countdown, a
// status that changes when a window ends): it calls `tick` every interval
// while its widget is shown, and at once when the widget is shown again, so
// nothing runs for a widget off screen. Tests replace the clock.

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>

class QTimer;
class QWidget;

namespace kippet::kit {

class PeriodicTimeline : public QObject {
    Q_OBJECT
public:
    using Now = std::function<QDateTime()>;

    PeriodicTimeline(QWidget *owner, std::chrono::milliseconds interval, std::function<void()> tick);

    QDateTime now() const { return m_now(); }
    // Replaces the system clock (the owner should read the time again).
    void setClock(Now now) { m_now = std::move(now); }
    const Now &clock() const { return m_now; }
    bool isTicking() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Now m_now;
    QTimer *m_timer;
    std::function<void()> m_tick;
};

} // namespace kippet::kit

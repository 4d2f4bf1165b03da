/*
 * Supplies wall-clock and monotonic time, either from the system through one shared clock or from
 * a fixed clock moved by hand.
 */
#include "platform/Clock.h"

#include <QTimeZone>

namespace kippet {

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

FixedClock::FixedClock(QDateTime now) : m_now(now.toUTC()) {}

void FixedClock::advance(std::chrono::milliseconds by)
{
    // Moves both times by the same amount, so intervals agree with the dates; set() changes the
    // wall clock alone.
    m_now = m_now.addMSecs(by.count());
    m_monotonic += by;
}

} // namespace kippet

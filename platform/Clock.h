#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace kippet {

// Where every rule that reads the time gets "now". Production code uses
// Clock::system(); tests hand in a FixedClock.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (UTC).
    virtual QDateTime now() const = 0;
    // Monotonic time for waits and intervals.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

    static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
};

// A clock that stands still until a test moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime now);
    QDateTime now() const override { return m_now; }
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_monotonic; }

    void set(QDateTime now) { m_now = std::move(now); }
    void advance(std::chrono::milliseconds by);

private:
    QDateTime m_now;
    std::chrono::steady_clock::time_point m_monotonic{};
};

} // namespace kippet

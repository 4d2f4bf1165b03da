/*
 * Drives waiting coroutines by hand and pumps the event loop for tests. A sleep parks on the
 * signal of a shared record; fireNext() or its cancellation marks that record ended first and then
 * emits, and the woken sleep removes the record and throws if it was cancelled.
 */
#include "tests/views/shell/ShellFakes.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <qcoro/qcorosignal.h>

namespace kippet::shelltest {

namespace {
class WaitSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};
} // namespace

struct ManualTimer::Wait {
    std::chrono::milliseconds duration;
    bool cancelled = false;
    bool ended = false;
    WaitSignal signal;
};

QCoro::Task<void> ManualTimer::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    requested.append(duration);
    auto wait = std::make_shared<Wait>();
    wait->duration = duration;
    m_waits.append(wait);
    token.onCancel(&wait->signal, [wait] {
        if (wait->ended)
            return; // already woken: a second wake-up would resume twice
        wait->cancelled = true;
        wait->ended = true;
        Q_EMIT wait->signal.ended();
    });
    // An ended record has already emitted, so a wait begun now would never wake.
    if (!wait->ended)
        co_await qCoro(&wait->signal, &WaitSignal::ended);
    m_waits.removeAll(wait);
    if (wait->cancelled)
        throw CancelledError();
}

QList<std::chrono::milliseconds> ManualTimer::pending() const
{
    QList<std::chrono::milliseconds> durations;
    for (const auto &wait : m_waits)
        if (!wait->ended)
            durations.append(wait->duration);
    return durations;
}

bool ManualTimer::fireNext()
{
    for (const auto &wait : m_waits) {
        if (wait->ended)
            continue;
        // Emitting can resume the sleep at once, which removes its record from m_waits; the copy
        // keeps it alive and out of the list's storage.
        const auto keep = wait;
        keep->ended = true;
        Q_EMIT keep->signal.ended();
        drain();
        return true;
    }
    return false;
}

void ManualTimer::fireAll()
{
    while (fireNext()) {
    }
}

void drain()
{
    // Handling one event may post another, hence several rounds.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace kippet::shelltest

#include "ShellFakes.moc"

#include "moc_ShellFakes.cpp"

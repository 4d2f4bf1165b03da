/*
 * Turns a one-way cancelled flag into wake-ups for waiting coroutines. A source and its tokens
 * share one state object: its flag is set first, then its signal runs the callbacks registered
 * through onCancel. Both waits check the flag on entry, register a callback that ends the wait
 * early and check again on resuming, so a normal and a cancelled end share one path and differ
 * only in the exception.
 */
#include "platform/async/Cancellation.h"

#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcoronetworkreply.h>

namespace kippet {

namespace {
// Fires done() when the sleep ends, either way.
class SleepGate : public QObject {
    Q_OBJECT
public:
    void finish() { Q_EMIT done(); }
Q_SIGNALS:
    void done();
};
} // namespace

QMetaObject::Connection CancellationToken::onCancel(QObject *context, std::function<void()> fn) const
{
    if (!m_state)
        return {};
    // The signal is not emitted a second time, so a late registration runs fn here, before
    // onCancel returns, and gets an empty connection.
    if (m_state->cancelled) {
        fn();
        return {};
    }
    // Direct, so fn has run by the time cancel() returns.
    return QObject::connect(m_state.get(), &detail::CancellationState::cancelRequested, context, std::move(fn),
                            Qt::DirectConnection);
}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

void CancellationSource::cancel()
{
    // The exchange lets one caller through, so the callbacks run once however often cancel() is
    // called.
    if (m_state->cancelled.exchange(true))
        return;
    Q_EMIT m_state->cancelRequested();
}

CancellationSource CancellationSource::linkedTo(const CancellationToken &parent)
{
    CancellationSource child;
    if (parent.isCancelled()) {
        child.cancel();
    } else if (parent.m_state) {
        std::weak_ptr<detail::CancellationState> weak = child.m_state;
        QObject::connect(parent.m_state.get(), &detail::CancellationState::cancelRequested, child.m_state.get(),
                         [weak] {
                             if (auto state = weak.lock()) {
                                 if (!state->cancelled.exchange(true))
                                     Q_EMIT state->cancelRequested();
                             }
                         });
    }
    return child;
}

QCoro::Task<void> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    SleepGate gate;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &gate, &SleepGate::finish);
    // Queued, so that the coroutine resumes from the event loop and not inside the source's
    // cancel().
    token.onCancel(&gate, [&gate] { QMetaObject::invokeMethod(&gate, &SleepGate::finish, Qt::QueuedConnection); });
    timer.start(duration);
    co_await qCoro(&gate, &SleepGate::done);
    token.throwIfCancelled();
}

QCoro::Task<void> awaitReply(QNetworkReply *reply, CancellationToken token)
{
    if (token.isCancelled()) {
        reply->abort();
        throw CancelledError();
    }
    token.onCancel(reply, [reply] { reply->abort(); });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    token.throwIfCancelled();
}

} // namespace kippet

#include "Cancellation.moc"

#include "moc_Cancellation.cpp"

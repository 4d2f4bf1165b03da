#pragma once

// Cooperative cancellation for coroutine tasks on the main thread.
//
// A CancellationSource owns the decision; the tokens it hands out are cheap
// copies that tasks check between steps (throwIfCancelled), and that wake a
// cancellableSleep or abort a network reply the moment the source cancels.
// A cancelled step throws CancelledError.
//
// Tasks that outlive their widget or controller: a coroutine keeps running
// after its owner is deleted, so take a QPointer to the owner before the
// first co_await and check it after every resume:
//
//   QPointer<Sheet> self(this);
//   auto result = co_await api.load(token);
//   if (!self) co_return;            // the sheet is gone; drop the result
//
// Controllers that can be reset (sign-out, account change) also remember
// their generation number at the start and drop results when it changed.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QNetworkReply;

namespace kippet {

class CancelledError : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

namespace detail {
class CancellationState : public QObject {
    Q_OBJECT
public:
    // Atomic so that work on a background thread may poll it.
    std::atomic<bool> cancelled{false};
Q_SIGNALS:
    void cancelRequested();
};
} // namespace detail

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const { return m_state && m_state->cancelled; }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancelledError();
    }
    bool canBeCancelled() const { return static_cast<bool>(m_state); }

    // Runs fn in context's thread when the source cancels (at once, when it
    // already has). The connection ends with the context object.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> fn) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    CancellationToken token() const { return CancellationToken(m_state); }
    void cancel();
    bool isCancelled() const { return m_state->cancelled; }

    // A source that is also cancelled when parent is.
    static CancellationSource linkedTo(const CancellationToken &parent);

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

// Waits for the duration on the event loop; a cancellation ends the wait at
// once with CancelledError.
QCoro::Task<void> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token = {});

// Waits for a reply to finish. A cancellation aborts the reply and throws
// CancelledError; the reply stays owned by the caller.
QCoro::Task<void> awaitReply(QNetworkReply *reply, CancellationToken token = {});

} // namespace kippet

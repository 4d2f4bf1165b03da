#pragma once

// Work tied to a key (an id, a selection, a phase): starting it for a new
// key cancels the run for the old one. A run remembers its ticket; after
// every resume it checks `isCurrent(ticket)` and drops its result when the
// key changed or the owner stopped it meanwhile. Widget-free: state objects
// of any layer can hold one.
//
//   const auto ticket = m_load.restart(productID);
//   auto result = co_await load(productID, ticket.token);
//   if (!self || !m_load.isCurrent(ticket)) co_return;

#include "platform/async/Cancellation.h"

#include <QVariant>

namespace kippet::kit {

class KeyedTask {
public:
    struct Ticket {
        quint64 epoch = 0;
        CancellationToken token;
    };

    KeyedTask() = default;
    ~KeyedTask() { m_source.cancel(); }
    KeyedTask(const KeyedTask &) = delete;
    KeyedTask &operator=(const KeyedTask &) = delete;

    // A new run when the key differs from the current one (or nothing
    // runs): the old run is cancelled. None when the key is the same.
    std::optional<Ticket> start(const QVariant &key)
    {
        if (m_running && key == m_key)
            return std::nullopt;
        return restart(key);
    }
    // Always a new run, cancelling the old one.
    Ticket restart(const QVariant &key = {})
    {
        m_source.cancel();
        m_source = CancellationSource();
        m_key = key;
        m_running = true;
        return {++m_epoch, m_source.token()};
    }
    // Cancels the running run; its ticket is no longer current.
    void cancel()
    {
        m_source.cancel();
        m_running = false;
        ++m_epoch;
    }
    bool isCurrent(const Ticket &ticket) const { return m_running && ticket.epoch == m_epoch && !ticket.token.isCancelled(); }
    // The run ended by itself; a later start with the same key runs again.
    void finish(const Ticket &ticket)
    {
        if (isCurrent(ticket))
            m_running = false;
    }
    const QVariant &key() const { return m_key; }
    bool isRunning() const { return m_running; }

private:
    CancellationSource m_source;
    QVariant m_key;
    quint64 m_epoch = 0;
    bool m_running = false;
};

} // namespace kippet::kit

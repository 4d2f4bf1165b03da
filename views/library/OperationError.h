#pragma once

// The error a sheet shows: what the sync controller reported while an
// operation the sheet started was running, or a failure the sheet found
// itself. The controller keeps one error for everything (a background sync,
// another sheet); a sheet that read it directly would open showing a failure
// it never caused.
//
// A sheet starts each of its operations through run() (or runNow() for a
// call that does not wait): the sheet's previous error goes, so does the
// controller's (as any operation of its own would clear it), and until the
// operation ends every error the controller reports is the sheet's.

#include "sync/WharfenSyncController.h"

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace kippet {

class OperationError : public QObject {
    Q_OBJECT
public:
    explicit OperationError(WharfenSyncController *sync, QObject *parent = nullptr);

    const OptionalText &message() const { return m_message; }
    // A failure the sheet found without the controller (or none to clear it).
    void set(const OptionalText &message);

    // Starts an asynchronous operation: start() is called at once and its
    // task awaited. Safe when the sheet goes while it runs. Keep the task in
    // a variable and await that: g++ 12 destroys a lambda made inside a
    // co_await expression twice.
    template <typename Start>
    auto run(Start start) -> std::invoke_result_t<Start &>
    {
        return track(QPointer<OperationError>(this), std::move(start));
    }

    // A call that finishes before it returns.
    template <typename Call>
    auto runNow(Call call) -> std::invoke_result_t<Call &>
    {
        const Running running(this);
        return call();
    }

Q_SIGNALS:
    void changed();

private:
    // Begins an operation on construction and ends it on destruction, if
    // the helper is still there.
    class Running {
    public:
        explicit Running(OperationError *owner);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        QPointer<OperationError> m_owner;
    };

    template <typename Start>
    static auto track(QPointer<OperationError> self, Start start) -> std::invoke_result_t<Start &>
    {
        const Running running(self.data());
        auto task = start();
        co_return co_await std::move(task);
    }

    void begin();
    void end();
    void controllerErrorChanged();

    QPointer<WharfenSyncController> m_sync;
    OptionalText m_message;
    int m_running = 0;
};

} // namespace kippet

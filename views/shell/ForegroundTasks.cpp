/*
 * Runs two coroutines under one cancellation token. restart() is the hub: it cancels the previous
 * pair, makes a fresh token source, reads the phase and launches the new pair. The coroutines are
 * static and own copies of what they use, seeing the object only through a QPointer, so one that
 * is suspended when the object dies ends at its next check.
 */
#include "views/shell/ForegroundTasks.h"

#include "sync/WharfenSyncController.h"

#include <qcoro/qcorosignal.h>

namespace kippet::shell {

namespace {

// The unbounded buffer between the path monitor and the watch.
class ReconnectionQueue : public QObject {
    Q_OBJECT
public:
    // Network returns not yet served. It is a count, not a flag, so returns during a running sync
    // are each served afterwards.
    int pending = 0;
    bool ended = false;
    // Set while the watch waits; the wake-up is sent once per wait, since
    // a second one would resume the task twice.
    bool waiting = false;
    void wake()
    {
        if (!waiting)
            return;
        // Cleared before the signal, since the task can resume inside the emit and start a new
        // wait, which a later reset would wipe out.
        waiting = false;
        Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();
};

} // namespace

ForegroundActions ForegroundActions::of(WharfenSyncController *sync)
{
    QPointer<WharfenSyncController> controller(sync);
    ForegroundActions actions;
    actions.setForeground = [controller](bool active) {
        if (!controller)
            return;
        // The coordinator is made on first use; it takes the phase by name
        // since it sits above the sync engine.
        QObject *coordinator = controller->kippetPreferences().object();
        // Name and argument type are matched at run time, so the compiler will not notice if the
        // coordinator's method is renamed.
        if (coordinator)
            QMetaObject::invokeMethod(coordinator, "setForeground", Qt::DirectConnection, Q_ARG(bool, active));
    };
    // The captured pointer lives in the function object, not in the coroutine's frame, so the
    // loops below hold their own copy of the actions.
    actions.syncAutomatically = [controller](bool force) -> QCoro::Task<void> {
        if (controller)
            co_await controller->syncAutomatically(force);
    };
    return actions;
}

ForegroundTasks::ForegroundTasks(ForegroundActions actions, ScenePhaseSource *phase, NetworkPathMonitorFactory monitors,
                                 std::shared_ptr<ShellTimer> timer, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
    , m_phase(phase)
    , m_monitors(std::move(monitors))
    , m_timer(timer ? std::move(timer) : systemShellTimer())
{
    if (phase)
        connect(phase, &ScenePhaseSource::phaseChanged, this, [this] {
            if (m_running)
                restart();
        });
}

ForegroundTasks::~ForegroundTasks() { m_cancel.cancel(); }

void ForegroundTasks::start()
{
    m_running = true;
    restart();
}

void ForegroundTasks::stop()
{
    m_running = false;
    m_cancel.cancel();
}

void ForegroundTasks::restart()
{
    m_cancel.cancel();
    // The old tasks keep their cancelled token; the new ones need one that is not cancelled.
    m_cancel = CancellationSource();
    const bool active = m_phase && m_phase->phase() == ScenePhase::active;
    // Started for an inactive phase too, because this loop also reports the phase to the
    // coordinator.
    runForegroundSyncLoop(this, m_actions, m_timer, active, m_cancel.token());
    if (active)
        watchReconnections(this, m_actions, m_monitors, m_cancel.token());
}

QCoro::Task<void> ForegroundTasks::runForegroundSyncLoop(QPointer<ForegroundTasks> self, ForegroundActions actions,
                                                         std::shared_ptr<ShellTimer> timer, bool active,
                                                         CancellationToken token)
{
    if (actions.setForeground)
        actions.setForeground(active);
    if (!active || !actions.syncAutomatically)
        co_return;
    co_await actions.syncAutomatically(true);
    while (true) {
        // The token is not passed to the sync, so a cancellation during it is noticed only here.
        // The interval counts from the end of a sync: if one takes 5 seconds, the next starts 35
        // seconds after it began.
        if (!self || token.isCancelled())
            co_return;
        try {
            co_await timer->sleep(interval, token);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        co_await actions.syncAutomatically(false);
    }
}

QCoro::Task<void> ForegroundTasks::watchReconnections(QPointer<ForegroundTasks> self, ForegroundActions actions,
                                                      NetworkPathMonitorFactory monitors, CancellationToken token)
{
    if (!monitors || !actions.syncAutomatically || token.isCancelled())
        co_return;
    // Both may be the sender of the signal that resumes this task, so they go
    // once it has returned to the event loop.
    const std::shared_ptr<ReconnectionQueue> queue(new ReconnectionQueue,
                                                   [](ReconnectionQueue *queue) { queue->deleteLater(); });
    // A shared_ptr runs its custom deleter even for a null pointer, hence the check inside.
    const std::shared_ptr<NetworkPathMonitor> monitor(monitors().release(),
                                                      [](NetworkPathMonitor *monitor) {
                                                          if (monitor)
                                                              monitor->deleteLater();
                                                      });
    if (!monitor)
        co_return;
    auto detector = std::make_shared<ReconnectionDetector>();
    // Connected before start(), so that no early report is missed. The lambda keeps the queue and
    // detector alive until the disconnect at the end.
    QObject::connect(monitor.get(), &NetworkPathMonitor::pathChanged, queue.get(), [queue, detector](bool satisfied) {
        if (detector->report(satisfied)) {
            ++queue->pending;
            queue->wake();
        }
    });
    token.onCancel(queue.get(), [queue] {
        // Set before wake(), which may resume the task at once; otherwise it could see nothing
        // pending and wait again.
        queue->ended = true;
        queue->wake();
    });
    monitor->start();
    while (!queue->ended) {
        if (queue->pending == 0) {
            queue->waiting = true;
            co_await qCoro(queue.get(), &ReconnectionQueue::changed);
            continue;
        }
        // Taken off before the sync, so returns during it add up. Two of them leave pending at 2,
        // and the loop runs two more syncs without waiting.
        --queue->pending;
        co_await actions.syncAutomatically(true);
        if (!self)
            break;
    }
    // Ending the stream stops the monitor.
    QObject::disconnect(monitor.get(), nullptr, queue.get(), nullptr);
}

} // namespace kippet::shell

#include "ForegroundTasks.moc"

#include "moc_ForegroundTasks.cpp"

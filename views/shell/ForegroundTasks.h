#pragma once

// The two tasks that keep the library in sync while the main window is
// active, both started again on every change of the scene phase (the old
// ones cancelled):
// - the foreground loop tells the availability coordinator every phase,
//   and while active asks for a forced automatic sync at once, then an
//   unforced one every 30 seconds;
// - the reconnection watch, while active, asks for a forced automatic sync
//   each time the network comes back, one at a time, none lost.
// The sync controller decides whether an automatic sync really runs.

#include "views/shell/ShellEnvironment.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kippet {
class WharfenSyncController;
}

namespace kippet::shell {

struct ForegroundActions {
    std::function<void(bool active)> setForeground;
    std::function<QCoro::Task<void>(bool force)> syncAutomatically;

    // The sync controller's automatic sync and its coordinator's foreground.
    static ForegroundActions of(WharfenSyncController *sync);
};

class ForegroundTasks : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds interval{30};

    ForegroundTasks(ForegroundActions actions, ScenePhaseSource *phase, NetworkPathMonitorFactory monitors,
                    std::shared_ptr<ShellTimer> timer, QObject *parent = nullptr);
    ~ForegroundTasks() override;

    // Starts both tasks for the current phase; from then on every phase
    // change restarts them.
    void start();
    // Cancels both; no restart until start().
    void stop();
    bool isRunning() const { return m_running; }

private:
    void restart();
    static QCoro::Task<void> runForegroundSyncLoop(QPointer<ForegroundTasks> self, ForegroundActions actions,
                                                   std::shared_ptr<ShellTimer> timer, bool active,
                                                   CancellationToken token);
    static QCoro::Task<void> watchReconnections(QPointer<ForegroundTasks> self, ForegroundActions actions,
                                                NetworkPathMonitorFactory monitors, CancellationToken token);

    ForegroundActions m_actions;
    QPointer<ScenePhaseSource> m_phase;
    NetworkPathMonitorFactory m_monitors;
    std::shared_ptr<ShellTimer> m_timer;
    CancellationSource m_cancel;
    bool m_running = false;
};

} // namespace kippet::shell

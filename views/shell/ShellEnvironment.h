#pragma once

// What the main window's tasks read from the desktop, each behind a small
// interface so that tests play it: the scene phase (is the window the
// active one), the network path (is there a usable network) and the wait
// between steps (on the monotonic clock).

#include "platform/async/Cancellation.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kippet::shell {

enum class ScenePhase { active, inactive, background };

// The window scene's phase; changes are signalled only when it changes.
class ScenePhaseSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ScenePhase phase() const = 0;
Q_SIGNALS:
    void phaseChanged(kippet::shell::ScenePhase phase);
};

// The application's state as Qt reports it: active while one of its windows
// has the focus; hidden and suspended count as background.
class ApplicationScenePhase final : public ScenePhaseSource {
    Q_OBJECT
public:
    explicit ApplicationScenePhase(QObject *parent = nullptr);
    ScenePhase phase() const override { return m_phase; }
    static ScenePhase fromState(Qt::ApplicationState state);

private:
    ScenePhase m_phase;
};

// Reports the network path: satisfied or not. The first report may come at
// once or later; a monitor that cannot see the network never reports.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts reporting; called once.
    virtual void start() = 0;
Q_SIGNALS:
    void pathChanged(bool satisfied);
};
using NetworkPathMonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

// QNetworkInformation's reachability: online is satisfied, anything else is
// not. Where no backend loads, it never reports.
class SystemNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT
public:
    explicit SystemNetworkPathMonitor(QObject *parent = nullptr);
    void start() override;
};

// Turns path reports into reconnections: one each time a path that was not
// satisfied becomes satisfied. The first report and a satisfied path that
// stays satisfied give none.
class ReconnectionDetector {
public:
    // True when this report is a reconnection.
    bool report(bool satisfied)
    {
        const bool reconnected = satisfied && m_lastNotSatisfied;
        m_lastNotSatisfied = !satisfied;
        return reconnected;
    }

private:
    bool m_lastNotSatisfied = false;
};

// Waits for a duration; a cancellation ends the wait with CancelledError.
class ShellTimer {
public:
    virtual ~ShellTimer() = default;
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token) = 0;
};
// Qt's timers, which run on the monotonic clock.
std::shared_ptr<ShellTimer> systemShellTimer();

} // namespace kippet::shell

#pragma once

// Stand-ins for what the main window's tasks read from the desktop: a timer
// whose waits end only when the test says so, a scene phase the test sets,
// and network monitors whose path the test reports.

#include "views/shell/ShellEnvironment.h"

#include <QList>
#include <QPointer>

#include <chrono>
#include <memory>

namespace kippet::shelltest {

class ManualTimer : public shell::ShellTimer {
public:
    struct Wait;
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token) override;
    // The waits not ended yet, oldest first.
    QList<std::chrono::milliseconds> pending() const;
    // Every wait asked for so far, cancelled ones included.
    QList<std::chrono::milliseconds> requested;
    // Ends the oldest pending wait (false when none); ends all of them.
    bool fireNext();
    void fireAll();

private:
    QList<std::shared_ptr<Wait>> m_waits;
};

class FakeScenePhase : public shell::ScenePhaseSource {
    Q_OBJECT
public:
    explicit FakeScenePhase(shell::ScenePhase phase = shell::ScenePhase::active) : m_phase(phase) {}
    shell::ScenePhase phase() const override { return m_phase; }
    void set(shell::ScenePhase phase)
    {
        if (phase == m_phase)
            return;
        m_phase = phase;
        Q_EMIT phaseChanged(phase);
    }

private:
    shell::ScenePhase m_phase;
};

class FakePathMonitor : public shell::NetworkPathMonitor {
    Q_OBJECT
public:
    bool started = false;
    void start() override { started = true; }
    void report(bool satisfied) { Q_EMIT pathChanged(satisfied); }
};

// Makes monitors and keeps an eye on them.
struct FakeMonitors {
    QList<QPointer<FakePathMonitor>> made;
    shell::NetworkPathMonitorFactory factory()
    {
        return [this] {
            auto monitor = std::make_unique<FakePathMonitor>();
            made.append(monitor.get());
            return std::unique_ptr<shell::NetworkPathMonitor>(std::move(monitor));
        };
    }
    // The newest monitor still alive, or null.
    FakePathMonitor *live() const { return made.isEmpty() ? nullptr : made.last().data(); }
};

// Lets queued events and finished coroutines run.
void drain();

} // namespace kippet::shelltest

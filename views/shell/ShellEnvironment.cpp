/*
 * Turns two desktop facts, the application's state and the network's reachability, into the
 * signals the shell listens to, and supplies the timer its tasks wait with. The scene phase is
 * held as a field and compared on each Qt signal. The network monitor holds nothing: it passes
 * each known reachability on, repeats included, and leaves it to ReconnectionDetector to find the
 * moments that matter.
 */
#include "views/shell/ShellEnvironment.h"

#include <QGuiApplication>
#include <QNetworkInformation>

namespace kippet::shell {

ApplicationScenePhase::ApplicationScenePhase(QObject *parent)
    : ScenePhaseSource(parent)
    , m_phase(fromState(QGuiApplication::applicationState()))
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        const ScenePhase phase = fromState(state);
        // Two Qt states can fall on one phase: hidden followed by suspended is background both
        // times and sends nothing.
        if (phase == m_phase)
            return;
        m_phase = phase;
        Q_EMIT phaseChanged(phase);
    });
}

ScenePhase ApplicationScenePhase::fromState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return ScenePhase::active;
    case Qt::ApplicationInactive:
        return ScenePhase::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        break;
    }
    return ScenePhase::background;
}

SystemNetworkPathMonitor::SystemNetworkPathMonitor(QObject *parent)
    : NetworkPathMonitor(parent)
{
}

void SystemNetworkPathMonitor::start()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information || !information->supports(QNetworkInformation::Feature::Reachability))
        return;
    const auto report = [this](QNetworkInformation::Reachability reachability) {
        // Unknown is no report at all; sent as not satisfied, it would make the next Online look
        // like a reconnection.
        if (reachability == QNetworkInformation::Reachability::Unknown)
            return;
        Q_EMIT pathChanged(reachability == QNetworkInformation::Reachability::Online);
    };
    connect(information, &QNetworkInformation::reachabilityChanged, this, report);
    // The signal covers later changes, so the present value is reported once by hand.
    report(information->reachability());
}

namespace {
class SystemShellTimer final : public ShellTimer {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token) override
    {
        co_await cancellableSleep(duration, token);
    }
};
} // namespace

std::shared_ptr<ShellTimer> systemShellTimer()
{
    static const auto timer = std::make_shared<SystemShellTimer>();
    return timer;
}

} // namespace kippet::shell

#include "moc_ShellEnvironment.cpp"

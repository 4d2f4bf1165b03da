/*
 * Wires up the controllers of one run. The constructor settles the sign-in; the first controller()
 * call then builds the client, the sync controller and the window controller in that order, the
 * later ones receiving plain pointers to the earlier. RestartableSignIn wraps the chosen sign-in
 * and uses its current cancellation source as the sign that one is waiting.
 */
#include "app/shell/Composition.h"

#include "api/WharfenPromoAPI.h"
#include "app/shell/CompanionFactory.h"
#include "library/import/ImportFileReader.h"
#include "memberauth/MemberAuthBrowser.h"

#include <QSettings>

namespace kippet::app {

RestartableSignIn::RestartableSignIn(std::shared_ptr<WharfenSignIn> inner, QObject *parent)
    : QObject(parent)
    , m_inner(std::move(inner))
{
}

QCoro::Task<memberauth::WharfenMemberSession> RestartableSignIn::signIn(CancellationToken token)
{
    // A later sign-in replaces the waiting one.
    if (m_waiting)
        m_waiting->cancel();
    auto waiting = std::make_shared<CancellationSource>(CancellationSource::linkedTo(token));
    m_waiting = waiting;
    Q_EMIT waitingChanged();
    // The coroutine can outlive this object while the browser page is open, so after the wait it
    // uses only this guarded pointer and its own copies.
    QPointer<RestartableSignIn> self(this);
    const std::shared_ptr<WharfenSignIn> inner = m_inner;
    // The source doubles as the identity of one attempt. If A is replaced by B, m_waiting already
    // holds B's source when A ends, so A's call changes nothing and B still counts as waiting.
    const auto done = [self, waiting] {
        if (self && self->m_waiting == waiting) {
            self->m_waiting.reset();
            Q_EMIT self->waitingChanged();
        }
    };
    try {
        auto session = co_await inner->signIn(waiting->token());
        done();
        co_return session;
    } catch (...) {
        done();
        throw;
    }
}

QCoro::Task<std::optional<memberauth::WharfenMemberSession>> RestartableSignIn::loadSession()
{
    return m_inner->loadSession();
}

QCoro::Task<void> RestartableSignIn::clearSession() { return m_inner->clearSession(); }

QCoro::Task<std::optional<memberauth::WharfenMemberSession>>
RestartableSignIn::sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token)
{
    return m_inner->sessionRefreshingIfNeeded(std::move(now), within, std::move(token));
}

void RestartableSignIn::cancelWaiting()
{
    // The source is not cleared here; done() does that when the cancelled sign-in actually ends.
    if (m_waiting)
        m_waiting->cancel();
}

Composition::Composition(CompositionParts parts)
    : m_parts(std::move(parts))
{
    std::shared_ptr<WharfenSignIn> inner = m_parts.signIn;
    if (!inner) {
        // Made only when no sign-in was supplied. With a supplied one m_browser stays null and
        // handleCallbackURL() answers false.
        m_browser = m_parts.browserOpener
                        ? std::make_shared<memberauth::SystemMemberAuthBrowser>(m_parts.browserOpener)
                        : std::make_shared<memberauth::SystemMemberAuthBrowser>();
        inner = MemberAuthSignIn::application(m_browser);
    }
    m_signIn = std::make_shared<RestartableSignIn>(std::move(inner));
}

Composition::~Composition()
{
    // The window controller, then the sync controller, then their client.
    m_controller.reset();
    // Reverse of the building order, since each controller was given a plain pointer to the object
    // released after it.
    m_sync.reset();
    m_api.reset();
}

KippetController *Composition::controller()
{
    if (m_controller)
        return m_controller.get();
    ++m_made;
    m_api = m_parts.api ? m_parts.api() : std::make_unique<WharfenPromoAPI>();
    WharfenSyncDependencies dependencies = m_parts.syncDependencies ? m_parts.syncDependencies() : WharfenSyncDependencies{};
    // Set after the factory has run, so these two replace whatever it put there.
    dependencies.api = m_api.get();
    dependencies.signIn = m_signIn;
    KippetControllerEnvironment environment = m_parts.environment ? m_parts.environment() : KippetControllerEnvironment{};
    if (!environment.companions)
        environment.companions = std::make_shared<CompanionFactory>();
    if (environment.importSpoolFolder.isEmpty())
        environment.importSpoolFolder = m_parts.importSpoolFolder;
    // Both controllers share one companion factory unless the dependencies bring their own. This
    // has to be read before the environment is moved away below.
    if (!dependencies.companions)
        dependencies.companions = environment.companions;
    m_sync = std::make_unique<WharfenSyncController>(std::move(dependencies));
    auto reader = m_parts.reader ? m_parts.reader
                                 : std::make_shared<KippetImportFileReader>(
                                       std::make_shared<SystemKippetImportSecurityScope>());
    const auto defaults = m_parts.defaults ? m_parts.defaults() : std::make_unique<QSettings>();
    m_controller = std::make_unique<KippetController>(*defaults, m_sync.get(), std::move(reader), std::move(environment));
    return m_controller.get();
}

bool Composition::handleCallbackURL(const QUrl &url)
{
    return m_browser && m_browser->handleURL(url);
}

} // namespace kippet::app

#include "moc_Composition.cpp"

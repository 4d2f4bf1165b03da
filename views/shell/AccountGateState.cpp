/*
 * Answers the gate's questions by asking the sync controller at each call, with no cached copies,
 * and passes the user's actions on to it. Four controller signals are merged into changed(), after
 * which a view reads the getters again. Actions return without waiting, and their outcome shows up
 * through those same signals. Once the controller is destroyed, the getters report a signed-out
 * gate without errors.
 */
#include "views/shell/AccountGateState.h"

#include "appinfo/AppInfo.h"
#include "platform/Endpoints.h"
#include "sync/WharfenSyncController.h"

#include <QDesktopServices>

namespace kippet::shell {

AccountGateState::AccountGateState(WharfenSyncController *sync, AccountGateHooks hooks, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
    , m_hooks(std::move(hooks))
{
    // These two hooks get a fallback and are later called unchecked. The sign-in hooks may stay
    // empty, so canStartOver() tests them first.
    if (!m_hooks.openURL)
        m_hooks.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_hooks.supportMailURL)
        m_hooks.supportMailURL = [] { return appinfo::supportMailURL(); };
    for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::isWorkingChanged,
                        &WharfenSyncController::offlineStorageErrorChanged, &WharfenSyncController::errorMessageChanged})
        connect(sync, signal, this, &AccountGateState::changed);
    connect(sync, &WharfenSyncController::isWorkingChanged, this, [this] {
        // The replaced sign-in has ended: begin the new one.
        if (m_signInAfterCancel && m_sync && !m_sync->isWorking()) {
            // Cleared before signIn(), so that the working changes of the new sign-in do not start
            // yet another.
            m_signInAfterCancel = false;
            signIn();
        }
    });
}

AccountGateState::~AccountGateState() = default;

bool AccountGateState::signedIn() const { return m_sync && m_sync->isSignedIn(); }

AccountGateState::Face AccountGateState::face() const
{
    // Work in progress wins over the session state; progressText() then tells a sign-in from a
    // download.
    if (m_sync && m_sync->isWorking())
        return Face::progress;
    return signedIn() ? Face::download : Face::signIn;
}

QString AccountGateState::title() const { return signedIn() ? downloadTitle : signInTitle; }

QString AccountGateState::message() const { return signedIn() ? downloadMessage : signInMessage; }

QString AccountGateState::progressText() const { return signedIn() ? downloadingText : signingInText; }

bool AccountGateState::downloadEnabled() const { return m_sync && !m_sync->offlineStorageError().has_value(); }

QString AccountGateState::errorText() const
{
    return m_sync && m_sync->errorMessage() ? *m_sync->errorMessage() : QString();
}

bool AccountGateState::showsError() const { return m_sync && m_sync->errorMessage().has_value(); }

bool AccountGateState::canStartOver() const
{
    return face() == Face::progress && !signedIn() && m_hooks.isSignInWaiting && m_hooks.cancelWaitingSignIn
           && m_hooks.isSignInWaiting();
}

QUrl AccountGateState::setupPageURL()
{
    QUrl url(endpoints::serviceOrigin());
    url.setPath(QStringLiteral("/kippet"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void AccountGateState::appeared()
{
    if (!m_sync)
        return;
    const auto ticket = m_appearance.restart(QStringLiteral("appearance"));
    ++m_restores;
    // The pointers go in as parameters, not captures: parameters are copied into the coroutine's
    // frame, while captures would die with this temporary lambda at the first suspension.
    [](QPointer<WharfenSyncController> sync, QPointer<AccountGateState> self, kit::KeyedTask::Ticket ticket)
        -> QCoro::Task<void> {
        co_await sync->restoreAndSync();
        if (self)
            self->m_appearance.finish(ticket);
    }(m_sync, this, ticket);
}

void AccountGateState::disappeared() { m_appearance.cancel(); }

void AccountGateState::signIn()
{
    if (m_sync)
        m_sync->signIn(); // not waited for: the gate follows the controller
}

void AccountGateState::downloadLiveApps()
{
    if (m_sync && downloadEnabled())
        m_sync->syncNow();
}

void AccountGateState::signOut()
{
    if (m_sync)
        m_sync->signOut();
}

void AccountGateState::openSetupPage() { m_hooks.openURL(setupPageURL()); }

void AccountGateState::contactSupport()
{
    // Without a support link nothing is opened or reported; the signal needs a link that failed to
    // open.
    if (const auto url = m_hooks.supportMailURL(); url && !m_hooks.openURL(*url))
        Q_EMIT supportMailUnopened(appinfo::supportMailUnopenedMessage(*url));
}

void AccountGateState::startOver()
{
    if (!canStartOver())
        return;
    // Set before cancelling, because the working change may arrive while the hook is still running
    // and its slot must find the flag.
    m_signInAfterCancel = true;
    m_hooks.cancelWaitingSignIn();
}

} // namespace kippet::shell

#include "moc_AccountGateState.cpp"

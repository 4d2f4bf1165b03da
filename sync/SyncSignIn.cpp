#include "sync/SyncSignIn.h"

#include "platform/Endpoints.h"

#include <QtGlobal>

namespace kippet {

using memberauth::WharfenMemberSession;

MemberAuthSignIn::MemberAuthSignIn(std::shared_ptr<memberauth::MemberAuthClient> client) : m_client(std::move(client))
{
}

std::shared_ptr<MemberAuthSignIn>
MemberAuthSignIn::application(std::shared_ptr<memberauth::SystemMemberAuthBrowser> browser)
{
    using namespace memberauth;
    auto store = std::make_shared<KeychainMemberAuthSessionStore>(KeychainMemberAuthSessionStore::applicationService,
                                                                  KeychainMemberAuthSessionStore::defaultAccount);
    auto client = std::make_shared<MemberAuthClient>(
        MemberAuthConfiguration::application(QUrl(endpoints::serviceOrigin())), std::move(store),
        MemberAuthTransport::shared(), std::move(browser));
    return std::make_shared<MemberAuthSignIn>(std::move(client));
}

QCoro::Task<WharfenMemberSession> MemberAuthSignIn::signIn(CancellationToken token)
{
    return m_client->signIn(std::move(token));
}

QCoro::Task<std::optional<WharfenMemberSession>> MemberAuthSignIn::loadSession()
{
    // The client reads the keyring on its own worker thread.
    auto client = m_client;
    co_return co_await client->loadSession();
}

namespace {

// Removing the stored session goes on by itself. The keyring calls keep
// their order, so a later sign-in's session is stored after this removal.
// A failure only leaves the keyring item behind, which is logged.
QCoro::Task<void> removeStoredSession(std::shared_ptr<memberauth::MemberAuthClient> client)
{
    try {
        co_await client->clearSession();
    } catch (const std::exception &error) {
        qWarning("Could not remove the stored member session: %s", error.what());
    }
}

} // namespace

void MemberAuthSignIn::clearSession()
{
    auto removal = removeStoredSession(m_client);
    Q_UNUSED(removal) // finishes on its own; dropping the task does not stop it
}

QCoro::Task<std::optional<WharfenMemberSession>>
MemberAuthSignIn::sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token)
{
    return m_client->sessionRefreshingIfNeeded(std::move(now), within, std::move(token));
}

} // namespace kippet

#pragma once

// Member sign-in as the sync controller uses it. The application's one is
// MemberAuthSignIn over the sign-in library's client (browser sign-in with
// PKCE, the session kept in the Secret Service); tests hand in their own.

#include "memberauth/MemberAuthClient.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/async/Cancellation.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kippet {

class WharfenSignIn {
public:
    virtual ~WharfenSignIn() = default;
    // Browser sign-in; the new session is stored before it is returned.
    // Fails with MemberAuthError (browserCancelled when the user gave up).
    virtual QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken token = {}) = 0;
    // The stored session, or none; store failures pass through.
    virtual QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() = 0;
    // Deletes the stored session; nothing stored is no failure. Store
    // failures pass through. The removal goes on when the task is dropped.
    virtual QCoro::Task<void> clearSession() = 0;
    // The stored session, renewed first when it expires within `within`
    // seconds of `now`; none when nothing is stored.
    virtual QCoro::Task<std::optional<memberauth::WharfenMemberSession>>
    sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token = {}) = 0;
};

class MemberAuthSignIn final : public WharfenSignIn {
public:
    explicit MemberAuthSignIn(std::shared_ptr<memberauth::MemberAuthClient> client);

    // The application's sign-in: the service origin of the settings, the
    // session item "app.penwick.wharfen-kippet.member-session.v1" /
    // "member-session", the shared transport and the system browser, which
    // the application feeds the callback URLs it receives.
    static std::shared_ptr<MemberAuthSignIn> application(std::shared_ptr<memberauth::SystemMemberAuthBrowser> browser);

    QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken token = {}) override;
    // Reads the Secret Service on a worker thread.
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() override;
    // Removes the keyring item on a worker thread.
    QCoro::Task<void> clearSession() override;
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>>
    sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token = {}) override;

    memberauth::MemberAuthClient &client() { return *m_client; }

private:
    std::shared_ptr<memberauth::MemberAuthClient> m_client;
};

} // namespace kippet

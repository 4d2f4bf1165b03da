#pragma once

// The front of member sign-in: one client per service configuration, kept by
// the sync engine. It signs a member in through the browser (authorization
// code with PKCE), reads the stored session at launch, signs out, and renews
// the session when its expiry comes near.
//
// Every operation runs on the calling thread's event loop (the main thread);
// a running task keeps its own copies of the client's parts, so it may outlive
// the client.

#include "memberauth/MemberAuthBrowser.h"
#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthRecords.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "memberauth/MemberAuthTransport.h"
#include "platform/Clock.h"
#include "platform/async/Cancellation.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kippet::memberauth {

// The answer of the sign-in configuration request.
struct MemberAuthClerkConfig {
    std::optional<QString> publishableKey;
    bool clerkEnabled = false;
    std::optional<QString> signInURLString; // "signInUrl"

    static auto jsonFields()
    {
        using namespace kippet::json;
        return std::make_tuple(field("publishableKey", &MemberAuthClerkConfig::publishableKey),
                               field("clerkEnabled", &MemberAuthClerkConfig::clerkEnabled),
                               field("signInUrl", &MemberAuthClerkConfig::signInURLString));
    }
    friend bool operator==(const MemberAuthClerkConfig &, const MemberAuthClerkConfig &) = default;
};

// The body of a 401 refresh answer; other members are ignored.
struct MemberAuthRefreshRefusal {
    std::optional<QString> error;

    static auto jsonFields() { return std::make_tuple(json::field("error", &MemberAuthRefreshRefusal::error)); }
};

class MemberAuthClient {
public:
    MemberAuthClient(MemberAuthConfiguration configuration, std::shared_ptr<MemberAuthSessionStore> sessionStore,
                     MemberAuthTransport transport, std::shared_ptr<MemberAuthBrowser> browser,
                     std::shared_ptr<Clock> clock = Clock::system());

    const MemberAuthConfiguration &configuration() const { return m_parts.configuration; }

    // The stored session or none; store failures pass through.
    QCoro::Task<std::optional<WharfenMemberSession>> loadSession(CancellationToken token = {});
    // Deletes the stored session (sign-out); store failures pass through.
    QCoro::Task<void> clearSession(CancellationToken token = {});

    // Signs in through the browser and returns the new session after storing
    // it. Fails with MemberAuthError, a transport failure (PlatformError) or,
    // when cancelled during a request, CancelledError; a cancellation while
    // the browser waits gives browserCancelled. The stored session is
    // replaced only on success.
    QCoro::Task<WharfenMemberSession> signIn(CancellationToken token = {});

    // The session to use: the stored one, renewed first when it expires
    // within `within` seconds of `now`; none when nothing is stored. Fails
    // with MemberAuthError, MemberAuthRefreshError (the service refused; the
    // stored session is left as it was), or a transport failure.
    QCoro::Task<std::optional<WharfenMemberSession>>
    sessionRefreshingIfNeeded(QDateTime now, double within = defaultRefreshWindowSeconds,
                              CancellationToken token = {});

    struct Parts {
        MemberAuthConfiguration configuration;
        std::shared_ptr<MemberAuthSessionStore> sessionStore;
        MemberAuthTransport transport;
        std::shared_ptr<MemberAuthBrowser> browser;
        std::shared_ptr<Clock> clock;
    };

private:
    Parts m_parts;
};

} // namespace kippet::memberauth

#pragma once

// Value records of member sign-in: the configuration that says which service
// to trust, the member session the service issues (kept in the secret store,
// passed to every promo API call) with the member's identity, and the session
// as the service sends it in exchange and refresh answers.

#include "platform/json/JsonRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kippet::memberauth {

// The default refresh window: seven days.
inline constexpr double defaultRefreshWindowSeconds = 604800;

struct MemberAuthConfiguration {
    QUrl baseURL;                  // service origin
    QString callbackScheme;        // "wharfen-kippet"
    QString callbackHost;          // "auth"
    QString clerkConfigPath;       // "/v1/auth/kippet/clerk-config"
    QString exchangePath;          // "/v1/auth/kippet/exchange"
    QString refreshPath;           // "/v1/auth/kippet/refresh", on the session's own base URL
    double requestTimeout = 30;    // seconds, every sign-in request
    QString nativeClientIdentifier; // "wharfen_kippet", sent as "native_client"

    // The application's configuration for the given service origin.
    static MemberAuthConfiguration application(const QUrl &serviceOrigin);

    // The trust test: an https origin with a host and nothing else, a
    // well-formed callback scheme and client identifier, a callback host
    // and a positive time-out. The three paths are not tested.
    bool isValid() const;

    friend bool operator==(const MemberAuthConfiguration &, const MemberAuthConfiguration &) = default;
};

// An https URL with a host and no user, password, query or fragment (a path
// is allowed). The origin part of the configuration trust test.
bool isTrustedOrigin(const QUrl &url);

struct WharfenMemberIdentity {
    QString memberID;
    QString workspaceID;

    // Both ids, trimmed, are non-empty.
    bool isValid() const;

    friend bool operator==(const WharfenMemberIdentity &, const WharfenMemberIdentity &) = default;
};

inline size_t qHash(const WharfenMemberIdentity &identity, size_t seed = 0) noexcept
{
    return qHashMulti(seed, identity.memberID, identity.workspaceID);
}

struct WharfenMemberSession {
    QString accessToken;
    QUrl baseURL;
    WharfenMemberIdentity identity;
    std::optional<QString> workspaceName;
    std::optional<QString> role;
    QList<QString> scopes;
    std::optional<QDateTime> expiresAt; // none: no known expiry

    // A token, a valid identity and a trusted base URL.
    bool isValid() const;
    // Valid and not expired at that instant (an expiry equal to it is expired).
    bool isUsable(const QDateTime &at) const;
    bool isUsable() const; // at the current instant
    // Valid, with an expiry later than now and no later than now + within
    // seconds (a negative or not-a-number window counts as 0).
    bool needsRefresh(const QDateTime &now, double within = defaultRefreshWindowSeconds) const;
    bool belongs(const QString &memberID, const QString &workspaceID) const;

    // JSON form (the stored item): keys are the field names, "expiresAt" in
    // seconds since 2001-01-01T00:00:00Z, absent fields left out.
    QByteArray toJson() const;
    // Throws kippet::json::DecodeError.
    static WharfenMemberSession fromJson(const QByteArray &bytes);

    static auto jsonFields()
    {
        using namespace kippet::json;
        return std::make_tuple(field("accessToken", &WharfenMemberSession::accessToken),
                               field("baseURL", &WharfenMemberSession::baseURL),
                               field("identity", &WharfenMemberSession::identity),
                               field("workspaceName", &WharfenMemberSession::workspaceName),
                               field("role", &WharfenMemberSession::role),
                               field("scopes", &WharfenMemberSession::scopes),
                               field("expiresAt", &WharfenMemberSession::expiresAt));
    }

    friend bool operator==(const WharfenMemberSession &, const WharfenMemberSession &) = default;
};

// The session as the service sends it in a successful exchange or refresh.
struct MemberAuthExchangePayload {
    QString token;
    std::optional<QString> workspaceName; // "studioName"
    QString baseURL;                      // "baseUrl"
    QString workspaceID;                  // "workspaceId"
    QString memberID;                     // "memberId"
    std::optional<QString> role;
    QList<QString> scopes;
    QString expiresAt;                    // internet date-time

    // Throws MemberAuthError::invalidSession when the base URL or the expiry
    // cannot be read. Usability is checked by the caller.
    WharfenMemberSession makeSession() const;

    static auto jsonFields()
    {
        using namespace kippet::json;
        using P = MemberAuthExchangePayload;
        return std::make_tuple(field("token", &P::token), field("studioName", &P::workspaceName),
                               field("baseUrl", &P::baseURL), field("workspaceId", &P::workspaceID),
                               field("memberId", &P::memberID), field("role", &P::role),
                               field("scopes", &P::scopes), field("expiresAt", &P::expiresAt));
    }
};

} // namespace kippet::memberauth

namespace kippet::json {
// Identities are written as "memberID"/"workspaceID"; older items spelled
// them "memberId"/"workspaceId", which still read.
template <>
struct Codec<kippet::memberauth::WharfenMemberIdentity> {
    static kippet::memberauth::WharfenMemberIdentity decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const kippet::memberauth::WharfenMemberIdentity &identity);
};
} // namespace kippet::json

/*
 * Decides whether configurations, identities and sessions are well formed, and converts sessions
 * between service payload, record and stored JSON. Configuration and session share one origin
 * test, so a session's base URL meets the same rule as the configured service. Usability and
 * refresh checks build on session validity and compare the expiry with a given instant. Conversion
 * does not imply validity: a session decoded or built from a payload still has to be checked by
 * whoever receives it.
 */
#include "memberauth/MemberAuthRecords.h"

#include "memberauth/MemberAuthError.h"
#include "platform/Clock.h"
#include "platform/time/DateTime.h"

#include <QRegularExpression>

#include <cmath>

namespace kippet::memberauth {

MemberAuthConfiguration MemberAuthConfiguration::application(const QUrl &serviceOrigin)
{
    // Filled by position, in the field order of the struct. The origin is taken as given;
    // isValid() is what tests it.
    return {serviceOrigin,
            QStringLiteral("wharfen-kippet"),
            QStringLiteral("auth"),
            QStringLiteral("/v1/auth/kippet/clerk-config"),
            QStringLiteral("/v1/auth/kippet/exchange"),
            QStringLiteral("/v1/auth/kippet/refresh"),
            30,
            QStringLiteral("wharfen_kippet")};
}

bool isTrustedOrigin(const QUrl &url)
{
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return false;
    if (url.host().isEmpty())
        return false;
    return url.userName().isEmpty() && url.password().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

bool MemberAuthConfiguration::isValid() const
{
    static const QRegularExpression schemePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*")));
    // Anchoring makes the pattern cover the whole string. One letter plus 1 to 63 further
    // characters allows lengths of 2 to 64, without capitals or hyphens.
    static const QRegularExpression clientPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]{1,63}")));
    if (!isTrustedOrigin(baseURL))
        return false;
    if (callbackScheme.isEmpty() || !schemePattern.match(callbackScheme).hasMatch())
        return false;
    if (callbackHost.isEmpty())
        return false;
    if (!clientPattern.match(nativeClientIdentifier).hasMatch())
        return false;
    // A not-a-number time-out also fails this comparison.
    return requestTimeout > 0;
}

bool WharfenMemberIdentity::isValid() const
{
    // Trimming serves the test alone. The ids keep their surrounding spaces, and belongs()
    // compares them exactly.
    return !memberID.trimmed().isEmpty() && !workspaceID.trimmed().isEmpty();
}

bool WharfenMemberSession::isValid() const
{
    return !accessToken.trimmed().isEmpty() && identity.isValid() && isTrustedOrigin(baseURL);
}

bool WharfenMemberSession::isUsable(const QDateTime &at) const
{
    return isValid() && (!expiresAt || *expiresAt > at);
}

bool WharfenMemberSession::isUsable() const
{
    return isUsable(Clock::system()->now());
}

bool WharfenMemberSession::needsRefresh(const QDateTime &now, double within) const
{
    // An expired session answers false, like one without an expiry, so false does not mean the
    // session is still good.
    if (!isValid() || !expiresAt || !(*expiresAt > now))
        return false;
    // With the default window of 604800 seconds, six days left (518400) asks for a refresh and
    // eight days (691200) does not. A window of 0 always gives false, since at least one
    // millisecond remains at this point.
    const double window = (std::isnan(within) || within < 0) ? 0.0 : within;
    const double remainingSeconds = double(now.msecsTo(*expiresAt)) / 1000.0;
    return remainingSeconds <= window;
}

bool WharfenMemberSession::belongs(const QString &memberID, const QString &workspaceID) const
{
    return identity.memberID == memberID && identity.workspaceID == workspaceID;
}

QByteArray WharfenMemberSession::toJson() const
{
    return json::encodeBytes(*this);
}

WharfenMemberSession WharfenMemberSession::fromJson(const QByteArray &bytes)
{
    return json::decode<WharfenMemberSession>(bytes);
}

WharfenMemberSession MemberAuthExchangePayload::makeSession() const
{
    // Strict mode rejects a malformed address instead of trying to correct it.
    const QUrl url(baseURL, QUrl::StrictMode);
    if (baseURL.isEmpty() || !url.isValid())
        throw MemberAuthError::invalidSession();
    const std::optional<QDateTime> expiry = datetime::parseInternetDateTime(expiresAt);
    if (!expiry)
        throw MemberAuthError::invalidSession();
    // Filled by position: workspaceName and role have the same type, so swapping them would still
    // compile.
    return WharfenMemberSession{token, url, WharfenMemberIdentity{memberID, workspaceID}, workspaceName, role, scopes,
                                *expiry};
}

} // namespace kippet::memberauth

namespace kippet::json {

using kippet::memberauth::WharfenMemberIdentity;

namespace {
// The current key wins when it holds anything but null; a value of the wrong type there does not
// lead to the older key. If neither key is usable, the error names the older one, so an object
// with a null "memberID" and no "memberId" reports "memberId" as missing.
QString identityPart(const QJsonObject &object, const QString &path, const char *current, const char *older)
{
    const QString currentKey = QString::fromLatin1(current);
    const QJsonValue value = object.value(currentKey);
    if (!value.isUndefined() && !value.isNull())
        return Codec<QString>::decode(value, joinPath(path, currentKey));
    const QString olderKey = QString::fromLatin1(older);
    const QJsonValue fallback = object.value(olderKey);
    if (fallback.isUndefined())
        throw DecodeError(DecodeError::Reason::missing, joinPath(path, olderKey));
    if (fallback.isNull())
        throw DecodeError(DecodeError::Reason::null, joinPath(path, olderKey));
    return Codec<QString>::decode(fallback, joinPath(path, olderKey));
}
} // namespace

WharfenMemberIdentity Codec<WharfenMemberIdentity>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isObject())
        detail::throwType(path, "object", v);
    const QJsonObject object = v.toObject();
    return WharfenMemberIdentity{identityPart(object, path, "memberID", "memberId"),
                                 identityPart(object, path, "workspaceID", "workspaceId")};
}

QJsonValue Codec<WharfenMemberIdentity>::encode(const WharfenMemberIdentity &identity)
{
    // Writes the current spelling alone, so an item read with the older keys changes over when it
    // is next saved.
    return QJsonObject{{QStringLiteral("memberID"), identity.memberID},
                       {QStringLiteral("workspaceID"), identity.workspaceID}};
}

} // namespace kippet::json

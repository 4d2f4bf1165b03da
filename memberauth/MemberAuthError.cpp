/*
 * Turns the failures of member sign-in and session refresh into typed values with one user
 * sentence per kind. Factories build a MemberAuthError around a kind and fill in just the payload
 * members that belong to it, and the rest keep their defaults. description() and the equality
 * operator switch on that kind again, so the factory, the sentence and the comparison have to
 * agree on which members count. what() in both classes is description() encoded as UTF-8.
 */
#include "memberauth/MemberAuthError.h"

namespace kippet::memberauth {

MemberAuthError MemberAuthError::invalidConfiguration(const QString &message)
{
    MemberAuthError e(Kind::invalidConfiguration);
    e.m_message = message;
    return e;
}

MemberAuthError MemberAuthError::callbackError(const QString &message)
{
    MemberAuthError e(Kind::callbackError);
    e.m_message = message;
    return e;
}

// An absent message and an empty one remain distinct here, and both description() and equality
// depend on that difference.
MemberAuthError MemberAuthError::httpFailure(int statusCode, std::optional<QString> message)
{
    MemberAuthError e(Kind::httpFailure);
    e.m_statusCode = statusCode;
    e.m_httpMessage = std::move(message);
    return e;
}

MemberAuthError MemberAuthError::sessionStoreFailure(qint32 status)
{
    MemberAuthError e(Kind::sessionStoreFailure);
    e.m_status = status;
    return e;
}

QString MemberAuthError::description() const
{
    // There is no default label, so a compiler can warn when a newly added kind has no sentence.
    // Until it gets one, the final return yields an empty string.
    switch (m_kind) {
    case Kind::invalidConfiguration:
    case Kind::callbackError:
        return m_message;
    case Kind::httpFailure:
        // Tests presence, not content: a present but empty message is returned as an empty
        // sentence. With no message, status 503 gives "Wharfen authentication failed (HTTP 503)."
        if (m_httpMessage)
            return *m_httpMessage;
        return QStringLiteral("Wharfen authentication failed (HTTP %1).").arg(m_statusCode);
    case Kind::sessionStoreFailure:
        return QStringLiteral("The device-only session could not be stored (Keychain status %1).").arg(m_status);
    case Kind::insecureOrigin:
        return QStringLiteral("Wharfen member sign-in requires a trusted HTTPS origin.");
    case Kind::invalidURL:
        return QStringLiteral("The authentication endpoint is invalid.");
    case Kind::authNotConfigured:
        return QStringLiteral("Member sign-in is not configured for this Wharfen instance.");
    case Kind::browserUnavailable:
        return QStringLiteral("The system browser could not start authentication.");
    case Kind::browserCancelled:
        return QStringLiteral("Authentication was cancelled.");
    case Kind::invalidCallback:
        return QStringLiteral("The authentication callback was invalid.");
    case Kind::stateMismatch:
        return QStringLiteral("The authentication response did not match this sign-in request.");
    case Kind::missingAuthorizationCode:
        return QStringLiteral("The authentication response did not contain a one-time code.");
    case Kind::invalidResponse:
        return QStringLiteral("Wharfen returned an invalid authentication response.");
    case Kind::invalidSession:
        return QStringLiteral("Wharfen returned an invalid member session.");
    case Kind::corruptStoredSession:
        return QStringLiteral("The stored member session is unreadable and requires sign-in again.");
    }
    return {};
}

const char *MemberAuthError::what() const noexcept
{
    // The bytes are kept in a member because the returned pointer must outlive this call. It stays
    // good until the next what() on the same object, which replaces the buffer, or until the
    // object is destroyed.
    m_what = description().toUtf8();
    return m_what.constData();
}

bool operator==(const MemberAuthError &a, const MemberAuthError &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    // Compares the payload of the shared kind. m_what is left out, so having called what() on one
    // side does not make equal errors differ.
    switch (a.m_kind) {
    case MemberAuthError::Kind::invalidConfiguration:
    case MemberAuthError::Kind::callbackError:
        return a.m_message == b.m_message;
    case MemberAuthError::Kind::httpFailure:
        return a.m_statusCode == b.m_statusCode && a.m_httpMessage == b.m_httpMessage;
    case MemberAuthError::Kind::sessionStoreFailure:
        return a.m_status == b.m_status;
    // These kinds carry no payload, so the same kind means equal. A new kind with a payload needs
    // its own case, or errors with different payloads would compare equal.
    default:
        return true;
    }
}

QString MemberAuthRefreshError::description() const
{
    switch (m_kind) {
    case Kind::sessionExpired:
        return QStringLiteral("Your Wharfen session expired. Sign in again.");
    case Kind::sessionRevoked:
        return QStringLiteral("Your Wharfen session was signed out. Sign in again.");
    case Kind::membershipInactive:
        return QStringLiteral("Your owner or administrator access to this workspace is no longer active.");
    case Kind::notAuthorized:
        return QStringLiteral("Wharfen did not accept this session for this workspace. Sign in again.");
    case Kind::rateLimited:
        return QStringLiteral("Too many session refresh attempts. Try again shortly.");
    case Kind::identityMismatch:
        return QStringLiteral("Wharfen returned a session for a different member. Sign in again.");
    }
    return {};
}

const char *MemberAuthRefreshError::what() const noexcept
{
    m_what = description().toUtf8();
    return m_what.constData();
}

} // namespace kippet::memberauth

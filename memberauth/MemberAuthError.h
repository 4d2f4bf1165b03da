#pragma once

// The two error types of member sign-in. Each carries the sentence shown to
// the user (description()). MemberAuthError covers configuration, browser,
// callback, network-answer, session and storage failures;
// MemberAuthRefreshError is the service's refusal of a session refresh.

#include <QHashFunctions>
#include <QString>

#include <exception>
#include <optional>

namespace kippet::memberauth {

class MemberAuthError : public std::exception {
public:
    enum class Kind {
        invalidConfiguration,     // message
        callbackError,            // message
        httpFailure,              // statusCode, optional message
        sessionStoreFailure,      // status
        insecureOrigin,
        invalidURL,
        authNotConfigured,
        browserUnavailable,
        browserCancelled,
        invalidCallback,
        stateMismatch,
        missingAuthorizationCode,
        invalidResponse,
        invalidSession,
        corruptStoredSession,
    };

    static MemberAuthError invalidConfiguration(const QString &message);
    static MemberAuthError callbackError(const QString &message);
    static MemberAuthError httpFailure(int statusCode, std::optional<QString> message);
    static MemberAuthError sessionStoreFailure(qint32 status);
    static MemberAuthError insecureOrigin() { return MemberAuthError(Kind::insecureOrigin); }
    static MemberAuthError invalidURL() { return MemberAuthError(Kind::invalidURL); }
    static MemberAuthError authNotConfigured() { return MemberAuthError(Kind::authNotConfigured); }
    static MemberAuthError browserUnavailable() { return MemberAuthError(Kind::browserUnavailable); }
    static MemberAuthError browserCancelled() { return MemberAuthError(Kind::browserCancelled); }
    static MemberAuthError invalidCallback() { return MemberAuthError(Kind::invalidCallback); }
    static MemberAuthError stateMismatch() { return MemberAuthError(Kind::stateMismatch); }
    static MemberAuthError missingAuthorizationCode() { return MemberAuthError(Kind::missingAuthorizationCode); }
    static MemberAuthError invalidResponse() { return MemberAuthError(Kind::invalidResponse); }
    static MemberAuthError invalidSession() { return MemberAuthError(Kind::invalidSession); }
    static MemberAuthError corruptStoredSession() { return MemberAuthError(Kind::corruptStoredSession); }

    Kind kind() const { return m_kind; }
    // invalidConfiguration and callbackError: their message.
    const QString &message() const { return m_message; }
    // httpFailure: the status code and the message (absent or possibly empty).
    int statusCode() const { return m_statusCode; }
    const std::optional<QString> &httpMessage() const { return m_httpMessage; }
    // sessionStoreFailure: the secret store's status number.
    qint32 status() const { return m_status; }

    // The sentence for the user.
    QString description() const;
    const char *what() const noexcept override;

    friend bool operator==(const MemberAuthError &a, const MemberAuthError &b);

private:
    explicit MemberAuthError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_message;
    int m_statusCode = 0;
    std::optional<QString> m_httpMessage;
    qint32 m_status = 0;
    mutable QByteArray m_what;
};

class MemberAuthRefreshError : public std::exception {
public:
    enum class Kind {
        sessionExpired,
        sessionRevoked,
        membershipInactive,
        notAuthorized,
        rateLimited,
        identityMismatch,
    };

    explicit MemberAuthRefreshError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    // Whether the session is to be cleared: every refusal but rate limiting.
    bool requiresSignIn() const { return m_kind != Kind::rateLimited; }
    QString description() const;
    const char *what() const noexcept override;

    friend bool operator==(const MemberAuthRefreshError &a, const MemberAuthRefreshError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
    mutable QByteArray m_what;
};

inline size_t qHash(const MemberAuthRefreshError &e, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(e.kind()));
}

} // namespace kippet::memberauth

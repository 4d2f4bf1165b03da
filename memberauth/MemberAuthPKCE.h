#pragma once

// Proof-key material of one browser sign-in (PKCE, method "S256"): a random
// state the callback must echo, a random verifier only this client knows,
// and the challenge derived from it. Nothing is cached between sign-ins.

#include <QByteArray>
#include <QString>

namespace kippet::memberauth {

// byteCount random bytes from the system's secure generator, as base64url
// without padding. Throws MemberAuthError::invalidConfiguration for a count
// below 1.
QString randomURLSafeString(int byteCount);

// Base64url (RFC 4648, section 5) without padding.
QString base64URLEncoded(const QByteArray &bytes);

// SHA-256 of the verifier's UTF-8 bytes, base64url without padding.
QString codeChallenge(const QString &verifier);

struct MemberAuthPKCEParameters {
    QString state;
    QString codeVerifier;
    QString codeChallenge;

    MemberAuthPKCEParameters(QString state, QString codeVerifier);

    // State, then verifier (32 random bytes each), then the challenge.
    static MemberAuthPKCEParameters generate();

    friend bool operator==(const MemberAuthPKCEParameters &, const MemberAuthPKCEParameters &) = default;
};

} // namespace kippet::memberauth

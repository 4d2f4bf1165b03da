/*
 * Draws random bytes, encodes them as URL-safe text and hashes the verifier into its challenge, so
 * that one generate() call yields a matching set for a sign-in.
 */
#include "memberauth/MemberAuthPKCE.h"

#include "memberauth/MemberAuthError.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace kippet::memberauth {

QString randomURLSafeString(int byteCount)
{
    if (byteCount < 1)
        throw MemberAuthError::invalidConfiguration(QStringLiteral("PKCE random material must not be empty."));
    // The system generator reads the kernel's secure source; it has no
    // failure status to report.
    QList<quint32> words((byteCount + 3) / 4, 0);
    // The word count is rounded up: 32 bytes take (32 + 3) / 4 = 8 words, 33 take 9. Surplus bytes
    // are dropped by the copy below.
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray bytes(reinterpret_cast<const char *>(words.constData()), byteCount);
    return base64URLEncoded(bytes);
}

QString base64URLEncoded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString codeChallenge(const QString &verifier)
{
    return base64URLEncoded(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

// Members are initialised in declaration order, so the challenge is computed from the codeVerifier
// member after the parameter has been moved into it. The namespace qualifier is needed because the
// member codeChallenge hides the function.
MemberAuthPKCEParameters::MemberAuthPKCEParameters(QString state_, QString codeVerifier_)
    : state(std::move(state_)), codeVerifier(std::move(codeVerifier_)),
      codeChallenge(memberauth::codeChallenge(codeVerifier))
{
}

MemberAuthPKCEParameters MemberAuthPKCEParameters::generate()
{
    QString state = randomURLSafeString(32);
    QString verifier = randomURLSafeString(32);
    return MemberAuthPKCEParameters(std::move(state), std::move(verifier));
}

} // namespace kippet::memberauth

/*
 * Derives hex names from SHA-256 digests. scopeKey hashes server origin, workspace, member and
 * device together, so a change in one of them gives another key.
 */
#include "sync/StateFileNames.h"

#include <QCryptographicHash>

namespace kippet {

QStringList digestHexParts(const QByteArray &digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    QStringList parts;
    parts.reserve(digest.size());
    for (const char c : digest) {
        // A plain char may be signed; without the cast a byte such as 0xAF could give a negative
        // index instead of "af".
        const auto byte = static_cast<unsigned char>(c);
        const QChar pair[2] = {QLatin1Char(digits[byte >> 4]), QLatin1Char(digits[byte & 0xf])};
        parts.append(QString(pair, 2));
    }
    return parts;
}

QString sha256Hex(const QString &text)
{
    return digestHexParts(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256)).join(QString());
}

QString scopeKey(const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store)
{
    const QUrl &base = session.baseURL;
    const QString scheme = base.scheme().isEmpty() ? QStringLiteral("https") : base.scheme().toLower();
    const QString origin = scheme + QStringLiteral("://") + base.host().toLower() + QLatin1Char(':')
                           + QString::number(base.port(443));
    // The null characters keep the parts apart: "ab" with "c" must not hash like "a" with "bc".
    return sha256Hex(origin + QChar(u'\0') + session.identity.workspaceID + QChar(u'\0') + session.identity.memberID
                     + QChar(u'\0') + store.deviceID);
}

} // namespace kippet

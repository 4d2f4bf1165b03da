#include "sync/StateFileNames.h"

#include <QCryptographicHash>

namespace kippet {

QStringList digestHexParts(const QByteArray &digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    QStringList parts;
    parts.reserve(digest.size());
    for (const char c : digest) {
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

} // namespace kippet

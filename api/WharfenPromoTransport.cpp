/*
 * Looks up headers for requests and responses through one shared search, and derives the bare
 * media type from Content-Type.
 */
#include "api/WharfenPromoTransport.h"

namespace kippet {

namespace {
// Names match in any letter case, and the first of several equal headers wins.
std::optional<QByteArray> findHeader(const WharfenHTTPHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}
} // namespace

std::optional<QByteArray> WharfenPromoHTTPRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

std::optional<QByteArray> WharfenPromoHTTPResponse::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

QString WharfenPromoHTTPResponse::mimeType() const
{
    const std::optional<QByteArray> type = header("Content-Type");
    if (!type)
        return {};
    // Parameters are cut off: "Text/HTML; charset=utf-8" becomes "text/html".
    const qsizetype semicolon = type->indexOf(';');
    const QByteArray bare = semicolon < 0 ? *type : type->left(semicolon);
    return QString::fromLatin1(bare.trimmed()).toLower();
}

} // namespace kippet

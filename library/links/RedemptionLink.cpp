/*
 * Decides whether a text may serve as the redemption link for a given code, and returns the parsed
 * URL only when each check passes. The checks go from the raw text to its parts: length and
 * characters first, then scheme, host, authority, path and finally the query. The authority is
 * also read from the text itself, since the parsed URL does not show an empty user or port.
 */
#include "library/links/RedemptionLink.h"

#include "platform/Endpoints.h"

#include <QUrlQuery>

namespace kippet {

namespace {
constexpr qsizetype kMaximumLinkBytes = 2048;

// The authority as written: between "//" and the first "/", "?" or "#".
QStringView writtenAuthority(QStringView link)
{
    const qsizetype start = link.indexOf(u"//");
    if (start < 0)
        return {};
    QStringView rest = link.mid(start + 2);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    return rest.first(end);
}
} // namespace

bool containsControlCharacter(QStringView text)
{
    // Whole scalars are needed above U+FFFF, where a surrogate half alone would not show the
    // format category.
    for (const char32_t scalar : text.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

std::optional<QUrl> appleRedemptionURL(const QString &link, const QString &code)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > kMaximumLinkBytes)
        return std::nullopt;
    // Trimming came before, so a line break at the end is dropped while one inside refuses the
    // link.
    if (containsControlCharacter(trimmed))
        return std::nullopt;
    // RFC 3986: ASCII only; other characters must come percent-encoded.
    for (QChar c : trimmed)
        if (c.unicode() > 0x7E)
            return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (url.scheme().toLower() != u"https")
        return std::nullopt;

    const QString host = url.host(QUrl::FullyDecoded).toLower();
    bool accepted = false;
    for (const QString &candidate : endpoints::acceptedRedemptionLinkHosts())
        accepted = accepted || (!host.isEmpty() && host == candidate.toLower());
    if (!accepted)
        return std::nullopt;

    // No user, password or port, not even an empty one ("@host", "host:").
    const QStringView authority = writtenAuthority(trimmed);
    if (!url.userInfo().isEmpty() || url.port() != -1 || authority.contains(u'@') || authority.contains(u':'))
        return std::nullopt;
    if (url.hasFragment()) // a bare "#" counts
        return std::nullopt;
    if (url.path(QUrl::FullyDecoded) != u"/redeem")
        return std::nullopt;
    if (!url.hasQuery())
        return std::nullopt;

    // Items with other names are ignored, but "code=A&code=A" counts two and is refused although
    // the values agree.
    const QUrlQuery query(url);
    int codeItems = 0;
    QString value;
    for (const auto &[name, itemValue] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == u"code") {
            ++codeItems;
            value = itemValue;
        }
    }
    if (codeItems != 1 || code.isEmpty() || value != code)
        return std::nullopt;
    return url;
}

} // namespace kippet

/*
 * Turns an icon reference from an app record into an absolute https address and downloads the
 * image behind it. iconURL and fetchIcon both apply isAcceptableIconURL, so an address that
 * reached fetchIcon some other way still meets the same rule. Whether the member's token goes
 * along is decided for each request from the URL, the session and the clock. The answer then
 * passes checks that run from cheap to costly, with the image decoding last and on a worker
 * thread.
 */
#include "api/icons/IconDownload.h"

#include "platform/PlatformError.h"
#include "platform/image/IconImage.h"

#include <QStringList>

namespace kippet {

namespace {

constexpr int defaultHttpsPort = 443;

// A decoded path with a "." or ".." segment may name something outside
// "/assets/" once the server resolves it.
bool hasDotSegment(const QString &path)
{
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments)
        if (segment == u"." || segment == u"..")
            return true;
    return false;
}

PlatformError badServerResponse()
{
    return PlatformError(PlatformError::urlDomain, PlatformError::urlBadServerResponse,
                         QStringLiteral("The server returned no usable app icon."));
}

} // namespace

bool isAcceptableIconURL(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && !url.host().isEmpty()
        && url.userName().isEmpty() && url.password().isEmpty();
}

bool iconRequestCarriesToken(const QUrl &url, const memberauth::WharfenMemberSession &session, const QDateTime &now)
{
    const QString serviceHost = session.baseURL.host().toLower();
    // Two empty hosts would compare equal, so a session without a service host is turned away
    // before the comparison.
    if (serviceHost.isEmpty() || url.host().toLower() != serviceHost)
        return false;
    if (url.port(defaultHttpsPort) != session.baseURL.port(defaultHttpsPort))
        return false;
    // Decoding comes first so that an encoded slash cannot hide a segment: "/assets/..%2Fx"
    // becomes "/assets/../x", which has the right prefix but is refused for its ".." segment.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u"/assets/") || hasDotSegment(path))
        return false;
    return session.isUsable(now); // valid, and not expired
}

std::optional<QUrl> WharfenPromoProduct::iconURL(const std::optional<QUrl> &baseURL) const
{
    if (!iconUrl)
        return std::nullopt;
    const QString text = iconUrl->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl reference(text, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    QUrl absolute = reference;
    if (reference.isRelative()) {
        if (!baseURL || !baseURL->isValid())
            return std::nullopt;
        // A reference such as "//other.host/a.png" also counts as relative and brings its own
        // host, so the address is judged only after it has been resolved.
        absolute = baseURL->resolved(reference);
    }
    if (!isAcceptableIconURL(absolute))
        return std::nullopt;
    return absolute;
}

QCoro::Task<QByteArray> WharfenPromoAPI::fetchIcon(QUrl url, memberauth::WharfenMemberSession session,
                                                  CancellationToken token)
{
    if (!isAcceptableIconURL(url))
        throw PlatformError(PlatformError::urlDomain, PlatformError::urlBadURL,
                            QStringLiteral("The app icon's address is not a secure web address."));

    WharfenPromoHTTPRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = iconRequestTimeout;
    request.maximumBodyBytes = maximumIconBytes;
    request.headers.emplaceBack("Accept", "image/*");
    request.headers.emplaceBack("User-Agent", iconUserAgent);
    if (iconRequestCarriesToken(url, session, clock().now()))
        request.headers.emplaceBack("Authorization", "Bearer " + session.accessToken.toUtf8());

    WharfenPromoHTTPResult result;
    try {
        // The size limit surfaces here as its own error code; it is turned into the refusal used
        // for every unusable answer, while other platform errors and cancellation pass through
        // unchanged.
        result = co_await send(request, /*retrySafe=*/true, token);
    } catch (const PlatformError &error) {
        // Reading stopped at the icon's limit.
        if (error.is(PlatformError::urlDomain, PlatformError::urlDataLengthExceedsMaximum))
            throw badServerResponse();
        throw;
    }

    const WharfenPromoHTTPResponse &response = result.response;
    if (!response.isHTTP() || *response.statusCode < 200 || *response.statusCode > 299)
        throw badServerResponse();
    if (response.url != url) // an answer for another address, as after a redirect
        throw badServerResponse();
    if (!response.mimeType().startsWith(u"image/"))
        throw badServerResponse();
    if (result.body.size() > maximumIconBytes)
        throw badServerResponse();
    // Decoding a large image takes a while: never on this thread.
    const bool valid = co_await checkIconDataOnWorker(result.body);
    // The token may have been cancelled while the worker was decoding; testing it before the
    // verdict makes such a call end as cancelled and not as a bad answer.
    token.throwIfCancelled();
    if (!valid)
        throw badServerResponse();
    co_return result.body;
}

} // namespace kippet

/*
 * Sends member sign-in requests over the network and turns answers and failures into values the
 * sign-in flows can handle. A request enters through send(), which runs the stored handler; for
 * the network transports that handler starts sendOverNetwork(), which copies the request into an
 * exchange, awaits it and copies the answer back. An HTTP error status is still a normal response
 * at that stage and becomes an error in httpFailureOf(), while a broken connection is thrown at
 * once through networkFailureOf(). Transports made by shared() use one cookie jar; network() makes
 * a new jar for each call.
 */
#include "memberauth/MemberAuthTransport.h"

#include "platform/async/HttpExchange.h"
#include "platform/async/NetworkReply.h"

#include <QNetworkCookieJar>
#include <QStringDecoder>

#include <memory>

namespace kippet::memberauth {

void MemberAuthRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces the first header whose name matches in any case and keeps that header's spelling:
    // setting "content-type" over "Content-Type" changes the value alone.
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QCoro::Task<MemberAuthResponse> MemberAuthTransport::send(MemberAuthRequest request, CancellationToken token) const
{
    // Copy the handler into this frame: the transport may be a temporary.
    const Handler handler = m_handler;
    co_return co_await handler(std::move(request), std::move(token));
}

namespace {

// `cookies` is the jar of the transport (kept alive by the handler).
QCoro::Task<MemberAuthResponse> sendOverNetwork(std::shared_ptr<QNetworkCookieJar> cookies,
                                                std::optional<QSslConfiguration> tls, MemberAuthRequest request,
                                                CancellationToken token)
{
    // A token cancelled beforehand stops the request before anything is sent; the exception
    // surfaces where the task is awaited.
    token.throwIfCancelled();
    HttpExchangeRequest exchange;
    exchange.method = request.method;
    exchange.url = request.url;
    for (const auto &h : request.headers)
        exchange.headers.append({h.first, h.second});
    exchange.body = request.body;
    exchange.transferTimeout = std::chrono::milliseconds(transferTimeoutMilliseconds(request.timeoutSeconds));
    exchange.tls = std::move(tls);
    exchange.maximumBodyBytes = maximumAnswerBytes;
    // The exchange gets a bare pointer, so the by-value `cookies` parameter in this coroutine's
    // frame must hold its share of the jar until the exchange has ended.
    exchange.cookies = cookies.get();

    HttpExchangeAnswer answer;
    try {
        answer = co_await exchangeOnce(std::move(exchange), std::move(token));
    } catch (const HttpExchangeError &error) {
        // Also when the status line had arrived: a cut-off answer is a
        // failure of the connection, never a complete one.
        throw networkFailureOf(error.error(), error.description());
    } catch (const HttpAnswerTooLarge &) {
        // An answer above maximumAnswerBytes (1 << 20, or 1,048,576 bytes) counts as an unusable
        // answer, not as a connection failure.
        throw MemberAuthError::invalidResponse();
    }

    MemberAuthResponse response;
    response.statusCode = answer.statusCode;
    response.url = request.url;
    for (const auto &[name, value] : answer.headers)
        response.headers.append({name, value});
    response.body = std::move(answer.body);
    co_return response;
}

MemberAuthTransport transportOver(std::shared_ptr<QNetworkCookieJar> cookies, std::optional<QSslConfiguration> tls)
{
    // Captured by value and copied again for each call, because one handler can serve many
    // requests and each coroutine needs its own share of the jar.
    return MemberAuthTransport([cookies, tls](MemberAuthRequest request, CancellationToken token) {
        return sendOverNetwork(cookies, tls, std::move(request), std::move(token));
    });
}

} // namespace

MemberAuthTransport MemberAuthTransport::shared()
{
    // Cookies stay in memory for the whole run; there is no cache.
    static const auto cookies = std::make_shared<QNetworkCookieJar>();
    return transportOver(cookies, std::nullopt);
}

MemberAuthTransport MemberAuthTransport::network(const QSslConfiguration &tls)
{
    return transportOver(std::make_shared<QNetworkCookieJar>(), tls);
}

MemberAuthError MemberAuthTransport::httpFailureOf(const MemberAuthResponse &response)
{
    std::optional<QString> message;
    std::optional<MemberAuthErrorBody> errorBody;
    try {
        errorBody = json::decode<MemberAuthErrorBody>(response.body);
    } catch (const json::DecodeError &) {
    }
    // A present "error" member wins even when it is blank; the raw body is then not tried. JSON
    // without that member falls through to the text branch, so the message is the JSON text
    // itself.
    if (errorBody && errorBody->error) {
        message = *errorBody->error;
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the result becomes a QString, so hasError() has to be asked
        // after this line. Being stateless, the decoder also counts a sequence cut off at the end
        // as an error.
        const QString text = decoder.decode(response.body);
        if (!decoder.hasError())
            message = text.trimmed();
    }
    // A blank message would leave the user without a word: the status text
    // stands in for it.
    if (message && message->trimmed().isEmpty())
        message.reset();
    return MemberAuthError::httpFailure(response.statusCode, message);
}

QString trimmedSlashes(QString text)
{
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

std::optional<QUrl> memberAuthEndpointURL(const QUrl &base, const QString &path)
{
    if (!base.isValid())
        return std::nullopt;
    QStringList parts;
    // Taken fully encoded so that an escape such as "%2F" in the base stays an escape and does not
    // turn into a path separator.
    const QString basePath = trimmedSlashes(base.path(QUrl::FullyEncoded));
    const QString extra = trimmedSlashes(path);
    if (!basePath.isEmpty())
        parts.append(basePath);
    if (!extra.isEmpty())
        parts.append(extra);
    QUrl url = base;
    url.setPath(QLatin1Char('/') + parts.join(QLatin1Char('/')), QUrl::TolerantMode);
    url.setQuery(QString());    // a null text removes the query,
    url.setFragment(QString()); // and the fragment
    if (!url.isValid())
        return std::nullopt;
    return url;
}

PlatformError networkFailureOf(QNetworkReply::NetworkError error, const QString &errorString)
{
    // QNetworkReply::abort() ends in OperationCanceledError, so an aborted transfer is reported as
    // a time-out too.
    switch (error) {    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return PlatformError(PlatformError::urlDomain, PlatformError::urlTimedOut,
                             QStringLiteral("The request timed out."));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return PlatformError(PlatformError::urlDomain, PlatformError::urlCannotConnect,
                             QStringLiteral("Could not connect to the server."));
    case QNetworkReply::RemoteHostClosedError:
        return PlatformError(PlatformError::urlDomain, PlatformError::urlConnectionLost,
                             QStringLiteral("The network connection was lost."));
    case QNetworkReply::SslHandshakeFailedError:
        return PlatformError(PlatformError::urlDomain, PlatformError::urlSecureConnectionFailed,
                             QStringLiteral("A secure connection to the server could not be made."));
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return PlatformError(PlatformError::urlDomain, PlatformError::urlNotConnected,
                             QStringLiteral("The Internet connection appears to be offline."));
    // Errors without a sentence of their own share the code -1 (urlUnknown) and carry Qt's text.
    default:
        return PlatformError(PlatformError::urlDomain, -1,
                             QStringLiteral("The request failed: %1").arg(errorString));
    }
}

} // namespace kippet::memberauth

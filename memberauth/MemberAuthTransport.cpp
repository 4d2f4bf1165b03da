#include "memberauth/MemberAuthTransport.h"

#include "platform/async/NetworkReply.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

namespace kippet::memberauth {

void MemberAuthRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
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

// `owner` keeps a manager of its own alive while its request runs; the
// application's manager belongs to the application object.
QCoro::Task<MemberAuthResponse> sendOverNetwork(QPointer<QNetworkAccessManager> manager,
                                                [[maybe_unused]] std::shared_ptr<QNetworkAccessManager> owner,
                                                std::optional<QSslConfiguration> tls, MemberAuthRequest request,
                                                CancellationToken token)
{
    token.throwIfCancelled();
    if (!manager)
        throw PlatformError(PlatformError::urlDomain, PlatformError::urlCancelled,
                            QStringLiteral("The request was cancelled."));
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setTransferTimeout(transferTimeoutMilliseconds(request.timeoutSeconds));
    for (const auto &h : request.headers)
        networkRequest.setRawHeader(h.first, h.second);
    if (tls)
        networkRequest.setSslConfiguration(*tls);

    QNetworkReply *raw = request.body ? manager->sendCustomRequest(networkRequest, request.method, *request.body)
                                      : manager->sendCustomRequest(networkRequest, request.method);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
    if (!co_await awaitReplyWithin(raw, maximumAnswerBytes, token))
        throw MemberAuthError::invalidResponse();

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw networkFailureOf(*raw);
    if (raw->url() != request.url)
        throw MemberAuthError::invalidResponse();

    MemberAuthResponse response;
    response.statusCode = status.toInt();
    response.url = raw->url();
    response.headers = raw->rawHeaderPairs();
    response.body = raw->readAll();
    co_return response;
}

MemberAuthTransport transportOver(QPointer<QNetworkAccessManager> manager,
                                  std::shared_ptr<QNetworkAccessManager> owner, std::optional<QSslConfiguration> tls)
{
    return MemberAuthTransport([manager, owner, tls](MemberAuthRequest request, CancellationToken token) {
        return sendOverNetwork(manager, owner, tls, std::move(request), std::move(token));
    });
}

} // namespace

MemberAuthTransport MemberAuthTransport::shared()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        // Cookies stay in the manager's memory jar; it has no cache. It goes
        // when the application quits (a manager destroyed inside the
        // application object's destructor complains).
        manager = new QNetworkAccessManager();
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { delete manager.data(); });
    }
    return transportOver(manager, nullptr, std::nullopt);
}

MemberAuthTransport MemberAuthTransport::network(const QSslConfiguration &tls)
{
    // The manager lives as long as the transport and its running requests.
    auto manager = std::make_shared<QNetworkAccessManager>();
    return transportOver(manager.get(), manager, tls);
}

MemberAuthError MemberAuthTransport::httpFailureOf(const MemberAuthResponse &response)
{
    std::optional<QString> message;
    std::optional<MemberAuthErrorBody> errorBody;
    try {
        errorBody = json::decode<MemberAuthErrorBody>(response.body);
    } catch (const json::DecodeError &) {
    }
    if (errorBody && errorBody->error) {
        message = *errorBody->error;
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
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

PlatformError networkFailureOf(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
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
    default:
        return PlatformError(PlatformError::urlDomain, -1,
                             QStringLiteral("The request failed: %1").arg(reply.errorString()));
    }
}

} // namespace kippet::memberauth

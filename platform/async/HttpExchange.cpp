#include "platform/async/HttpExchange.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace kippet {

HttpExchangeError::HttpExchangeError(QNetworkReply::NetworkError error, QString description)
    : m_error(error), m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

namespace {

// The status line and header section together stay below this size.
constexpr qsizetype maximumHeaderBytes = 64 * 1024;

bool hasLineBreakOrNul(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QNetworkReply::NetworkError replyErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError: return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError: return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError: return QNetworkReply::UnknownProxyError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// One exchange on its own socket. finish() records the outcome, closes the
// socket and reports done() from the event loop, never from inside one of
// the socket's own signals.
class Exchange : public QObject {
    Q_OBJECT
public:
    explicit Exchange(HttpExchangeRequest request) : m_request(std::move(request)) {}

    void start();
    void cancel() { finish(Outcome::Cancelled); }

    bool isFinished() const { return m_outcome != Outcome::Running; }
    bool wasCancelled() const { return m_outcome == Outcome::Cancelled; }
    bool wasTooLarge() const { return m_outcome == Outcome::TooLarge; }
    const std::optional<HttpExchangeError> &failure() const { return m_failure; }
    HttpExchangeAnswer takeAnswer() { return std::move(m_answer); }

Q_SIGNALS:
    void done();

private:
    enum class Outcome { Running, Answered, Failed, TooLarge, Cancelled };
    enum class Stage { StatusLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, BodyToClose };

    QByteArray requestBytes() const;
    void progress() { m_idle.start(); }
    void read();
    bool parse();        // false once the exchange has finished
    bool beginBody();
    bool appendBody(QByteArrayView data);
    void connectionEnded(QNetworkReply::NetworkError error, const QString &description);
    void fail(QNetworkReply::NetworkError error, const QString &description);
    void badAnswer() { fail(QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not valid HTTP.")); }
    void finish(Outcome outcome);

    HttpExchangeRequest m_request;
    QSslSocket *m_socket = nullptr;
    QTimer m_idle;
    Outcome m_outcome = Outcome::Running;
    std::optional<HttpExchangeError> m_failure;
    HttpExchangeAnswer m_answer;

    Stage m_stage = Stage::StatusLine;
    QByteArray m_buffer;
    qsizetype m_headerBytes = 0;
    qint64 m_remaining = 0; // of a fixed body or the current chunk
};

void Exchange::start()
{
    const QUrl &url = m_request.url;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if ((!secure && scheme != QLatin1String("http")) || url.host().isEmpty() || !url.isValid()) {
        fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("The address is not an HTTP address."));
        return;
    }
    if (hasLineBreakOrNul(m_request.method) || m_request.method.contains(' ')) {
        fail(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("The request method is not valid."));
        return;
    }
    for (const auto &[name, value] : m_request.headers) {
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.contains(':')) {
            fail(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("A request header is not valid."));
            return;
        }
    }

    m_socket = new QSslSocket(this);
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_request.transferTimeout);
    connect(&m_idle, &QTimer::timeout, this,
            [this] { fail(QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")); });
    connect(m_socket, &QSslSocket::connected, this, &Exchange::progress);
    connect(m_socket, &QSslSocket::bytesWritten, this, &Exchange::progress);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &Exchange::progress);
    connect(m_socket, &QSslSocket::readyRead, this, &Exchange::read);
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        connectionEnded(replyErrorOf(error), m_socket->errorString());
    });
    connect(m_socket, &QSslSocket::disconnected, this, [this] {
        connectionEnded(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
    });

    const quint16 port = quint16(url.port(secure ? 443 : 80));
    const QByteArray request = requestBytes();
    progress();
    if (secure) {
        m_socket->setSslConfiguration(m_request.tls ? *m_request.tls : QSslConfiguration::defaultConfiguration());
        connect(m_socket, &QSslSocket::encrypted, this, [this, request] {
            progress();
            m_socket->write(request);
        });
        m_socket->connectToHostEncrypted(url.host(), port);
    } else {
        connect(m_socket, &QSslSocket::connected, this, [this, request] { m_socket->write(request); });
        m_socket->connectToHost(url.host(), port);
    }
}

QByteArray Exchange::requestBytes() const
{
    const QUrl &url = m_request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = QUrl::toAce(url.host());
    if (host.isEmpty())
        host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    QByteArray out = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : m_request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding")
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (m_request.cookies) {
        QByteArray cookies;
        for (const QNetworkCookie &cookie : m_request.cookies->cookiesForUrl(url)) {
            if (!cookies.isEmpty())
                cookies += "; ";
            cookies += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!cookies.isEmpty() && !hasLineBreakOrNul(cookies))
            out += "Cookie: " + cookies + "\r\n";
    }
    if (m_request.body)
        out += "Content-Length: " + QByteArray::number(m_request.body->size()) + "\r\n";
    out += "\r\n";
    if (m_request.body)
        out += *m_request.body;
    return out;
}

void Exchange::read()
{
    if (isFinished())
        return;
    progress();
    m_buffer += m_socket->readAll();
    parse();
}

bool Exchange::parse()
{
    for (;;) {
        switch (m_stage) {
        case Stage::StatusLine:
        case Stage::Headers:
        case Stage::ChunkSize:
        case Stage::ChunkDataEnd:
        case Stage::Trailers: {
            const qsizetype end = m_buffer.indexOf('\n');
            const bool inHead = m_stage == Stage::StatusLine || m_stage == Stage::Headers;
            if (end < 0) {
                if (m_buffer.size() > (inHead ? maximumHeaderBytes - m_headerBytes : 4096)) {
                    badAnswer();
                    return false;
                }
                return true;
            }
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (inHead || m_stage == Stage::Trailers) {
                m_headerBytes += end + 1;
                if (m_headerBytes > maximumHeaderBytes) {
                    badAnswer();
                    return false;
                }
            }
            if (m_stage == Stage::StatusLine) {
                // "HTTP/1.x NNN reason"
                if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' '
                    || !isDigits(QByteArrayView(line).sliced(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
                    badAnswer();
                    return false;
                }
                m_answer.statusCode = line.mid(9, 3).toInt();
                m_answer.headers.clear();
                m_stage = Stage::Headers;
            } else if (m_stage == Stage::Headers) {
                if (!line.isEmpty()) {
                    const qsizetype colon = line.indexOf(':');
                    if (colon <= 0 || line[0] == ' ' || line[0] == '\t' || line.left(colon).contains(' ')) {
                        badAnswer();
                        return false;
                    }
                    m_answer.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
                    continue;
                }
                // An interim answer (100 Continue and the like) is followed
                // by the real one.
                if (m_answer.statusCode >= 100 && m_answer.statusCode <= 199 && m_answer.statusCode != 101) {
                    m_stage = Stage::StatusLine;
                    continue;
                }
                if (!beginBody())
                    return false;
            } else if (m_stage == Stage::ChunkSize) {
                const qsizetype semicolon = line.indexOf(';');
                const QByteArray size = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
                bool ok = false;
                const qint64 length = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
                if (!ok || length < 0 || size.startsWith('+') || size.startsWith('-')) {
                    badAnswer();
                    return false;
                }
                m_remaining = length;
                m_stage = length == 0 ? Stage::Trailers : Stage::ChunkData;
            } else if (m_stage == Stage::ChunkDataEnd) {
                if (!line.isEmpty()) {
                    badAnswer();
                    return false;
                }
                m_stage = Stage::ChunkSize;
            } else if (line.isEmpty()) { // the end of the trailers
                finish(Outcome::Answered);
                return false;
            }
            continue;
        }
        case Stage::FixedBody:
        case Stage::ChunkData: {
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
            if (take > 0) {
                if (!appendBody(QByteArrayView(m_buffer).first(take)))
                    return false;
                m_buffer.remove(0, take);
                m_remaining -= take;
            }
            if (m_remaining > 0)
                return true;
            if (m_stage == Stage::FixedBody) {
                finish(Outcome::Answered);
                return false;
            }
            m_stage = Stage::ChunkDataEnd;
            continue;
        }
        case Stage::BodyToClose: {
            const QByteArray data = std::exchange(m_buffer, {});
            return appendBody(data);
        }
        }
    }
}

bool Exchange::beginBody()
{
    const int status = m_answer.statusCode;
    if (m_request.method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status <= 199)) {
        finish(Outcome::Answered);
        return false;
    }
    std::optional<QByteArray> transferEncoding;
    std::optional<qint64> contentLength;
    for (const auto &[name, value] : m_answer.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            transferEncoding = transferEncoding ? *transferEncoding + ", " + value : value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const QByteArray digits = value.trimmed();
            const qint64 length = isDigits(digits) && digits.size() <= 15 ? digits.toLongLong() : -1;
            if (length < 0 || (contentLength && *contentLength != length)) {
                badAnswer();
                return false;
            }
            contentLength = length;
        }
    }
    if (transferEncoding) {
        // Only a chunked answer has an end of its own; any other coding runs
        // to the end of the connection.
        const QList<QByteArray> codings = transferEncoding->split(',');
        m_stage = codings.last().trimmed().toLower() == "chunked" ? Stage::ChunkSize : Stage::BodyToClose;
        return true;
    }
    if (contentLength) {
        if (*contentLength > m_request.maximumBodyBytes) {
            finish(Outcome::TooLarge);
            return false;
        }
        m_remaining = *contentLength;
        m_stage = Stage::FixedBody;
        return true;
    }
    m_stage = Stage::BodyToClose;
    return true;
}

bool Exchange::appendBody(QByteArrayView data)
{
    if (m_answer.body.size() + data.size() > m_request.maximumBodyBytes) {
        finish(Outcome::TooLarge);
        return false;
    }
    m_answer.body += data;
    return true;
}

void Exchange::connectionEnded(QNetworkReply::NetworkError error, const QString &description)
{
    if (isFinished())
        return;
    // Whatever arrived before the close is read first: it may complete the
    // answer.
    if (m_socket->bytesAvailable() > 0) {
        m_buffer += m_socket->readAll();
        if (!parse())
            return;
    }
    if (m_stage == Stage::BodyToClose && error == QNetworkReply::RemoteHostClosedError) {
        finish(Outcome::Answered);
        return;
    }
    fail(error, description);
}

void Exchange::fail(QNetworkReply::NetworkError error, const QString &description)
{
    if (isFinished())
        return;
    m_failure.emplace(error, description);
    finish(Outcome::Failed);
}

void Exchange::finish(Outcome outcome)
{
    if (isFinished())
        return;
    m_outcome = outcome;
    m_idle.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (outcome == Outcome::Answered && m_request.cookies) {
        for (const auto &[name, value] : m_answer.headers) {
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                m_request.cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(value), m_request.url);
        }
    }
    QMetaObject::invokeMethod(this, &Exchange::done, Qt::QueuedConnection);
}

} // namespace

QCoro::Task<HttpExchangeAnswer> exchangeOnce(HttpExchangeRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    Exchange exchange(std::move(request));
    token.onCancel(&exchange, [&exchange] { exchange.cancel(); });
    exchange.start();
    co_await qCoro(&exchange, &Exchange::done);
    if (exchange.wasCancelled())
        throw CancelledError();
    if (exchange.wasTooLarge())
        throw HttpAnswerTooLarge();
    if (exchange.failure())
        throw *exchange.failure();
    co_return exchange.takeAnswer();
}

} // namespace kippet

#include "HttpExchange.moc"

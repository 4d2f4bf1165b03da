/*
 * Speaks HTTP/1.1 as a client directly on QSslSocket and offers each request as a coroutine. An
 * Exchange checks the request, writes it and feeds arriving bytes through a staged parser until an
 * outcome is recorded; done() then resumes the coroutine, which returns the answer or throws.
 * exchangeOnce closes its connection afterwards, while HttpSession keeps fit ones in an idle list,
 * matched by scheme, host, port and TLS settings, for later requests marked as repeatable.
 * Certificates added for one origin sit in a shared table, read when a new TLS connection has no
 * settings of its own.
 */
#include "platform/async/HttpExchange.h"

#include <QHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <sys/socket.h>

#include <cerrno>

namespace kippet {

// m_what is built from the member m_description, not from the parameter, which has been moved from
// by then; the class must therefore declare m_description ahead of m_what.
HttpExchangeError::HttpExchangeError(QNetworkReply::NetworkError error, QString description)
    : m_error(error), m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

namespace {

// The status line and header section together stay below this size.
constexpr qsizetype maximumHeaderBytes = 64 * 1024;

// A line break inside a method, header or cookie would end its line early and turn the rest into
// further request lines, so such text is kept out of the request.
bool hasLineBreakOrNul(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// Stricter than Qt's own number parsing, which also takes a sign or surrounding spaces: "+5" and
// the empty text are both refused here.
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

// Puts socket errors into the vocabulary of QNetworkReply, so callers handle one set of codes. The
// three TLS errors become one, and a code without a case of its own becomes UnknownNetworkError.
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

// Taken from the steady clock, so setting the system time neither expires idle connections nor
// prolongs them. The values only mean something when compared with each other.
qint64 monotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keyed by lower-case host and port; readers and writers must build the key in the same way or the
// lookup misses. The table has no lock, so it is for use from one thread.
QHash<QPair<QString, int>, QList<QSslCertificate>> &originAnchors()
{
    static QHash<QPair<QString, int>, QList<QSslCertificate>> anchors;
    return anchors;
}

// The application's default, with the anchors of this origin alone.
QSslConfiguration defaultConfigurationFor(const QString &host, int port)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const auto it = originAnchors().constFind({host.toLower(), port});
    if (it != originAnchors().cend())
        tls.addCaCertificates(*it);
    return tls;
}

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// Whether the header's value lists the token (comma-separated, any case).
bool listsToken(QByteArrayView value, QByteArrayView token)
{
    for (const QByteArray &item : value.toByteArray().split(',')) {
        if (QByteArrayView(item.trimmed()).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// One exchange on its own socket, or on a connection kept from an earlier
// one. finish() records the outcome, closes the socket (or, with keepAlive,
// keeps a connection that may carry another request) and reports done()
// from the event loop, never from inside one of the socket's own signals.
class Exchange : public QObject {
    Q_OBJECT
public:
    explicit Exchange(HttpExchangeRequest request, bool keepAlive = false, QSslSocket *kept = nullptr)
        : m_request(std::move(request)), m_keepAlive(keepAlive), m_kept(kept)
    {
        // As a child, the kept connection is deleted together with this exchange unless
        // takeReusableSocket() releases it first.
        if (m_kept)
            m_kept->setParent(this);
    }

    void start();
    void cancel() { finish(Outcome::Cancelled); }

    bool isFinished() const { return m_outcome != Outcome::Running; }
    bool wasCancelled() const { return m_outcome == Outcome::Cancelled; }
    bool wasTooLarge() const { return m_outcome == Outcome::TooLarge; }
    const std::optional<HttpExchangeError> &failure() const { return m_failure; }
    // The answer, or the failure thrown as the exchange's error.
    HttpExchangeAnswer result()
    {
        if (wasCancelled())
            throw CancelledError();
        if (wasTooLarge())
            throw HttpAnswerTooLarge();
        if (m_failure)
            throw *m_failure;
        // Moves the answer out, so a second call would not return it again.
        return std::move(m_answer);
    }
    // The connection, when the answer left it fit for another request; the
    // caller owns it from then on.
    QSslSocket *takeReusableSocket();
    // How long the service lets the connection stay idle ("Keep-Alive:
    // timeout"), at most HttpSession::idleLimit; zero: not at all.
    std::chrono::milliseconds keepFor() const;

Q_SIGNALS:
    void done();

private:
    // Running is the one unfinished state. finish() leaves it once, and whatever tries to end the
    // exchange later is ignored.
    enum class Outcome { Running, Answered, Failed, TooLarge, Cancelled };
    // A chunked body cycles through ChunkSize, ChunkData and ChunkDataEnd until a chunk of size
    // zero leads to Trailers. FixedBody ends by its count, and BodyToClose by the end of the
    // connection.
    enum class Stage { StatusLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, BodyToClose };

    QByteArray requestBytes() const;
    // Restarts the countdown, so transferTimeout limits the time without any movement on the
    // connection and not the length of the whole exchange.
    void progress() { m_idle.start(); }
    void read();
    bool parse();        // false once the exchange has finished
    bool beginBody();
    bool appendBody(QByteArrayView data);
    void connectionEnded(QNetworkReply::NetworkError error, const QString &description);
    void fail(QNetworkReply::NetworkError error, const QString &description);
    void badAnswer() { fail(QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not valid HTTP.")); }
    void finish(Outcome outcome);
    bool mayKeepConnection() const;

    HttpExchangeRequest m_request;
    bool m_keepAlive = false;
    QSslSocket *m_kept = nullptr;
    QSslSocket *m_socket = nullptr;
    // Decided in finish(), while the socket's state can still be examined, and cleared when the
    // socket is handed over.
    bool m_reusable = false;
    bool m_framed = false;   // the answer ended by its own length, not by a close
    bool m_http11 = false;
    QTimer m_idle;
    Outcome m_outcome = Outcome::Running;
    std::optional<HttpExchangeError> m_failure;
    HttpExchangeAnswer m_answer;

    Stage m_stage = Stage::StatusLine;
    // Bytes received but not yet parsed. What is still here after a complete answer belongs to no
    // request and rules out reuse.
    QByteArray m_buffer;
    // Runs on through the status line, headers, interim answers and trailers without being reset,
    // so one limit covers them together.
    qsizetype m_headerBytes = 0;
    qint64 m_remaining = 0; // of a fixed body or the current chunk
};

// The checks run before there is a socket, which is why finish() copes with a null m_socket. A
// failure found here is still reported through the queued done(), so the caller may start first
// and wait afterwards.
void Exchange::start()
{
    const QUrl &url = m_request.url;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if ((!secure && scheme != QLatin1String("http")) || url.host().isEmpty() || !url.isValid()) {
        fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("The address is not an HTTP address."));
        return;
    }
    // A space would split the method in two on the request line, just as a colon within a header
    // name would move the border between name and value.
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

    m_socket = m_kept ? m_kept : new QSslSocket(this);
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
    // A kept socket is already connected and, for https, past its handshake. Neither signal will
    // come again, so the request is written at once.
    if (m_kept) {
        m_socket->write(request);
    } else if (secure) {
        m_socket->setSslConfiguration(m_request.tls ? *m_request.tls : defaultConfigurationFor(url.host(), port));
        // connected comes before the TLS handshake is over, so the request waits for encrypted
        // instead.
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
    // A colon here means an IPv6 literal, which needs brackets to set it apart from the port: ::1
    // with port 8080 becomes [::1]:8080.
    if (host.contains(':'))
        host = '[' + host + ']';
    // The port is named only when the address spells it out; port() returns -1 otherwise.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    QByteArray out = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // An HTTP/1.1 connection stays open by default, so an exchange that will not keep it has to
    // say so.
    if (!m_keepAlive)
        out += "Connection: close\r\n";
    for (const auto &[name, value] : m_request.headers) {
        const QByteArray lower = name.toLower();
        // These describe the connection and the framing, which this function decides itself. A
        // caller's copy could contradict the Host line above or the Content-Length below and leave
        // the service unsure where the request ends.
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
        // The jar's cookies did not pass through the header checks in start(), so they are checked
        // here; on a mismatch the whole Cookie line is left out.
        if (!cookies.isEmpty() && !hasLineBreakOrNul(cookies))
            out += "Cookie: " + cookies + "\r\n";
    }
    // A body that is present but empty still sends a length of 0, while a missing body sends no
    // length at all.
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
    // The buffer must be empty for this: bytes that arrived along with the head wait there and
    // come before those still in the socket. The size limit needs no check, because beginBody()
    // has already compared the announced length with it.
    if (m_stage == Stage::FixedBody && m_buffer.isEmpty()) {
        // A body of known length goes straight from the socket into the
        // answer, never past its end: no copy through the line buffer.
        const qint64 take = qMin<qint64>(m_remaining, m_socket->bytesAvailable());
        if (take > 0) {
            const qsizetype at = m_answer.body.size();
            m_answer.body.resize(at + take);
            const qint64 got = qMax<qint64>(m_socket->read(m_answer.body.data() + at, take), 0);
            // read() may deliver less than asked for, or fail and count as 0. The body is cut back
            // to what really came, so no filler bytes remain in it.
            m_answer.body.truncate(at + got);
            m_remaining -= got;
        }
    }
    // Whatever else arrived (a head, chunks, or bytes past the body, which
    // keep the connection from being reused) is parsed from the buffer.
    // Only what is there is taken: readAll() would set aside a fresh block
    // for every arrival, even an empty one.
    if (const qint64 available = m_socket->bytesAvailable(); available > 0)
        m_buffer += m_socket->read(available);
    // Needed even when the buffer is empty: if the direct read took the last byte, m_remaining is
    // 0 and the FixedBody stage completes the exchange here.
    parse();
}

// Works through the buffer stage by stage until it needs more bytes (true) or the exchange is over
// (false). Its state lives in members, so a line or chunk may be split across arrivals at any
// point.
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
                // Limits a line that never ends. The head may use what is left of its 64 KiB, so
                // after 60000 bytes another 5536 may wait here; chunk and trailer lines get 4096.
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
            // Chunk size lines are left out of the total, since a long body can have any number of
            // them.
            if (inHead || m_stage == Stage::Trailers) {
                m_headerBytes += end + 1;
                if (m_headerBytes > maximumHeaderBytes) {
                    badAnswer();
                    return false;
                }
            }
            // Twelve characters are the minimum, as in "HTTP/1.1 200", with the code at index 9 to
            // 11. The reason may be missing, but a longer line needs a space at index 12, so
            // "HTTP/1.1 2000" is refused.
            if (m_stage == Stage::StatusLine) {
                // "HTTP/1.x NNN reason"
                if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' '
                    || !isDigits(QByteArrayView(line).sliced(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
                    badAnswer();
                    return false;
                }
                m_answer.statusCode = line.mid(9, 3).toInt();
                m_http11 = line.startsWith("HTTP/1.1 ");
                m_answer.headers.clear();
                m_stage = Stage::Headers;
            } else if (m_stage == Stage::Headers) {
                if (!line.isEmpty()) {
                    const qsizetype colon = line.indexOf(':');
                    // colon <= 0 covers both a line without a colon (-1) and an empty name (0). A
                    // line that starts with a space or tab would continue the previous header, a
                    // form that is not accepted.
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
                    // The next status line clears the interim headers, but m_headerBytes keeps
                    // counting, so an endless row of interim answers runs into the limit. 101 is
                    // not skipped: no second answer follows it, and beginBody() ends the exchange
                    // there.
                    m_stage = Stage::StatusLine;
                    continue;
                }
                if (!beginBody())
                    return false;
            } else if (m_stage == Stage::ChunkSize) {
                const qsizetype semicolon = line.indexOf(';');
                const QByteArray size = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
                bool ok = false;
                // Fifteen hexadecimal digits are 60 bits and always fit a qint64; a longer size
                // leaves ok false and is refused. An extension after a semicolon has been cut off,
                // so "1a;x=y" gives 26.
                const qint64 length = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
                if (!ok || length < 0 || size.startsWith('+') || size.startsWith('-')) {
                    badAnswer();
                    return false;
                }
                m_remaining = length;
                m_stage = length == 0 ? Stage::Trailers : Stage::ChunkData;
            } else if (m_stage == Stage::ChunkDataEnd) {
                // The line break after a chunk's data must follow at once. Anything before it
                // means that the announced size and the data disagree.
                if (!line.isEmpty()) {
                    badAnswer();
                    return false;
                }
                m_stage = Stage::ChunkSize;
            } else if (line.isEmpty()) { // the end of the trailers
                // Trailer lines before this empty one were counted and dropped. m_framed has to be
                // set before finish(), which reads it to decide about reuse.
                m_framed = true;
                finish(Outcome::Answered);
                return false;
            }
            continue;
        }
        case Stage::FixedBody:
        case Stage::ChunkData: {
            // Takes no more than the body or chunk still lacks, as the rest belongs to the next
            // stage. With 5 remaining and "hello\r\n0\r\n" in the buffer, 5 bytes are taken and 5
            // stay for the line stages.
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
            if (take > 0) {
                if (!appendBody(QByteArrayView(m_buffer).first(take)))
                    return false;
                m_buffer.remove(0, take);
                m_remaining -= take;
            }
            // A Content-Length of 0 never waits here; it falls through and finishes without
            // another arrival.
            if (m_remaining > 0)
                return true;
            if (m_stage == Stage::FixedBody) {
                m_framed = true;
                finish(Outcome::Answered);
                return false;
            }
            m_stage = Stage::ChunkDataEnd;
            continue;
        }
        case Stage::BodyToClose: {
            // Such a body has no end of its own, so this stage only collects; connectionEnded()
            // completes the answer.
            const QByteArray data = std::exchange(m_buffer, {});
            return appendBody(data);
        }
        }
    }
}

// Chooses how the end of the body is found, from the method, the status and the headers; false
// means that the exchange is already over.
bool Exchange::beginBody()
{
    const int status = m_answer.statusCode;
    // These answers have no body even if their headers announce a length, as those to HEAD may do.
    // Waiting for one would last until the timeout.
    if (m_request.method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status <= 199)) {
        // Of the 1xx codes only 101 gets here. After it the connection speaks another protocol, so
        // it must not count as framed and be reused.
        m_framed = status >= 200;
        finish(Outcome::Answered);
        return false;
    }
    std::optional<QByteArray> transferEncoding;
    std::optional<qint64> contentLength;
    for (const auto &[name, value] : m_answer.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Repeated fields form one list in order of arrival, since the last coding in it
            // decides the framing.
            transferEncoding = transferEncoding ? *transferEncoding + ", " + value : value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const QByteArray digits = value.trimmed();
            const qint64 length = isDigits(digits) && digits.size() <= 15 ? digits.toLongLong() : -1;
            // The same length given twice is accepted, but two different ones leave the end of the
            // body open to doubt. The 15-digit limit above keeps the conversion from overflowing.
            if (length < 0 || (contentLength && *contentLength != length)) {
                badAnswer();
                return false;
            }
            contentLength = length;
        }
    }
    // Transfer-Encoding goes ahead of Content-Length: when both are present, the length plays no
    // part in the framing.
    if (transferEncoding) {
        // Only a chunked answer has an end of its own; any other coding runs
        // to the end of the connection.
        const QList<QByteArray> codings = transferEncoding->split(',');
        m_stage = codings.last().trimmed().toLower() == "chunked" ? Stage::ChunkSize : Stage::BodyToClose;
        return true;
    }
    if (contentLength) {
        // An announced length over the limit ends the exchange before the body is collected; a
        // length equal to the limit is allowed.
        if (*contentLength > m_request.maximumBodyBytes) {
            finish(Outcome::TooLarge);
            return false;
        }
        m_remaining = *contentLength;
        // Room for the body at once (what a server merely claims reserves
        // at most 16 MiB; more grows as it arrives).
        m_answer.body.reserve(m_answer.body.size() + qMin<qint64>(*contentLength, qint64(16) << 20));
        m_stage = Stage::FixedBody;
        return true;
    }
    m_stage = Stage::BodyToClose;
    return true;
}

// Guards the bodies whose total is not known in advance, chunked or ended by a close. The check
// comes before the append, so the body never grows past the limit.
bool Exchange::appendBody(QByteArrayView data)
{
    if (m_answer.body.size() + data.size() > m_request.maximumBodyBytes) {
        finish(Outcome::TooLarge);
        return false;
    }
    m_answer.body += data;
    return true;
}

// A close can arrive both as errorOccurred and as disconnected; whichever comes first settles the
// outcome, and the other finds the exchange finished.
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
    // A plain close is the proper end only for a body without a length. In any other stage the
    // answer is cut short, so it fails instead of passing for a complete one.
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

// The one way out for success, failure, excess size and cancellation alike. The first outcome
// wins, so a cancel after the answer is complete changes nothing.
void Exchange::finish(Outcome outcome)
{
    if (isFinished())
        return;
    m_outcome = outcome;
    m_idle.stop();
    if (m_socket) {
        // Disconnected first, because abort() can emit disconnected, which would lead back into
        // connectionEnded().
        m_socket->disconnect(this);
        m_reusable = outcome == Outcome::Answered && m_keepAlive && mayKeepConnection();
        if (!m_reusable)
            m_socket->abort();
    }
    // Cookies are stored for any complete answer, whatever its status code, but not for one that
    // failed or was cancelled.
    if (outcome == Outcome::Answered && m_request.cookies) {
        for (const auto &[name, value] : m_answer.headers) {
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                m_request.cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(value), m_request.url);
        }
    }
    // Queued also because finish() can run within start(), before the coroutine waits; an
    // immediate signal would be missed and the wait would not end.
    QMetaObject::invokeMethod(this, &Exchange::done, Qt::QueuedConnection);
}

bool Exchange::mayKeepConnection() const
{
    // Received bytes left over would be read as the start of the next answer. Unsent ones mean
    // that the service answered before it had the whole request, so the next request would follow
    // an unfinished one.
    if (!m_framed || !m_http11 || !m_buffer.isEmpty() || m_socket->state() != QAbstractSocket::ConnectedState
        || m_socket->bytesAvailable() > 0 || m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0)
        return false;
    for (const auto &[name, value] : m_answer.headers) {
        if (name.compare("Connection", Qt::CaseInsensitive) == 0 && listsToken(value, "close"))
            return false;
    }
    return keepFor().count() > 0;
}

std::chrono::milliseconds Exchange::keepFor() const
{
    std::chrono::milliseconds limit = HttpSession::idleLimit;
    for (const auto &[name, value] : m_answer.headers) {
        if (name.compare("Keep-Alive", Qt::CaseInsensitive) != 0)
            continue;
        // "timeout=5, max=100" gives 4000 ms and "timeout=1" gives 0, which means not kept. The
        // value can only shorten idleLimit, and one that is not a number is ignored.
        for (const QByteArray &parameter : value.split(',')) {
            const QByteArray item = parameter.trimmed();
            if (!item.toLower().startsWith("timeout="))
                continue;
            bool ok = false;
            const qint64 seconds = item.mid(8).trimmed().toLongLong(&ok);
            // A second short of the service's own limit, so that the service
            // does not close the connection just as a request goes out.
            if (ok)
                limit = std::min(limit, std::chrono::milliseconds(std::max<qint64>(0, seconds - 1) * 1000));
        }
    }
    return limit;
}

QSslSocket *Exchange::takeReusableSocket()
{
    if (!m_reusable || !m_socket)
        return nullptr;
    // Clearing both the member and the parent keeps the exchange from deleting the socket when it
    // ends. A second call returns null.
    QSslSocket *socket = std::exchange(m_socket, nullptr);
    m_reusable = false;
    socket->setParent(nullptr);
    return socket;
}

// Whether a connection that has been idle can still carry a request: open,
// nothing received, and no close from the service that the event loop has
// not seen yet.
bool isStillOpen(QSslSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0
        || socket->encryptedBytesAvailable() > 0)
        return false;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return false;
    char byte = 0;
    // Asks the system directly, without waiting and without consuming anything. 0 means that the
    // service has closed, 1 that unexpected bytes are waiting; only "would block" means open and
    // silent.
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void closeSocket(QSslSocket *socket)
{
    // All receivers go first, so that abort() does not call back into drop(). deleteLater() is
    // used because this can run inside one of the socket's own signals.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

} // namespace

// Replaces the origin's earlier list, and an empty list removes the entry. Connections already
// open keep the configuration they started with, and requests that bring their own TLS settings do
// not consult the table.
void trustOnlyForOrigin(const QString &host, int port, const QList<QSslCertificate> &certificates)
{
    if (certificates.isEmpty())
        originAnchors().remove({host.toLower(), port});
    else
        originAnchors().insert({host.toLower(), port}, certificates);
}

QCoro::Task<HttpExchangeAnswer> exchangeOnce(HttpExchangeRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    // Lives in the coroutine's frame, so it survives the wait below. It is also the context of the
    // cancel callback, which therefore ends together with it.
    Exchange exchange(std::move(request));
    token.onCancel(&exchange, [&exchange] { exchange.cancel(); });
    exchange.start();
    co_await qCoro(&exchange, &Exchange::done);
    co_return exchange.result();
}

HttpSession::HttpSession(QObject *parent) : QObject(parent), m_sweep(new QTimer(this))
{
    m_sweep->setSingleShot(true);
    connect(m_sweep, &QTimer::timeout, this, &HttpSession::closeExpired);
}

// The sockets are children of the session and are deleted with it. They are disconnected first
// because abort() would otherwise call drop(), which removes entries from the list this loop walks
// through.
HttpSession::~HttpSession()
{
    for (const Idle &idle : std::as_const(m_idle)) {
        idle.socket->disconnect(this);
        idle.socket->abort();
    }
}

QCoro::Task<HttpExchangeAnswer> HttpSession::exchange(HttpExchangeRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    // The service may close a kept connection just as the request goes out, leaving it unknown
    // whether the request was handled. Only a request marked safeToRepeat takes that chance;
    // others open a new connection.
    QSslSocket *kept = request.safeToRepeat ? takeIdle(request) : nullptr;
    if (!kept)
        ++m_opened;
    // The request is moved into the exchange below, so the parts that keep() needs to file the
    // connection are copied beforehand.
    HttpExchangeRequest origin;
    origin.url = request.url;
    origin.tls = request.tls;
    // The session may be deleted during the wait. The exchange does not depend on it and still
    // completes; its connection is then closed instead of kept.
    QPointer<HttpSession> self(this);
    Exchange exchange(std::move(request), true, kept);
    token.onCancel(&exchange, [&exchange] { exchange.cancel(); });
    exchange.start();
    co_await qCoro(&exchange, &Exchange::done);
    // Must come before result(), which throws for a failed exchange and moves out the headers that
    // keepFor() reads.
    if (QSslSocket *socket = exchange.takeReusableSocket()) {
        if (self)
            self->keep(socket, origin, exchange.keepFor());
        else
            closeSocket(socket);
    }
    co_return exchange.result();
}

QSslSocket *HttpSession::takeIdle(const HttpExchangeRequest &request)
{
    const QString scheme = request.url.scheme().toLower();
    const QString host = request.url.host();
    const int port = defaultPort(request.url);
    const qint64 now = monotonicMilliseconds();
    // The connection kept last is the likeliest to be still open.
    for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
        // The TLS settings must match too, so a connection set up under one configuration does not
        // serve a request that asks for another.
        if (m_idle[i].scheme != scheme || m_idle[i].host != host || m_idle[i].port != port || m_idle[i].tls != request.tls)
            continue;
        const Idle idle = m_idle.takeAt(i);
        QSslSocket *socket = idle.socket;
        // Ends the idle watch. Otherwise the answer to the next request would arrive as unexpected
        // data and make drop() look for the socket.
        socket->disconnect(this);
        if (now < idle.expiresAt && isStillOpen(socket)) {
            socket->setParent(nullptr);
            return socket;
        }
        // An expired or dead match is closed on the way, and the search goes on with older ones.
        closeSocket(socket);
    }
    return nullptr;
}

void HttpSession::keep(QSslSocket *socket, const HttpExchangeRequest &request, std::chrono::milliseconds limit)
{
    // The socket went unwatched between finish() and the resumed coroutine, so it may have closed
    // in the meantime.
    if (limit.count() <= 0 || socket->state() != QAbstractSocket::ConnectedState) {
        closeSocket(socket);
        return;
    }
    socket->setParent(this);
    // Anything from the service while no request is out (data, a close, an
    // error) ends the connection.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] { drop(socket); });
    m_idle.append(Idle{socket, request.url.scheme().toLower(), request.url.host(), defaultPort(request.url),
                       request.tls, monotonicMilliseconds() + limit.count()});
    // New entries go to the end, so the one kept longest is the first to be closed.
    while (m_idle.size() > maximumIdleConnections)
        closeSocket(m_idle.takeFirst().socket);
    // Also sets the timer anew, as this connection may expire before those already waiting.
    closeExpired();
}

// Looks the socket up instead of assuming that it is listed; one that has already been taken or
// closed is left alone.
void HttpSession::drop(QSslSocket *socket)
{
    for (qsizetype i = 0; i < m_idle.size(); ++i) {
        if (m_idle[i].socket == socket) {
            m_idle.removeAt(i);
            closeSocket(socket);
            return;
        }
    }
}

void HttpSession::closeExpired()
{
    const qint64 now = monotonicMilliseconds();
    qint64 next = -1;
    // Backwards, so that removing an entry does not shift those still to be visited.
    for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
        if (m_idle[i].expiresAt <= now) {
            closeSocket(m_idle.takeAt(i).socket);
            continue;
        }
        next = next < 0 ? m_idle[i].expiresAt : std::min(next, m_idle[i].expiresAt);
    }
    // Expired entries are gone by now, so next - now is positive: with 3000 and 8000 ms left, the
    // timer runs for 3000. If it fires slightly early, nothing has expired and it is simply set
    // again.
    if (next < 0)
        m_sweep->stop();
    else
        m_sweep->start(int(next - now));
}

} // namespace kippet

#include "HttpExchange.moc"


#include "moc_HttpExchange.cpp"

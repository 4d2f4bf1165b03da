/*
 * Answers HTTPS requests on the loopback address from a table of routes and keeps a log of what
 * arrived. The nested server turns each incoming request into a plain record and passes it to
 * dispatch(), which logs it, emits the signal and runs the first matching handler. The fields of
 * the returned response then decide whether the connection is closed, a partial answer is written
 * by hand, or the normal responder is used. The default constructor takes its certificate from one
 * made once per process. The routes and the log are plain lists without a lock.
 */
#include "tests/support/TestHttpsServer.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace kippet::testsupport {

namespace {

// The names are upper case to match what route() stores. A method outside the list becomes
// UNKNOWN, which a "*" route still accepts.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

TestCertificate makeCertificate()
{
    // Being static, the folder stays until the process exits and is then removed with the key in
    // it.
    static QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("test service: no temporary folder for its certificate");
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    if (const auto failure = writeLocalCertificate(keyPath, certPath, 2))
        qFatal("test service: openssl could not make a certificate: %s", qPrintable(*failure));
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        qFatal("test service: certificate files missing");
    // The algorithm given here must agree with the key type writeLocalCertificate() asks for; a
    // mismatch gives a null key and ends the process below.
    TestCertificate result{QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    if (result.certificate.isNull() || result.key.isNull())
        qFatal("test service: certificate or key unreadable");
    return result;
}

} // namespace

// Blocks until openssl ends, for at most 60 seconds. Test the optional itself, not its text: when
// the program cannot be started the result is set but the text is empty. The channels are merged
// because openssl reports errors on standard error.
std::optional<QString> writeLocalCertificate(const QString &keyPath, const QString &certPath, int days)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QString::number(days), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QString::fromLocal8Bit(openssl.readAll());
    return std::nullopt;
}

const TestCertificate &testCertificate()
{
    // Made on the first call; the returned reference stays valid until the process exits.
    static const TestCertificate certificate = makeCertificate();
    return certificate;
}

// ---- Request / Response ----------------------------------------------------

QByteArray TestHttpsServer::Request::header(const QByteArray &name) const
{
    // Stored names were lower-cased when the request was recorded, so only the wanted name needs
    // it here. An empty result means either no such header or an empty value; hasHeader() tells
    // them apart.
    const QByteArray wanted = name.toLower();
    for (const auto &h : headers) {
        if (h.first == wanted)
            return h.second;
    }
    return {};
}

bool TestHttpsServer::Request::hasHeader(const QByteArray &name) const
{
    const QByteArray wanted = name.toLower();
    for (const auto &h : headers) {
        if (h.first == wanted)
            return true;
    }
    return false;
}

QJsonObject TestHttpsServer::Request::jsonBody() const
{
    return QJsonDocument::fromJson(body).object();
}

TestHttpsServer::Response TestHttpsServer::Response::json(const QJsonValue &value, int status)
{
    Response r;
    r.status = status;
    // A JSON document holds only an object or an array, so any other value is wrapped in an array
    // and the brackets are cut off: true becomes [true], then true again.
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::text(const QByteArray &body, int status)
{
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::empty(int status)
{
    Response r;
    r.status = status;
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::redirect(const QByteArray &location, int status)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Location"), location));
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::dropped()
{
    Response r;
    // This status is never sent, because the server checks drop before it writes anything.
    r.status = 0;
    r.drop = true;
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::withHeader(const QByteArray &name, const QByteArray &value) const
{
    // Works on a copy, so calls can be chained and a shared response stays unchanged. A name given
    // twice is sent twice.
    Response r = *this;
    r.headers.append({name, value});
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::delayed(int milliseconds) const
{
    Response r = *this;
    r.delayMs = milliseconds;
    return r;
}

TestHttpsServer::Response TestHttpsServer::Response::cutOff(int bodyBytes, bool closeAfter) const
{
    Response r = *this;
    // Negative counts become 0, since a negative cutAfter means no cut at all. With 0 the headers
    // go out and no body follows.
    r.cutAfter = qMax(0, bodyBytes);
    r.closeAfterCut = closeAfter;
    return r;
}

// ---- the HTTP server -------------------------------------------------------

class TestHttpsServer::Server : public QAbstractHttpServer {
public:
    explicit Server(TestHttpsServer *owner) : m_owner(owner) {}

protected:
    // Records the request, gets the response at once, and delays only the sending. The order of
    // the checks matters: drop wins over a cut, and a cut wins over the announced length. It
    // returns true on every path, so the request counts as handled.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        Request recorded;
        recorded.method = methodName(request.method());
        recorded.path = request.url().path();
        recorded.query = request.query();
        for (const auto &h : request.headers())
            recorded.headers.append({h.first.toLower(), h.second});
        recorded.body = request.body();

        const Response response = m_owner->dispatch(recorded);
        // The client may go away during a delay and the socket be deleted; the guard then turns
        // null. The timers also use the socket as context, so they don't fire after it is gone.
        QPointer<QTcpSocket> guard(socket);
        if (response.drop) {
            // Not a byte of answer: the client sees the connection end.
            auto close = [guard] {
                if (guard)
                    guard->disconnectFromHost();
            };
            if (response.delayMs > 0)
                QTimer::singleShot(response.delayMs, socket, close);
            else
                close();
            return true;
        }
        if (response.cutAfter >= 0) {
            // Written by hand: the responder would always send the whole body.
            auto cut = [response, guard] {
                if (!guard)
                    return;
                QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Cut\r\n";
                for (const auto &h : response.headers)
                    head += h.first + ": " + h.second + "\r\n";
                // The full size is announced so that the client notices the missing part: a body
                // of 100 bytes cut after 10 promises 100 and delivers 10.
                head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
                guard->write(head + response.body.left(response.cutAfter));
                // disconnectFromHost() first sends what is still waiting to be written, so the
                // partial body gets out before the close.
                if (response.closeAfterCut)
                    guard->disconnectFromHost();
            };
            if (response.delayMs > 0)
                QTimer::singleShot(response.delayMs, socket, cut);
            else
                cut();
            return true;
        }
        // A responder can be moved but not copied; the shared pointer lets the lambda be copied
        // and keeps the responder alive until a delayed answer is sent.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        auto send = [responder, response, guard] {
            if (!guard)
                return;
            responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
            for (const auto &h : response.headers)
                responder->writeHeader(h.first, h.second);
            // Any value from 0 up replaces the real size: a 10-byte body announced as 50 leaves
            // the client waiting for 40 more bytes.
            responder->writeHeader("Content-Length", QByteArray::number(response.announcedLength >= 0
                                                                            ? response.announcedLength
                                                                            : qint64(response.body.size())));
            responder->writeBody(response.body);
        };
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, send);
        else
            send();
        return true;
    }

    // Required by the base class, but not reached, as handleRequest() never returns false.
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    // Not owned: the owner holds this server and so outlives it.
    TestHttpsServer *m_owner;
};

TestHttpsServer::TestHttpsServer(QObject *parent) : QObject(parent), m_server(std::make_unique<Server>(this))
{
    const TestCertificate &tls = testCertificate();
    m_certificate = tls.certificate;
    // TLS is set up before listening, so that no connection is accepted in plain HTTP. Port 0 lets
    // the system choose, and listen() returns the port chosen, or 0 on failure.
    m_server->sslSetup(tls.certificate, tls.key);
    m_port = m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    if (m_port == 0)
        qFatal("test service: could not listen on 127.0.0.1");
}

TestHttpsServer::TestHttpsServer(quint16 port, const TestCertificate &tls, QObject *parent)
    : QObject(parent), m_server(std::make_unique<Server>(this)), m_certificate(tls.certificate)
{
    m_server->sslSetup(tls.certificate, tls.key);
    m_port = m_server->listen(QHostAddress(QHostAddress::LocalHost), port);
}

// Defined here because the unique_ptr needs the complete Server type to delete it.
TestHttpsServer::~TestHttpsServer() = default;

QUrl TestHttpsServer::baseUrl() const
{
    QUrl u;
    u.setScheme(QStringLiteral("https"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(m_port);
    return u;
}

QUrl TestHttpsServer::url(const QString &path) const
{
    QUrl u = baseUrl();
    // setPath() would encode a question mark as part of the path, so the text is split:
    // "/v1/items?page=2" gives the path "/v1/items" and the query "page=2".
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    u.setPath(q < 0 ? path : path.left(q));
    if (q >= 0)
        u.setQuery(path.mid(q + 1));
    return u;
}

quint16 TestHttpsServer::port() const { return m_port; }

QSslConfiguration TestHttpsServer::clientSslConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities. The certificate is self-signed, so it serves as its own
    // authority.
    config.setCaCertificates({m_certificate});
    return config;
}

QSslCertificate TestHttpsServer::certificate() const { return m_certificate; }

void TestHttpsServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    // Keeps at most one route for each pair of method and path. A replaced route moves to the end,
    // which matters where "*" and a named method share a path, because the earlier one wins.
    removeRoute(method, path);
    m_routes.append({method.toUpper(), path, std::move(handler)});
}

void TestHttpsServer::respond(const QByteArray &method, const QString &path, const Response &response)
{
    // The lambda holds its own copy, so later changes to the caller's response have no effect.
    route(method, path, [response](const Request &) { return response; });
}

void TestHttpsServer::removeRoute(const QByteArray &method, const QString &path)
{
    const QByteArray m = method.toUpper();
    // "*" is compared literally here: it removes the "*" route of that path and leaves those of
    // named methods.
    m_routes.removeIf([&](const Route &r) { return r.method == m && r.path == path; });
}

QList<TestHttpsServer::Request> TestHttpsServer::requests() const { return m_requests; }

QList<TestHttpsServer::Request> TestHttpsServer::requests(const QString &path) const
{
    QList<Request> out;
    for (const auto &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void TestHttpsServer::clearRequests() { m_requests.clear(); }

TestHttpsServer::Response TestHttpsServer::dispatch(const Request &request)
{
    // Logged before the lookup, so requests that end in 404 are in the log too, and a handler that
    // reads requests() finds its own request there.
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    for (const auto &r : m_routes) {
        // The path is compared exactly, including case, and the query plays no part; a handler
        // that cares about it reads request.query.
        if ((r.method == "*" || r.method == request.method) && r.path == request.path)
            return r.handler(request);
    }
    return Response::empty(404);
}

} // namespace kippet::testsupport

#include "moc_TestHttpsServer.cpp"

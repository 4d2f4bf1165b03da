#pragma once

// A local HTTPS service for tests: it plays the Wharfen service, the App
// Store lookup and icon hosts on 127.0.0.1, so no test reaches the internet.
//
//   kippet::testsupport::TestHttpsServer server;          // listens at once
//   server.route("GET", "/v1/items", [](const auto &request) {
//       return TestHttpsServer::Response::json(QJsonObject{{"ok", true}});
//   });
//   server.respond("POST", "/v1/items", TestHttpsServer::Response::empty(429));
//
//   QUrl url = server.url("/v1/items");                   // https://127.0.0.1:<port>/v1/items
//   QSslConfiguration tls = server.clientSslConfiguration(); // trusts only this server
//   ... hand `tls` to the code under test (its optional TLS configuration) ...
//
//   QCOMPARE(server.requests().size(), 1);
//   auto r = server.requests().first();                   // method, path, query, headers, body
//   QCOMPARE(r.header("authorization"), "Bearer abc");
//
// The certificate is made once per test process with the `openssl` command
// (an EC key, valid for 127.0.0.1 and localhost); production code never
// ignores TLS errors, so the client must be given clientSslConfiguration().
//
// Routes match the method (upper case, or "*" for any) and the exact path.
// A request without a route gets 404 with an empty body. Handlers run on the
// main thread; a response may be delayed (Response::delayMs) to test
// time-outs and cancellation.
//
// Response::dropped() plays a service that applies a request and then loses
// the connection: the request is read in full and logged like any other, and
// the connection is closed (after delayMs, when set) without a byte of answer.
//
//   server.respond("PUT", "/v1/policy", TestHttpsServer::Response::dropped());
//   ... the client's call fails with a connection error ...
//   QCOMPARE(server.requests("/v1/policy").size(), 1);   // sends on the wire
//
// Response::cutOff() sends the status line, the headers (with the full
// Content-Length) and only the first bytes of the body, then closes the
// connection, or leaves it open without another byte (to test time-outs).

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace kippet::testsupport {

struct TestCertificate;

class TestHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;   // "GET", "POST", ...
        QString path;        // decoded path, e.g. "/v1/auth/kippet/exchange"
        QUrlQuery query;     // query items in their order
        QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in arrival order
        QByteArray body;

        // The first header of that name (any case), or an empty array.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // The body parsed as a JSON object (empty when it is not one).
        QJsonObject jsonBody() const;
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // Content-Length is added
        int delayMs = 0;                               // answer after this many milliseconds
        bool drop = false;                             // close the connection instead of answering
        int cutAfter = -1;                             // body bytes sent before the answer stops
        bool closeAfterCut = true;                     // close after the cut, else stay silent
        // The Content-Length announced, when not the body's own; a longer one
        // leaves the answer unfinished, with the connection open.
        qint64 announcedLength = -1;

        static Response json(const QJsonValue &value, int status = 200);
        static Response text(const QByteArray &body, int status = 200);
        static Response empty(int status); // no body
        // A redirect (302 unless told) to the given location.
        static Response redirect(const QByteArray &location, int status = 302);
        // No answer: the connection is closed once the request has been read.
        static Response dropped();
        Response withHeader(const QByteArray &name, const QByteArray &value) const;
        Response delayed(int milliseconds) const;
        // Only the first bodyBytes of the body go out; then the connection
        // closes (closeAfter) or stays open without another byte.
        Response cutOff(int bodyBytes, bool closeAfter = true) const;
    };

    using Handler = std::function<Response(const Request &)>;

    // Starts listening on 127.0.0.1 on a free port; fails the test process
    // (qFatal) when the certificate cannot be made or the port not opened.
    explicit TestHttpsServer(QObject *parent = nullptr);
    // A service that stays where it was (the try-it service): listens on the
    // given port (0: a free one) with the given certificate and key. No
    // qFatal: port() is 0 when the port could not be opened.
    TestHttpsServer(quint16 port, const TestCertificate &tls, QObject *parent = nullptr);
    ~TestHttpsServer() override;

    // https://127.0.0.1:<port>, with the given path when one is given.
    QUrl baseUrl() const;
    QUrl url(const QString &path) const;
    quint16 port() const;

    // The TLS configuration that a client under test uses: the default one
    // with this server's certificate as the only trusted authority.
    QSslConfiguration clientSslConfiguration() const;
    QSslCertificate certificate() const;

    // Sets (or replaces) the handler of method + path.
    void route(const QByteArray &method, const QString &path, Handler handler);
    // Shorthand: always answer with the same response.
    void respond(const QByteArray &method, const QString &path, const Response &response);
    void removeRoute(const QByteArray &method, const QString &path);

    // Every request received so far, in arrival order.
    QList<Request> requests() const;
    // Those whose path is the given one.
    QList<Request> requests(const QString &path) const;
    void clearRequests();

Q_SIGNALS:
    void requestReceived(const kippet::testsupport::TestHttpsServer::Request &request);

private:
    class Server;
    friend class Server;
    Response dispatch(const Request &request);

    std::unique_ptr<Server> m_server;
    quint16 m_port = 0;
    QSslCertificate m_certificate;
    QList<Request> m_requests;
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    QList<Route> m_routes;
};

// The certificate and key of the test service (made once per process).
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};
const TestCertificate &testCertificate();
// Writes a new EC key and a certificate for 127.0.0.1 and localhost, valid
// for `days`, with the `openssl` command; what openssl said when it failed.
std::optional<QString> writeLocalCertificate(const QString &keyPath, const QString &certPath, int days);

} // namespace kippet::testsupport

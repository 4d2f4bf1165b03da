// Connections kept open between requests: reused for requests that are
// safe to repeat, never for one that is not, and never a request written
// twice, whatever happens to the connection.

#include "api/WharfenPromoAPI.h"
#include "platform/async/HttpExchange.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestHttpsServer.h"

#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

using kippet::CancellationToken;
using kippet::HttpExchangeError;
using kippet::HttpExchangeRequest;
using kippet::HttpSession;
using kippet::testsupport::TestHttpsServer;
namespace support = kippet::testsupport;

namespace {

// Builds a request for the session directly, below the API client, so a test can choose
// safeToRepeat independently of the method.
HttpExchangeRequest keptRequestTo(const TestHttpsServer &server, const QString &path, const QByteArray &method,
                              bool safeToRepeat)
{
    HttpExchangeRequest request;
    request.method = method;
    request.url = server.url(path);
    // Part of what identifies a kept connection: requests share one only when their TLS
    // configurations agree as well.
    request.tls = server.clientSslConfiguration();
    request.safeToRepeat = safeToRepeat;
    // Only requests other than GET carry a body, which makes them resemble real changes.
    if (method != "GET")
        request.body = R"({"revision":3})";
    // Bounds the wait, so a connection that stalls becomes a failed test instead of a hanging one.
    request.transferTimeout = std::chrono::seconds(10);
    return request;
}

// A TLS service that answers every request with "ok" and, when told, closes
// the connection shortly after the answer, as a service does with an idle
// connection it no longer wants.
class IdleClosingService : public QObject {
public:
    explicit IdleClosingService(bool closeAfterAnswer) : m_closeAfterAnswer(closeAfterAnswer)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(support::testCertificate().certificate);
        tls.setPrivateKey(support::testCertificate().key);
        m_server.setSslConfiguration(tls);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                // Each connection collects its own bytes, because a request can arrive in several
                // reads. The buffer lives on the heap as the lambdas outlast this loop, and it is
                // freed when its socket is destroyed.
                auto *buffer = new QByteArray;
                connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
                // Counts a close from either side. The socket is deleted later because it is still
                // emitting this signal.
                connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    ++closed;
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A blank line ends a request, and several may be waiting in one read. The
                    // body is not parsed, so this service suits requests without one, such as the
                    // GET used here.
                    while (buffer->contains("\r\n\r\n")) {
                        buffer->remove(0, buffer->indexOf("\r\n\r\n") + 4);
                        ++requests;
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                        // The 50 ms let the client take in the answer and put the connection aside
                        // before it closes. With the socket as context, the timer does nothing if
                        // the socket is already gone.
                        if (m_closeAfterAnswer)
                            QTimer::singleShot(50, socket, [socket] { socket->disconnectFromHost(); });
                    }
                });
            }
        });
        // No port is given, so the system picks a free one; url() reads it back afterwards.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/v1/ping").arg(m_server.serverPort())); }

    // Connections accepted, requests answered and connections ended, for the test to compare with
    // what the session reports.
    int connections = 0;
    int requests = 0;
    int closed = 0;

private:
    QSslServer m_server;
    bool m_closeAfterAnswer;
};

} // namespace

class KeptConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestsSafeToRepeatShareOneConnection();
    void failedExchangeIsNeverWrittenAgain_data();
    void failedExchangeIsNeverWrittenAgain();
    void connectionIsNotKeptWhenTheAnswerSaysSo_data();
    void connectionIsNotKeptWhenTheAnswerSaysSo();
    void connectionClosedWhileIdleIsNotUsed();
    void clientKeepsOnlyRetrySafeRequestsOnKeptConnections();
};

void KeptConnectionTest::requestsSafeToRepeatShareOneConnection()
{
    TestHttpsServer server;
    server.respond("GET", QStringLiteral("/v1/a"), TestHttpsServer::Response::text("first"));
    server.respond("GET", QStringLiteral("/v1/b"), TestHttpsServer::Response::text("second"));
    HttpSession session;
    // Two paths and then the first again: the path has no influence on which connection is used.
    for (const QString &path : {QStringLiteral("/v1/a"), QStringLiteral("/v1/b"), QStringLiteral("/v1/a")}) {
        const auto answer = support::await(session.exchange(keptRequestTo(server, path, "GET", true)));
        QCOMPARE(answer.statusCode, 200);
        QCOMPARE(answer.body, path.endsWith(u'a') ? QByteArray("first") : QByteArray("second"));
    }
    // Three exchanges used one connection, and it is waiting for a fourth.
    QCOMPARE(session.connectionsOpened(), 1);
    QCOMPARE(session.idleConnections(), 1);
    QCOMPARE(server.requests().size(), 3);
    // HTTP/1.1 keeps connections open by default, so no Connection header is needed, and "close"
    // must certainly not be sent.
    for (const auto &request : server.requests())
        QVERIFY(!request.hasHeader("connection"));

    // Another origin (here: another TLS configuration) has a connection of
    // its own.
    HttpExchangeRequest other = keptRequestTo(server, QStringLiteral("/v1/a"), "GET", true);
    // The address stays the same and only the verify depth changes, which is enough for the
    // session to open a second connection.
    QSslConfiguration tls = *other.tls;
    tls.setPeerVerifyDepth(5);
    other.tls = tls;
    support::await(session.exchange(other));
    QCOMPARE(session.connectionsOpened(), 2);
}

// The connections column counts those opened in the whole test, including the one for the listing
// that comes first.
void KeptConnectionTest::failedExchangeIsNeverWrittenAgain_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("safeToRepeat");
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<int>("connections");
    // Not safe to repeat: on a connection of its own, even with one kept.
    QTest::newRow("unsafe, dropped") << QByteArray("PUT") << false << QByteArray("dropped") << 2;
    QTest::newRow("unsafe, dropped late") << QByteArray("POST") << false << QByteArray("dropped late") << 2;
    QTest::newRow("unsafe, cut off") << QByteArray("PUT") << false << QByteArray("cut off") << 2;
    // Safe to repeat: on the kept connection; its failure is the
    // exchange's, for the retry policy to judge.
    QTest::newRow("safe, dropped") << QByteArray("GET") << true << QByteArray("dropped") << 1;
    QTest::newRow("safe, cut off") << QByteArray("GET") << true << QByteArray("cut off") << 1;
}

// A first exchange leaves a connection idle, then a second one fails. The server's log must show
// the failed request once, whichever connection it used.
void KeptConnectionTest::failedExchangeIsNeverWrittenAgain()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, safeToRepeat);
    QFETCH(QByteArray, failure);
    QFETCH(int, connections);
    // "cut off" sends 4 of 10 body bytes, "dropped late" closes after 100 ms without an answer,
    // and the remaining case closes at once.
    const TestHttpsServer::Response answer = failure == "cut off" ? TestHttpsServer::Response::text("0123456789").cutOff(4)
                                             : failure == "dropped late" ? TestHttpsServer::Response::dropped().delayed(100)
                                                                         : TestHttpsServer::Response::dropped();
    TestHttpsServer server;
    server.respond("GET", QStringLiteral("/v1/list"), TestHttpsServer::Response::text("listed"));
    server.respond(method, QStringLiteral("/v1/change"), answer);
    HttpSession session;
    // Without this exchange no connection would be idle, and the unsafe rows could not show that
    // they avoid one.
    support::await(session.exchange(keptRequestTo(server, QStringLiteral("/v1/list"), "GET", true)));
    QCOMPARE(session.idleConnections(), 1);

    const auto error = support::awaitError<HttpExchangeError>(
        session.exchange(keptRequestTo(server, QStringLiteral("/v1/change"), method, safeToRepeat)));
    // The error is the same whether no answer came or only part of one, so a caller cannot
    // conclude from it that the service did not act on the request.
    QCOMPARE(error.error(), QNetworkReply::RemoteHostClosedError);
    QCOMPARE(session.connectionsOpened(), connections);
    // Give a resend every chance to show up.
    QTest::qWait(200);
    // The service has read the request by the time it drops the connection, so a resend would be a
    // second entry here and could apply the change twice.
    QCOMPARE(server.requests(QStringLiteral("/v1/change")).size(), 1);
    // The listing and the one change make two.
    QCOMPARE(server.requests().size(), 2);
}

void KeptConnectionTest::connectionIsNotKeptWhenTheAnswerSaysSo_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("idle");
    QTest::newRow("plain answer") << 200 << QByteArray("X-Plain") << QByteArray("1") << 1;
    // The capital letter is deliberate input: the header's value has to be compared without regard
    // to case.
    QTest::newRow("Connection: close") << 200 << QByteArray("Connection") << QByteArray("Close") << 0;
    // One second is too short to rely on the connection still being open for the next request,
    // while the five seconds in the next row are enough.
    QTest::newRow("Keep-Alive timeout of one second") << 200 << QByteArray("Keep-Alive") << QByteArray("timeout=1") << 0;
    QTest::newRow("Keep-Alive timeout of five seconds")
        << 200 << QByteArray("Keep-Alive") << QByteArray("timeout=5, max=100") << 1;
    // A 503 with a complete body leaves the connection usable. The session returns it as an
    // ordinary answer and does not throw.
    QTest::newRow("error status") << 503 << QByteArray("X-Plain") << QByteArray("1") << 1;
}

void KeptConnectionTest::connectionIsNotKeptWhenTheAnswerSaysSo()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);
    QFETCH(int, idle);
    TestHttpsServer server;
    // The same answer is given to both requests, so the header under test arrives each time.
    server.respond("GET", QStringLiteral("/v1/a"), TestHttpsServer::Response::text("ok", status).withHeader(header, value));
    HttpSession session;
    support::await(session.exchange(keptRequestTo(server, QStringLiteral("/v1/a"), "GET", true)));
    QCOMPARE(session.idleConnections(), idle);
    support::await(session.exchange(keptRequestTo(server, QStringLiteral("/v1/a"), "GET", true)));
    // If the first connection was kept, the second request reuses it and the total stays 1;
    // otherwise it needs a new one and the total is 2.
    QCOMPARE(session.connectionsOpened(), idle == 1 ? 1 : 2);
}

void KeptConnectionTest::connectionClosedWhileIdleIsNotUsed()
{
    IdleClosingService service(/*closeAfterAnswer=*/true);
    HttpSession session;
    HttpExchangeRequest request;
    request.url = service.url();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The service's certificate serves as its own authority, which lets the client verify it
    // without turning verification off.
    tls.setCaCertificates({support::testCertificate().certificate});
    request.tls = tls;
    request.safeToRepeat = true;
    request.transferTimeout = std::chrono::seconds(10);
    // In round i the answer arrives, the connection is set aside, and the service then closes it.
    // The next round must notice this and connect anew, although the request is safe to repeat.
    for (int i = 0; i < 3; ++i) {
        const auto answer = support::await(session.exchange(request));
        QCOMPARE(answer.body, QByteArray("ok"));
        // Read straight after the answer, before the service's 50 ms timer has closed the
        // connection.
        QCOMPARE(session.idleConnections(), 1);
        // The service has closed the connection by the time the next
        // request goes out.
        QTRY_COMPARE_WITH_TIMEOUT(service.closed, i + 1, 10000);
    }
    // Three requests over three connections: none was written to a closed connection and sent
    // again.
    QCOMPARE(service.requests, 3);
    QCOMPARE(service.connections, 3);
    QCOMPARE(session.connectionsOpened(), 3);
}

void KeptConnectionTest::clientKeepsOnlyRetrySafeRequestsOnKeptConnections()
{
    // Records what the client hands to its transport, in order, as pairs of method and
    // safeToRepeat.
    QList<std::pair<QByteArray, bool>> seen;
    // The second argument replaces the transport, so nothing reaches the network and the answer is
    // a bare 200.
    kippet::WharfenPromoAPI api({}, [&seen](kippet::WharfenPromoHTTPRequest request, CancellationToken)
                                        -> QCoro::Task<kippet::WharfenPromoHTTPResult> {
        seen.append({request.method, request.safeToRepeat});
        kippet::WharfenPromoHTTPResult result;
        result.response.url = request.url;
        result.response.statusCode = 200;
        co_return result;
    });
    kippet::WharfenPromoHTTPRequest request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1/v1/member/promos"));
    // The second argument of send() says whether the request may be retried, and it must reach the
    // transport as safeToRepeat. The method is not set here, and the expected list shows that it
    // starts as GET.
    support::await(api.send(request, true));
    request.method = "PUT";
    support::await(api.send(request, false));
    const QList<std::pair<QByteArray, bool>> expected{{"GET", true}, {"PUT", false}};
    QCOMPARE(seen, expected);
}

QTEST_GUILESS_MAIN(KeptConnectionTest)
#include "tst_keptconnection.moc"

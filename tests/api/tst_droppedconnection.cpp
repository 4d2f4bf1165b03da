// A connection that ends after the service has read (and applied) a request,
// with no answer or a cut-off one: the test service's scripted failures, seen
// from a raw TLS socket.

#include "tests/support/TestHttpsServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

using kippet::testsupport::TestHttpsServer;

namespace {

// The service runs on this thread: wait with the event loop running.
bool connectTo(const TestHttpsServer &server, QSslSocket &socket)
{
    // Must be set before connecting, because the handshake uses the configuration the socket has
    // at that point. It comes from the server so that the test certificate is accepted.
    socket.setSslConfiguration(server.clientSslConfiguration());
    // The spy exists before the connection starts, so the signal cannot slip by unrecorded.
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    return encrypted.wait(10000);
}

} // namespace

// Lets QtTest carry a scripted response through a data column.
Q_DECLARE_METATYPE(TestHttpsServer::Response)

class DroppedConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serviceReadsTheRequestAndClosesEarly_data();
    void serviceReadsTheRequestAndClosesEarly();
};

void DroppedConnectionTest::serviceReadsTheRequestAndClosesEarly_data()
{
    QTest::addColumn<TestHttpsServer::Response>("answer");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QByteArray>("received");
    const auto dropped = TestHttpsServer::Response::dropped();
    QTest::newRow("dropped at once") << dropped << 0 << QByteArray();
    // The same 150 ms appears as the script's delay and as the least time the test must see pass
    // before the close.
    QTest::newRow("dropped after a delay") << dropped.delayed(150) << 150 << QByteArray();
    // The body has 10 bytes and Content-Length still announces 10, but the connection ends after
    // 4, so the client holds "0123" and can tell that 6 are missing.
    QTest::newRow("cut inside the body") << TestHttpsServer::Response::text("0123456789", 201).cutOff(4) << 0
                                         << QByteArray("HTTP/1.1 201 Cut\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                                       "Content-Length: 10\r\n\r\n0123");
}

void DroppedConnectionTest::serviceReadsTheRequestAndClosesEarly()
{
    QFETCH(TestHttpsServer::Response, answer);
    QFETCH(int, delayMs);
    QFETCH(QByteArray, received);
    TestHttpsServer server;
    server.respond("PUT", QStringLiteral("/v1/policy"), answer);
    server.respond("GET", QStringLiteral("/v1/other"), TestHttpsServer::Response::text("still answered"));

    QSslSocket socket;
    QVERIFY(connectTo(server, socket));
    const QByteArray body = R"({"revision":3})";
    socket.write("PUT /v1/policy HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // write() has only queued the request so far. It leaves once the event loop runs in wait(), so
    // the clock starts before the server can begin its delay.
    QElapsedTimer clock;
    clock.start();

    QByteArray bytes;
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, [&] { bytes += socket.readAll(); });
    // No events have been processed since the write, so a close cannot have been reported before
    // this spy listens.
    QSignalSpy closed(&socket, &QSslSocket::disconnected);
    QVERIFY(closed.wait(10000));
    QVERIFY(clock.elapsed() >= delayMs);
    // Picks up bytes that were still buffered when the socket closed.
    bytes += socket.readAll();
    QCOMPARE(bytes, received);

    // Read in full and logged like any answered request.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().method, QByteArray("PUT"));
    QCOMPARE(server.requests().first().body, body);

    // Other routes keep answering on a new connection.
    QSslSocket next;
    QVERIFY(connectTo(server, next));
    next.write("GET /v1/other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray other;
    // The answer may arrive in pieces, so each poll appends what has come in and searches the
    // whole text again.
    QTRY_VERIFY_WITH_TIMEOUT((other += next.readAll()).contains("still answered"), 10000);
    QVERIFY(other.startsWith("HTTP/1.1 200"));
    QCOMPARE(server.requests().size(), 2);
}

QTEST_GUILESS_MAIN(DroppedConnectionTest)
#include "tst_droppedconnection.moc"

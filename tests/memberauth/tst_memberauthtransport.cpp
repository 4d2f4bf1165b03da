/*
 * Checks the path of an authentication request from building its URL, through sending it over TLS,
 * to decoding the answer or the error. The URL and decoding tests are table-driven and need no
 * network; the others start a local HTTPS server, register answers by method and path, and then
 * compare what the client got with what the server recorded. Failures come in two families:
 * MemberAuthError when an answer arrived but cannot be used, and PlatformError when the connection
 * itself failed or ran out of time. Cancelling gives a third type, CancelledError.
 */
#include "memberauth/MemberAuthRecords.h"
#include "memberauth/MemberAuthTransport.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestHttpsServer.h"

#include <QJsonObject>
#include <QTest>
#include <QTimer>

using namespace kippet;
using namespace kippet::memberauth;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;
using kippet::testsupport::TestHttpsServer;
using Response = TestHttpsServer::Response;

// Lets Response be a column type for addColumn and QFETCH. The macro has to stand at global scope,
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(Response)

namespace {
// The smallest record decodeResponse can fill: one required text member, so that a body without
// "name" counts as invalid.
struct Record {
    QString name;
    static auto jsonFields() { return std::make_tuple(json::field("name", &Record::name)); }
};

MemberAuthResponse answer(int status, const QByteArray &body)
{
    MemberAuthResponse r;
    r.statusCode = status;
    r.body = body;
    return r;
}
} // namespace

class TestMemberAuthTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endpointURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("origin") << "https://w.example" << "/v1/auth/kippet/exchange"
                                << "https://w.example/v1/auth/kippet/exchange";
        // The slash ending the base and the one ending the path are both dropped, and the parts
        // are joined with a single slash: "/api/" and "v1/x/" give "/api/v1/x".
        QTest::newRow("base path") << "https://w.example/api/" << "v1/x/" << "https://w.example/api/v1/x";
        QTest::newRow("query and fragment dropped") << "https://w.example/a?q=1#f" << "b" << "https://w.example/a/b";
        // A path of nothing but slashes adds nothing, not even a trailing slash.
        QTest::newRow("only slashes") << "https://w.example/api" << "///" << "https://w.example/api";
        // With no path on either side the result still gets the root path "/".
        QTest::newRow("both empty") << "https://w.example" << "" << "https://w.example/";
        QTest::newRow("port kept") << "https://127.0.0.1:8443" << "/x" << "https://127.0.0.1:8443/x";
    }
    void endpointURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto url = memberAuthEndpointURL(QUrl(base), path);
        QVERIFY(url);
        QCOMPARE(url->toString(), expected);
    }

    void decodeResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        // The text of a string "error" member is passed on as it is, outer spaces included, unlike
        // a plain text body, which is trimmed.
        QTest::newRow("error member") << 400 << QByteArray(R"({"error":" bad code "})") << " bad code ";
        QTest::newRow("object without error") << 500 << QByteArray("  {\"detail\":1}\n") << "{\"detail\":1}";
        // Only a string counts as the error member. For null, as for a number, the whole trimmed
        // body becomes the description.
        QTest::newRow("null error") << 500 << QByteArray(R"({"error":null})") << "{\"error\":null}";
        QTest::newRow("number error") << 500 << QByteArray(R"({"error":5})") << "{\"error\":5}";
        QTest::newRow("plain text") << 503 << QByteArray("  down for maintenance \n") << "down for maintenance";
        QTest::newRow("empty body") << 502 << QByteArray() << "Wharfen authentication failed (HTTP 502).";
        QTest::newRow("blank text") << 502 << QByteArray(" \r\n") << "Wharfen authentication failed (HTTP 502).";
        // A blank member is not shown as an empty message; the text with the status number takes
        // its place.
        QTest::newRow("blank error member") << 400 << QByteArray(R"({"error":"  "})")
                                            << "Wharfen authentication failed (HTTP 400).";
        // The byte 0xFF cannot occur in UTF-8, so this body has no readable text and the status
        // message is used instead.
        QTest::newRow("not utf-8") << 503 << QByteArray("\xff\xfe\xfd") << "Wharfen authentication failed (HTTP 503).";
        // For a success status the body is not quoted: the fault is its shape, so the fixed text
        // for an invalid answer is expected.
        QTest::newRow("2xx missing member") << 200 << QByteArray(R"({"other":1})")
                                            << "Wharfen returned an invalid authentication response.";
        QTest::newRow("2xx not json") << 204 << QByteArray() << "Wharfen returned an invalid authentication response.";
    }
    void decodeResponse()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        try {
            MemberAuthTransport::decodeResponse<Record>(answer(status, body));
            // QFAIL records the failure and returns from the function, so a row that decodes by
            // mistake does not reach the check below.
            QFAIL("decoded a failing answer");
        } catch (const MemberAuthError &e) {
            QCOMPARE(e.description(), description);
        }
        // The counterpart to the failing rows, run again with each of them: a 2xx status other
        // than 200 is accepted, and the unknown member "x" is ignored.
        QCOMPARE(MemberAuthTransport::decodeResponse<Record>(answer(201, R"({"name":"n","x":2})")).name,
                 QStringLiteral("n"));
    }

    void sendsOverTlsWithoutFollowingRedirects()
    {
        TestHttpsServer server;
        server.respond("GET", QStringLiteral("/start"),
                       Response::text("  moved along \n", 302).withHeader("Location", server.url("/next").toEncoded()));
        // This answer would decode into a valid Record, so a client that followed the redirect
        // would look successful. The status and the request count below tell the two apart.
        server.respond("GET", QStringLiteral("/next"), Response::json(QJsonObject{{"name", "followed"}}));
        // The server's own client configuration is what lets this transport accept its
        // certificate; the shared transport, used in failuresWithoutAnHttpAnswer, refuses it.
        const auto transport = MemberAuthTransport::network(server.clientSslConfiguration());

        MemberAuthRequest request;
        request.url = server.url(QStringLiteral("/start"));
        request.setHeader("Accept", "application/json");
        const MemberAuthResponse response = await(transport.send(request));
        QCOMPARE(response.statusCode, 302);
        QCOMPARE(response.url, request.url);
        QCOMPARE(server.requests().size(), 1); // the redirect target was never asked for
        QCOMPARE(server.requests().first().header("accept"), QByteArray("application/json"));
        try {
            MemberAuthTransport::decodeResponse<Record>(response);
            QFAIL("a redirect was accepted");
        } catch (const MemberAuthError &e) {
            // Decoding treats 302 like any other status outside 2xx: the body "  moved along \n"
            // is trimmed and becomes the message.
            QCOMPARE(e, MemberAuthError::httpFailure(302, QStringLiteral("moved along")));
        }
    }

    void sendsMethodHeadersAndBody()
    {
        TestHttpsServer server;
        server.respond("POST", QStringLiteral("/post"), Response::json(QJsonObject{{"name", "ok"}}, 201));
        const auto transport = MemberAuthTransport::network(server.clientSslConfiguration());

        MemberAuthRequest withBody;
        withBody.url = server.url(QStringLiteral("/post"));
        withBody.method = "POST";
        withBody.setHeader("Content-Type", "application/json");
        withBody.body = QByteArray(R"({"a":1})");
        QCOMPARE(await(transport.send(withBody)).statusCode, 201);

        // The second request goes to the same path without a body. The client must then send an
        // empty one and must not make up a content type.
        MemberAuthRequest noBody;
        noBody.url = server.url(QStringLiteral("/post"));
        noBody.method = "POST";
        noBody.setHeader("Authorization", "Bearer tok");
        await(transport.send(noBody));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].body, QByteArray(R"({"a":1})"));
        // The header was set as "Content-Type" and is looked up in lower case, so the recorded
        // names have to match without regard to case.
        QCOMPARE(requests[0].header("content-type"), QByteArray("application/json"));
        QCOMPARE(requests[1].body, QByteArray());
        QVERIFY(!requests[1].hasHeader("content-type"));
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer tok"));
    }

    void failuresWithoutAnHttpAnswer()
    {
        TestHttpsServer server;
        // The delay of 3000 ms is far longer than the time-outs and the cancellation tried below,
        // so those have to end the wait, not the answer.
        server.respond("GET", QStringLiteral("/slow"), Response::json(QJsonObject{}).delayed(3000));
        server.respond("GET", QStringLiteral("/fast"), Response::json(QJsonObject{}));

        // An untrusted certificate is never accepted.
        MemberAuthRequest request;
        request.url = server.url(QStringLiteral("/fast"));
        const PlatformError tls = awaitError<PlatformError>(MemberAuthTransport::shared().send(request));
        QCOMPARE(tls.domain(), PlatformError::urlDomain);
        // QCOMPARE wants the same type on both sides, hence the cast of the literal.
        QCOMPARE(tls.code(), qint64(-1200));

        const auto transport = MemberAuthTransport::network(server.clientSslConfiguration());
        request.url = server.url(QStringLiteral("/slow"));
        request.timeoutSeconds = 0.2;
        const PlatformError timedOut = awaitError<PlatformError>(transport.send(request));
        QVERIFY(timedOut.is(PlatformError::urlDomain, PlatformError::urlTimedOut));
        // Cut to whole milliseconds, 0.4 ms would be 0, which Qt's transfer time-out takes as no
        // limit at all; the call would then wait for the slow answer.
        request.timeoutSeconds = 0.0004; // below a millisecond, still a time-out
        QVERIFY(awaitError<PlatformError>(transport.send(request)).is(PlatformError::urlDomain,
                                                                       PlatformError::urlTimedOut));

        // Thirty seconds keep the time-out out of play, so that only the cancellation after 100 ms
        // can end the call.
        request.timeoutSeconds = 30;
        CancellationSource source;
        // The lambda holds source by reference, so source has to stay alive until the timer has
        // fired.
        QTimer::singleShot(100, [&] { source.cancel(); });
        awaitError<CancelledError>(transport.send(request, source.token()));

        // A body beyond the limit is refused.
        server.respond("GET", QStringLiteral("/huge"), Response::text(QByteArray(maximumAnswerBytes + 10, 'x')));
        request.url = server.url(QStringLiteral("/huge"));
        // Unlike the cases above this is a MemberAuthError, since the server did answer; ten bytes
        // over the limit are enough.
        QCOMPARE(awaitError<MemberAuthError>(transport.send(request)), MemberAuthError::invalidResponse());
    }

    // A connection that fails after the request went out: once the whole
    // request, once the status line or part of the body arrived. Each is the
    // connection's own error, never a (partial) answer, and the request went
    // out exactly once.
    void connectionFailsAfterTheRequest_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<int>("errorCode");
        // A complete answer that would decode, so a client that let a cut one through as success
        // would be noticed.
        const Response whole = Response::json(QJsonObject{{"name", "complete"}});
        QTest::newRow("POST dropped") << QByteArray("POST") << Response::dropped()
                                      << int(PlatformError::urlConnectionLost);
        // The drop comes after 50 ms, well inside the 300 ms time-out set in the test, so the lost
        // connection has to be reported and not a time-out.
        QTest::newRow("GET dropped") << QByteArray("GET") << Response::dropped().delayed(50)
                                     << int(PlatformError::urlConnectionLost);
        QTest::newRow("closed after the headers") << QByteArray("POST") << whole.cutOff(0)
                                                  << int(PlatformError::urlConnectionLost);
        QTest::newRow("closed inside the body") << QByteArray("POST") << whole.cutOff(5)
                                                << int(PlatformError::urlConnectionLost);
        // With false the connection stays open after the partial body. Nothing signals an end, so
        // only the time-out can finish the call.
        QTest::newRow("silent inside the body") << QByteArray("POST") << whole.cutOff(5, false)
                                                << int(PlatformError::urlTimedOut);
    }
    void connectionFailsAfterTheRequest()
    {
        QFETCH(QByteArray, method);
        QFETCH(Response, answer);
        QFETCH(int, errorCode);
        TestHttpsServer server;
        server.respond(method, QStringLiteral("/exchange"), answer);
        const auto transport = MemberAuthTransport::network(server.clientSslConfiguration());
        MemberAuthRequest request;
        request.url = server.url(QStringLiteral("/exchange"));
        request.method = method;
        if (method == "POST")
            request.body = QByteArray(R"({"code":"c"})");
        request.timeoutSeconds = 0.3;

        const PlatformError error = awaitError<PlatformError>(transport.send(request));
        // is() yields only true or false, so the description is printed to show which error really
        // came.
        QVERIFY2(error.is(PlatformError::urlDomain, errorCode), qPrintable(error.description()));
        // A silent retry by the network layer would show up here as a second recorded request.
        QCOMPARE(server.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMemberAuthTransport)
#include "tst_memberauthtransport.moc"

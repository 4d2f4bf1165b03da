/*
 * Tests the client for the member promo service: how it checks and builds a request, when it sends
 * one again, and how it turns an answer into a record or an error. Most tests give it a scripted
 * network, which hands out prepared outcomes in order and records requests and waits, together
 * with a clock stopped at a fixed moment. The later tests run the real transport against a local
 * HTTPS server to cover encryption, time-outs, redirects, dropped connections and the size limit.
 * request() goes through sending and decoding, while send() is called directly where only retries
 * and cancellation matter. The scripted network has to outlive its client, because the transport
 * and the delay hold a pointer to it.
 */
#include "api/WharfenPromoAPI.h"
#include "api/records/AppleGenerationRecords.h"
#include "api/records/DeletionRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "api/records/PurchaseAvailability.h"
#include "library/offer/AppleVerification.h"
#include "api/records/PolicyRecords.h"
#include "tests/api/api_session.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestHttpsServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <ctime>
#include <variant>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::sessionFor;
using kippet::testsupport::awaitError;
using kippet::testsupport::TestHttpsServer;
using memberauth::WharfenMemberSession;
using std::chrono::milliseconds;

namespace {

// A bare answer with a status (the test service's own shorthand clashes with
// the status member of its response).
TestHttpsServer::Response statusOnly(int status)
{
    TestHttpsServer::Response response;
    response.status = status;
    return response;
}

// The scripted clients take this as the current time. Session expiry and the dates in Retry-After
// are measured from it, so the dates in the tables are written as 12:00:00 plus a few seconds.
const QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

const QUrl serviceBase(QStringLiteral("https://wharfen.test"));
const QByteArray policyAnswer =
    R"({"policy":{"schemaVersion":1,"offlineCodesPerDevice":5,"defaultWebCodes":20,"revision":8}})";

PlatformError urlError(int code)
{
    return PlatformError(PlatformError::urlDomain, code, QStringLiteral("network"));
}

// The default address has the scheme and host of serviceBase because request() refuses an answer
// that comes from another host or over plain http. Rows that test this pass their own address.
WharfenPromoHTTPResult answer(int status, QByteArray body = {}, WharfenHTTPHeaders headers = {},
                              QUrl url = QUrl(QStringLiteral("https://wharfen.test/v1/member/promos/x")))
{
    WharfenPromoHTTPResult result;
    result.body = std::move(body);
    result.response.url = std::move(url);
    result.response.statusCode = status;
    result.response.headers = std::move(headers);
    return result;
}

// Plays the network: records each attempt and answers from a script.
struct ScriptedNetwork {
    using Outcome = std::variant<WharfenPromoHTTPResult, PlatformError>;
    // Outcomes are taken from the front, one per attempt. A result is returned and a PlatformError
    // is thrown, as a failing connection would do.
    QList<Outcome> script;
    QList<WharfenPromoHTTPRequest> requests;
    QList<milliseconds> waits;

    // The function returned here captures this object by pointer, so the ScriptedNetwork must be
    // declared before the client that uses it. Locals are destroyed in reverse order, which then
    // ends the client first.
    WharfenPromoTransport transport()
    {
        return [this](WharfenPromoHTTPRequest request, CancellationToken) -> QCoro::Task<WharfenPromoHTTPResult> {
            // Recorded before the script is looked at, so an attempt beyond the script still shows
            // up in the count.
            requests.append(request);
            if (script.isEmpty()) // an attempt too many fails the test, not the process
                throw PlatformError(QStringLiteral("script"), 0, QStringLiteral("an attempt beyond the script"));
            const Outcome next = script.takeFirst();
            if (const auto *error = std::get_if<PlatformError>(&next))
                throw *error;
            co_return std::get<WharfenPromoHTTPResult>(next);
        };
    }
    // Notes the requested wait and returns without sleeping, which lets the tests compare exact
    // back-off times while running at full speed. A cancelled token still ends the wait with an
    // error, after the wait has been noted.
    WharfenRetryDelay delay()
    {
        return [this](milliseconds duration, CancellationToken token) -> QCoro::Task<void> {
            waits.append(duration);
            token.throwIfCancelled();
            co_return;
        };
    }
    // The clock is set before the client is handed out. With the real time, the session made to
    // expire at "now" and the Retry-After dates would give results that change from day to day.
    std::unique_ptr<WharfenPromoAPI> client()
    {
        auto api = std::make_unique<WharfenPromoAPI>(delay(), transport());
        api->setClock(std::make_shared<FixedClock>(now));
        return api;
    }
};

// Sends one GET through the routine and decodes the answer as T.
using AnswerReader = std::function<QCoro::Task<void>(WharfenPromoAPI &, WharfenMemberSession)>;
// Hides the record type behind one function type, so that readers for different records fit into a
// single table. The decoded value is dropped: the tests using it only ask whether decoding
// succeeds.
template <class T>
AnswerReader readAs()
{
    return [](WharfenPromoAPI &api, WharfenMemberSession session) -> QCoro::Task<void> {
        WharfenPromoCall call;
        call.path = QStringList{QStringLiteral("x")};
        (void)co_await api.request<T>(std::move(call), std::move(session));
    };
}

// A TCP relay in front of the test service that cuts its first connection
// as soon as the client speaks, and relays every later one.
class DroppingRelay : public QObject {
public:
    // No port is given, so the system picks a free one on the loopback address; port() tells the
    // test which.
    explicit DroppingRelay(quint16 targetPort) : m_targetPort(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                client->setParent(this);
                // The counter is raised for each connection, the cut one included, and its old
                // value marks the first. A client that succeeds on its second try therefore leaves
                // it at 2.
                if (m_connections++ == 0) {
                    // Waiting for the first bytes lets the TCP connection succeed before it is
                    // cut. The client thus meets a lost connection; closing the port would give it
                    // a refused one, which is a different error.
                    connect(client, &QTcpSocket::readyRead, client, [client] { client->abort(); });
                    continue;
                }
                auto *upstream = new QTcpSocket(this);
                upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
                // Bytes that arrive before the upstream socket is connected stay in the client
                // socket's buffer. The connected handler below passes them on, so the start of the
                // TLS handshake is not lost.
                connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                    if (upstream->state() == QAbstractSocket::ConnectedState)
                        upstream->write(client->readAll());
                });
                connect(upstream, &QTcpSocket::connected, client, [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
                // disconnectFromHost() first writes out what is still pending, so the end of an
                // answer gets through; abort() would throw it away.
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    quint16 m_targetPort;
    int m_connections = 0;
};

} // namespace

Q_DECLARE_METATYPE(WharfenPromoCall)
Q_DECLARE_METATYPE(WharfenMemberSession)

class TestPromoAPI : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Checks before sending: each refusal has its status and sentence, and
    // nothing reaches the network.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<WharfenPromoCall>("call");
        QTest::addColumn<WharfenMemberSession>("session");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        const WharfenMemberSession valid = sessionFor(serviceBase);
        // The session ends at exactly the clock's current time. The rows using it show that a
        // session is already over at that moment, not only after it.
        const WharfenMemberSession expiredNow = sessionFor(serviceBase, now);
        const QString unreadable = WharfenPromoAPIError::unreadableSavedBodyMessage;
        const QString badAddress = WharfenPromoAPIError::invalidAddressMessage;
        const QString signIn = WharfenPromoAPIError::signInAgainMessage;
        auto raw = [](QByteArray body) {
            return WharfenPromoCall{.method = "POST", .path = {"p", "apple", "generation-jobs", "prepare"},
                                    .rawBody = std::move(body)};
        };
        auto path = [](QStringList components) { return WharfenPromoCall{.path = std::move(components)}; };

        // This call is wrong in two ways, and the expected message shows the order of the checks:
        // the bodies are looked at before the session. With the order reversed it would fail with
        // 401.
        QTest::newRow("two bodies, expired session")
            << WharfenPromoCall{.method = "POST", .path = {"x"}, .jsonBody = QJsonObject{}, .rawBody = "{}"}
            << expiredNow << 0 << WharfenPromoAPIError::bothBodiesMessage;
        // The frame around the text takes 8 bytes, {"a":" and "}, so 128000 - 7 filler bytes make
        // 128,001, one over the limit. buildsTheRequest() uses one filler byte less and must pass.
        QByteArray tooLong = "{\"a\":\"" + QByteArray(128000 - 7, 'x') + "\"}";
        QTest::newRow("raw body of 128,001 bytes") << raw(tooLong) << valid << 0 << unreadable;
        // An empty raw body is refused like a damaged one and is not taken to mean that there is
        // no body.
        QTest::newRow("empty raw body") << raw("") << valid << 0 << unreadable;
        QTest::newRow("raw body holding an array") << raw("[1]") << valid << 0 << unreadable;
        QTest::newRow("session expiring now") << path({"x"}) << expiredNow << 401 << signIn;
        QTest::newRow("session over http") << path({"x"}) << sessionFor(QUrl("http://wharfen.test")) << 401 << signIn;
        // A line break in a header value would end that line and start another header, so such a
        // token is turned down with the same 401 as an expired session.
        WharfenMemberSession splitToken = valid;
        splitToken.accessToken = QStringLiteral("tok\r\nX-Injected: 1");
        QTest::newRow("token with a line break") << path({"x"}) << splitToken << 401 << signIn;
        QTest::newRow("empty component") << path({"p", ""}) << valid << 0 << badAddress;
        // A component stands for one path segment, so a slash inside it is refused, not encoded.
        // Dots alone are refused too, as URL rules read them as "this level" and "one level up".
        // Other special characters are allowed and encoded, as buildsTheRequest() shows.
        QTest::newRow("slash in component") << path({"p/../q"}) << valid << 0 << badAddress;
        QTest::newRow("dot") << path({"."}) << valid << 0 << badAddress;
        QTest::newRow("dot dot") << path({"p", ".."}) << valid << 0 << badAddress;
    }

    void refusedBeforeSending()
    {
        QFETCH(WharfenPromoCall, call);
        QFETCH(WharfenMemberSession, session);
        QFETCH(int, status);
        QFETCH(QString, message);
        ScriptedNetwork network;
        auto api = network.client();
        const auto error = awaitError<WharfenPromoAPIError>(api->requestBody(call, session));
        QCOMPARE(error, WharfenPromoAPIError(status, message));
        // The script is empty as well, so a request that did go out would both be listed here and
        // end in a different type of error.
        QVERIFY(network.requests.isEmpty());
    }

    void buildsTheRequest()
    {
        ScriptedNetwork network;
        auto api = network.client();
        const QByteArray saved = "{\"a\":\"" + QByteArray(128000 - 8, 'x') + "\"}"; // exactly the limit
        QCOMPARE(saved.size(), 128000);
        network.script = {answer(200, "{}"), answer(200, "{}")};
        // The base address ends in a slash here and has none in the next call. Both must lead to
        // /api/v1/member/promos, with neither a doubled nor a missing slash.
        await(api->requestBody({.method = "POST", .path = {"p", "apple", "generation-jobs", "prepare"},
                                .rawBody = saved, .timeout = 90},
                               sessionFor(QUrl("https://wharfen.test/api/"))));
        await(api->requestBody({.path = {"p q", "a?b#c%d"}, .query = {{"cursor", "a+b c&d=e"}}},
                               sessionFor(QUrl("https://wharfen.test/api"))));

        const WharfenPromoHTTPRequest &post = network.requests[0];
        QCOMPARE(post.url.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://wharfen.test/api/v1/member/promos/p/apple/generation-jobs/prepare"));
        // A raw body is sent byte for byte. Decoding it and writing it out again could change
        // spacing or member order.
        QCOMPARE(post.body, saved);
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));
        QCOMPARE(post.header("authorization"), QByteArray("Bearer tok-123"));
        // The call gives its time-out in seconds and the request holds milliseconds, so 90 becomes
        // 90000. The second call sets none and gets the default of 60 seconds.
        QCOMPARE(post.timeout, milliseconds(90000));

        const WharfenPromoHTTPRequest &get = network.requests[1];
        // A "?" or "#" left as it is would end the path early, and "&" or "=" would split the
        // query value. The plus sign becomes %2B because many servers read a bare plus in a query
        // as a space.
        QCOMPARE(get.url.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://wharfen.test/api/v1/member/promos/p%20q/a%3Fb%23c%25d?cursor=a%2Bb%20c%26d%3De"));
        QVERIFY(!get.header("Content-Type"));
        QCOMPARE(get.header("Accept"), QByteArray("application/json"));
        QCOMPARE(get.timeout, milliseconds(60000));

        // An empty query list must leave no query at all, not even a trailing question mark.
        QVERIFY(!WharfenPromoAPI::promoURL(serviceBase, {"x"}, {})->hasQuery());
        // Two calls were answered, yet the flag stays false because the transport was scripted.
        // sendsAuthorizedJsonOverHttps() checks the opposite case with the real one.
        QVERIFY(!api->hasUsedNetwork());
    }

    // How an answer becomes the error of the call.
    void answerMapping_data()
    {
        QTest::addColumn<WharfenPromoHTTPResult>("reply");
        QTest::addColumn<WharfenPromoAPIError>("expected");
        using E = WharfenPromoAPIError;
        const QString invalid = E::invalidResponseMessage;

        // The service's own message "No pool." is replaced by a fixed sentence, but its error code
        // is kept. The 401 and 403 rows also expect fixed sentences, while 409, 412 and 422 pass
        // on the service's message.
        QTest::newRow("404 keeps its own sentence")
            << answer(404, R"({"error":"pool_missing","message":"No pool."})")
            << E(404, "Wharfen promos are unavailable. Try again later.", QStringLiteral("pool_missing"));
        QTest::newRow("403") << answer(403, "{}")
                             << E(403, "An owner or administrator account is required for promos.");
        QTest::newRow("401") << answer(401, R"({"error":"token_expired"})")
                             << E(401, "Your Wharfen session expired. Sign in again.", QStringLiteral("token_expired"));
        QTest::newRow("409 with code")
            << answer(409, R"({"error":"snapshot_changed","message":"Your saved codes changed."})")
            << E(409, "Your saved codes changed.", QStringLiteral("snapshot_changed"));
        QTest::newRow("500 not JSON") << answer(500, "<html>oops</html>")
                                      << E(500, "Wharfen could not complete this request (500).");
        // A message that is present but empty is kept as it is. The general sentence with the
        // status number is used only when no message could be read.
        QTest::newRow("422 empty message") << answer(422, R"({"message":""})") << E(422, "");
        // One member of the wrong type discards the whole error body: the expected error has
        // neither the message nor the code "x", although that code on its own was readable.
        QTest::newRow("message of the wrong type")
            << answer(400, R"({"error":"x","message":7})") << E(400, "Wharfen could not complete this request (400).");
        // An empty address counts as no address, and the message and code next to it survive. This
        // is milder than the wrong type above, which costs the whole body.
        QTest::newRow("empty setup url") << answer(412, R"({"error":"setup","message":"Fix it.","setupUrl":""})")
                                         << E(412, "Fix it.", QStringLiteral("setup"));
        QTest::newRow("setup url") << answer(412, "{\"message\":\"Fix it.\",\"setupUrl\":\"https:\\/\\/wharfen.app/a\"}")
                                   << E(412, "Fix it.", std::nullopt, QUrl("https://wharfen.app/a"));
        // A redirect is reported as an error with its own status, and the Location header is not
        // used.
        QTest::newRow("302 is not followed") << answer(302, "", {{"Location", "https://elsewhere.test/"}})
                                             << E(302, "Wharfen could not complete this request (302).");
        // Status and body are fine here, so only the address of the answer can cause the refusal.
        // Status 0 marks errors found by the client itself, as opposed to a status sent by the
        // service.
        QTest::newRow("another host")
            << answer(200, policyAnswer, {}, QUrl("https://evil.test/v1/member/promos/policy")) << E(0, invalid);
        QTest::newRow("plain http") << answer(200, policyAnswer, {}, QUrl("http://wharfen.test/v1/member/promos/policy"))
                                    << E(0, invalid);
        WharfenPromoHTTPResult notHttp = answer(200, policyAnswer);
        notHttp.response.statusCode.reset();
        QTest::newRow("not HTTP") << notHttp << E(0, invalid);
        // A 204 counts as success, but the caller asked for a record and an empty body cannot
        // supply one, so the call still fails.
        QTest::newRow("204 without body") << answer(204) << E(0, E::unreadableResponseMessage);
        // The body lacks defaultWebCodes. A missing member makes the answer unreadable and is not
        // filled in with a default.
        QTest::newRow("member missing")
            << answer(200, R"({"policy":{"schemaVersion":1,"offlineCodesPerDevice":5,"revision":8}})")
            << E(0, E::unreadableResponseMessage);
    }

    void answerMapping()
    {
        QFETCH(WharfenPromoHTTPResult, reply);
        QFETCH(WharfenPromoAPIError, expected);
        ScriptedNetwork network;
        // A single outcome is scripted. A second attempt would raise a PlatformError in place of
        // the WharfenPromoAPIError expected below, so an unwanted retry fails the test too.
        network.script = {reply};
        auto api = network.client();
        const auto error = awaitError<WharfenPromoAPIError>(
            api->request<WharfenPolicyResponse>({.method = "PUT", .path = {"policy"}}, sessionFor(serviceBase)));
        QCOMPARE(error, expected);
        QCOMPARE(QString::fromUtf8(error.what()), expected.message);
    }

    // The answer records of the second group go through the same routine.
    void secondGroupAnswers_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        const QByteArray details = R"({"schemaVersion":1,"productKind":"app","codeKind":"oneTime","environment":"production"})";
        QTest::newRow("empty batch resolution") << "resolution" << QByteArray("{}") << true;
        // A null match is read like an absent one, so "no match" can be written in either way.
        QTest::newRow("batch resolution with null match") << "resolution" << QByteArray(R"({"match":null})") << true;
        QTest::newRow("empty policy answer") << "policy" << QByteArray("{}") << false;
        QTest::newRow("details answer") << "details"
            << QByteArray(R"({"offerId":"o","publicName":"p","detailsUpdatedAt":"2025-03-01T00:00:00Z","details":)"
                          + details + "}") << true;
        QTest::newRow("details stamp as number") << "details"
            << QByteArray(R"({"offerId":"o","publicName":"p","detailsUpdatedAt":5,"details":)" + details + "}")
            << false;
        // The extra member "x" must not disturb decoding, so the service may add members without
        // breaking this client.
        QTest::newRow("verification answer") << "verification"
            << QByteArray(R"({"appleVerification":{"scope":"batchMetadata","status":"unverified","totalCodes":0,
                "verifiedCodes":0,"unverifiedCodes":0,"batches":[],"individualRedemptionVerified":false},"x":1})")
            << true;
        QTest::newRow("distribution answer without updatedAt") << "distribution"
            << QByteArray(R"({"distribution":{"productId":"p","offerId":"o","webCodeCount":1,"kippetCodeCount":1,
                "sharedCodeCount":0,"availableCount":1,"heldCount":0,"enabled":true}})") << false;
        QTest::newRow("job list") << "jobs" << QByteArray(R"({"jobs":[]})") << true;
        QTest::newRow("job answer without job") << "job" << QByteArray("{}") << false;
        // The body says "option" where the record needs "options". The unknown member is ignored
        // and the missing one makes the answer unreadable.
        QTest::newRow("options answer without options") << "options" << QByteArray(R"({"option":{}})") << false;
        QTest::newRow("purchase page") << "purchases"
            << QByteArray(R"({"catalog":{"productId":"p","appStoreId":"1","purchases":[],"nextCursor":""}})") << true;
        QTest::newRow("availability answer") << "availability"
            << QByteArray(R"({"productId":"p","purchaseAvailability":{"status":"none","stale":false}})") << true;
    }

    void secondGroupAnswers()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        // Built once, on the first row, and shared by the later ones. That works because the
        // readers capture nothing and get the client and session passed in on each call.
        static const QHash<QString, AnswerReader> readers = {
            {"resolution", readAs<WharfenBatchResolution>()},
            {"policy", readAs<WharfenPolicyResponse>()},
            {"details", readAs<WharfenPromoDetailsResponse>()},
            {"verification", readAs<WharfenAppleVerificationResponse>()},
            {"distribution", readAs<WharfenDistributionResponse>()},
            {"jobs", readAs<WharfenGenerationJobsResponse>()},
            {"job", readAs<WharfenGenerationJobResponse>()},
            {"options", readAs<WharfenAppleGenerationOptionsResponse>()},
            {"purchases", readAs<WharfenApplePurchaseResponse>()},
            {"availability", readAs<WharfenPurchaseAvailabilityResponse>()},
        };
        ScriptedNetwork network;
        network.script = {answer(200, body)};
        auto api = network.client();
        if (readable) {
            // A readable row passes when the call ends without an error. An unreadable one has to
            // fail with exactly the "unreadable response" error.
            await(readers.value(record)(*api, sessionFor(serviceBase)));
        } else {
            QCOMPARE(awaitError<WharfenPromoAPIError>(readers.value(record)(*api, sessionFor(serviceBase))),
                     WharfenPromoAPIError(0, WharfenPromoAPIError::unreadableResponseMessage));
        }
    }

    void retrySafety_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("safe");
        // The device id is in upper case and the request id in lower case, so both spellings of a
        // UUID have to be accepted.
        const QByteArray device = R"("deviceId":"5B0E8A34-1C2D-4E5F-8A9B-0C1D2E3F4A5B")";
        const QByteArray request = R"("requestId":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9")";
        const QByteArray deletion = "{" + device + "," + request + R"(,"codeIds":[],"expectedRevision":"r1"})";

        QTest::newRow("GET with any body") << "GET" << QStringList{"a"} << QByteArray("{}") << true;
        QTest::newRow("GET without body") << "GET" << QStringList{} << QByteArray() << true;
        // An empty codeIds list does not stop a deletion from being safe to repeat, whereas
        // completing a handoff needs at least one code, as the rows further down show.
        QTest::newRow("DELETE codes, empty codeIds") << "DELETE" << QStringList{"p", "codes"} << deletion << true;
        QTest::newRow("DELETE offer") << "DELETE" << QStringList{"p", "offers", "o"} << deletion << true;
        // The revision has to be text. The number 3 makes the deletion unsafe to repeat although
        // the path and both ids are right.
        QTest::newRow("DELETE with numeric revision")
            << "DELETE" << QStringList{"p", "codes"}
            << QByteArray("{" + device + "," + request + R"(,"codeIds":[],"expectedRevision":3})") << false;
        QTest::newRow("DELETE of another path") << "DELETE" << QStringList{"p", "offers"} << deletion << false;
        QTest::newRow("complete with codes")
            << "POST" << QStringList{"p", "handoffs", "h", "complete"}
            << QByteArray("{" + device + R"(,"codeIds":["c1"]})") << true;
        QTest::newRow("complete without codes")
            << "POST" << QStringList{"p", "handoffs", "h", "complete"} << QByteArray("{" + device + R"(,"codeIds":[]})")
            << false;
        QTest::newRow("other action") << "POST" << QStringList{"p", "handoffs", "h", "reopen"}
                                      << QByteArray("{" + device + R"(,"codeIds":["c1"]})") << false;
        // A reservation qualifies through its device id and request id together, and the request
        // id must be a real UUID: "r-1" in the next row is not enough.
        QTest::newRow("reservation") << "POST" << QStringList{"p", "handoffs"}
                                     << QByteArray("{" + device + "," + request + "}") << true;
        QTest::newRow("reservation without UUID request id")
            << "POST" << QStringList{"p", "handoffs"} << QByteArray("{" + device + R"(,"requestId":"r-1"})") << false;
        // The body has the same ids as the safe reservation above, but a PUT to this path is still
        // not repeated.
        QTest::newRow("PUT") << "PUT" << QStringList{"policy"} << QByteArray("{" + device + "," + request + "}")
                             << false;
        QTest::newRow("POST without JSON body") << "POST" << QStringList{"p", "handoffs"} << QByteArray() << false;
        // The method is compared with regard to case, so only "GET" in capitals gets the treatment
        // of a GET.
        QTest::newRow("lower-case get") << "get" << QStringList{"a"} << QByteArray() << false;
    }

    void retrySafety()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, safe);
        // An empty column stands for a call without a JSON body. It has to stay an empty optional,
        // since an empty object would be a different input.
        std::optional<QJsonObject> json;
        if (!body.isEmpty())
            json = QJsonDocument::fromJson(body).object();
        QCOMPARE(WharfenPromoAPI::isRetrySafe(method, path, json), safe);
    }

    // Which failures are sent again, how often and after which waits.
    void retryPolicy_data()
    {
        // Each row lists the outcomes the network gives and the waits expected between them. A row
        // with n outcomes expects exactly n attempts, so a final failure has one outcome and no
        // waits.
        QTest::addColumn<bool>("retrySafe");
        QTest::addColumn<QList<ScriptedNetwork::Outcome>>("script");
        QTest::addColumn<QList<milliseconds>>("waits");
        QTest::addColumn<int>("finalStatus"); // -1: fails with the network error

        const auto timedOut = urlError(PlatformError::urlTimedOut);
        auto busy = [](QByteArray retryAfter = {}) {
            WharfenHTTPHeaders headers;
            if (!retryAfter.isEmpty())
                headers.append({"retry-after", retryAfter});
            return answer(503, "{}", headers);
        };
        using L = QList<ScriptedNetwork::Outcome>;
        using W = QList<milliseconds>;
        // Three attempts are the limit. The wait doubles from 250 to 500 ms, and none follows the
        // last failure, so there is one wait fewer than there are attempts.
        QTest::newRow("timeouts, three attempts") << true << L{timedOut, timedOut, timedOut}
                                                  << W{milliseconds(250), milliseconds(500)} << -1;
        QTest::newRow("lost connection, then answer")
            << true << L{urlError(PlatformError::urlConnectionLost), answer(200, "{}")} << W{milliseconds(250)} << 200;
        QTest::newRow("refused connection, then answer")
            << true << L{urlError(PlatformError::urlCannotConnect), answer(200, "{}")} << W{milliseconds(250)} << 200;
        // An unknown host ends the send at once even for a repeatable request, unlike a time-out,
        // a lost connection or a refused one.
        QTest::newRow("unknown host is final") << true << L{urlError(PlatformError::urlCannotFindHost)} << W{} << -1;
        QTest::newRow("timeout of an unsafe request") << false << L{timedOut} << W{} << -1;
        QTest::newRow("503 three times") << true << L{busy(), busy(), busy()}
                                         << W{milliseconds(250), milliseconds(500)} << 503;
        QTest::newRow("503 of an unsafe request") << false << L{busy()} << W{} << 503;
        QTest::newRow("Retry-After 2") << true << L{busy("2"), answer(200, "{}")} << W{milliseconds(2000)} << 200;
        QTest::newRow("Retry-After 5") << true << L{busy("5"), answer(200, "{}")} << W{milliseconds(5000)} << 200;
        // Five seconds is still waited for, six is not. The client then does not shorten the wait
        // but gives up at once and returns the 503.
        QTest::newRow("Retry-After 6") << true << L{busy("6")} << W{} << 503;
        // A negative number, a past date or text that cannot be read does not stop the retry; the
        // client falls back to its own back-off of 250 ms.
        QTest::newRow("Retry-After -3") << true << L{busy("-3"), answer(200, "{}")} << W{milliseconds(250)} << 200;
        // The service may lengthen the wait but not shorten it: 0.1 s is 100 ms, less than the 500
        // ms due before the third attempt, so 500 applies.
        QTest::newRow("Retry-After 0.1 on the second retry")
            << true << L{busy(), busy("0.1"), answer(200, "{}")} << W{milliseconds(250), milliseconds(500)} << 200;
        // The date is turned into a wait by subtracting the client's clock: 12:00:03 less 12:00:00
        // gives 3000 ms. The next row, at 9 seconds, is over the limit and ends the send.
        QTest::newRow("Retry-After date 3 s ahead")
            << true << L{busy("Sat, 01 Mar 2025 12:00:03 GMT"), answer(200, "{}")} << W{milliseconds(3000)} << 200;
        QTest::newRow("Retry-After date 9 s ahead") << true << L{busy("Sat, 01 Mar 2025 12:00:09 GMT")} << W{} << 503;
        QTest::newRow("Retry-After date past")
            << true << L{busy("Sat, 01 Mar 2025 11:00:00 GMT"), answer(200, "{}")} << W{milliseconds(250)} << 200;
        QTest::newRow("Retry-After nonsense")
            << true << L{busy("soon"), answer(200, "{}")} << W{milliseconds(250)} << 200;
        // The number is read strictly, so the leading blank makes " 2" unreadable and the wait
        // stays at 250 ms.
        QTest::newRow("Retry-After with a blank") << true << L{busy(" 2"), answer(200, "{}")}
                                                  << W{milliseconds(250)} << 200;
        // These statuses are retried like 503. The third attempt is the last, so its 504 is what
        // the caller gets back.
        QTest::newRow("408, 502 and 504") << true << L{answer(408), answer(502), answer(504)}
                                          << W{milliseconds(250), milliseconds(500)} << 504;
        QTest::newRow("500 is final") << true << L{answer(500)} << W{} << 500;
        QTest::newRow("429 is final") << true << L{answer(429)} << W{} << 429;
    }

    void retryPolicy()
    {
        QFETCH(bool, retrySafe);
        QFETCH(QList<ScriptedNetwork::Outcome>, script);
        QFETCH(QList<milliseconds>, waits);
        QFETCH(int, finalStatus);
        ScriptedNetwork network;
        const qsizetype attempts = script.size();
        network.script = script;
        auto api = network.client();
        WharfenPromoHTTPRequest request;
        request.url = QUrl(QStringLiteral("https://wharfen.test/v1/member/promos"));
        // send() throws only for network failures. An HTTP error status comes back as a normal
        // result, here the 503 or 500 of the row, and becomes an error later, in request().
        if (finalStatus < 0) {
            const auto error = awaitError<PlatformError>(api->send(request, retrySafe));
            QCOMPARE(error.domain(), PlatformError::urlDomain);
        } else {
            QCOMPARE(*await(api->send(request, retrySafe)).response.statusCode, finalStatus);
        }
        // Equal counts mean that the script was used up and that nothing was sent beyond it.
        QCOMPARE(network.requests.size(), attempts);
        QCOMPARE(network.waits, waits);
    }

    // An HTTP date names its own zone: a time that does not exist in this
    // device's zone (the spring-forward gap) is still read.
    void retryAfterDateIgnoresTheLocalZone()
    {
        // TZ belongs to the whole process, so the old value is kept and put back for the tests
        // that follow.
        const QByteArray savedZone = qgetenv("TZ");
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3"); // 02:00-03:00 on 30 March 2025 is skipped here
        tzset();
        // Both this moment and the header's 02:30:01 fall into the hour that the local zone skips.
        // Read as UTC they are 3 seconds apart; read as local time, the date would not exist.
        const QDateTime now(QDate(2025, 3, 30), QTime(2, 29, 58), Qt::UTC);
        WharfenPromoHTTPResponse busy;
        busy.statusCode = 503;
        busy.headers = {{"Retry-After", "Sun, 30 Mar 2025 02:30:01 GMT"}};
        const auto wait = WharfenPromoAPI::retryAfterDelay(1, busy, now);
        // The zone is restored before the result is compared, because a failing QCOMPARE leaves
        // the function at once. A null value means that TZ was not set, which differs from set but
        // empty. The C library takes the change over only at tzset().
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
        QCOMPARE(wait, std::optional<milliseconds>(milliseconds(3000)));
    }

    void cancellation()
    {
        // Before the first attempt: nothing is sent.
        ScriptedNetwork network;
        auto api = network.client();
        CancellationSource cancelled;
        cancelled.cancel();
        awaitError<CancelledError>(api->send({}, true, cancelled.token()));
        QVERIFY(network.requests.isEmpty());

        // During the back-off of the real wait: the send ends at once.
        network.script = {urlError(PlatformError::urlTimedOut)};
        // This client has the real delay but the scripted network, so the time measured below is
        // the back-off alone.
        WharfenPromoAPI sleeping(WharfenPromoAPI::defaultRetryDelay, network.transport());
        CancellationSource source;
        // The first attempt fails at once and starts a wait of 250 ms; cancelling after 50 ms
        // falls in the middle of it.
        QTimer::singleShot(50, [&source] { source.cancel(); });
        QElapsedTimer clock;
        clock.start();
        awaitError<CancelledError>(sleeping.send({}, true, source.token()));
        // Less than the full 250 ms, so the wait was cut short and not merely followed by a check.
        // The count below also includes the first half of the test, where nothing was sent.
        QVERIFY(clock.elapsed() < 240);
        QCOMPARE(network.requests.size(), 1);
    }

    // ---- against the local HTTPS test service ----

    void sendsAuthorizedJsonOverHttps()
    {
        TestHttpsServer server;
        server.respond("PUT", "/v1/member/promos/policy", TestHttpsServer::Response::text(policyAnswer));
        // The path is registered in plain form, with a blank and a question mark. The request only
        // finds it if the client encodes both and the server decodes them to the same text.
        server.respond("GET", "/v1/member/promos/p 1/offers/o?1/deletion-preview",
                       TestHttpsServer::Response::text(R"({"preview":{"productId":"p 1","offerId":"o?1",
                           "offerName":"n","updatedAt":"u","revision":"r","codeIds":["c"],"total":1,"webCount":0,
                           "privateCount":1,"heldHere":0,"heldElsewhere":0,"canDeleteOffer":true}})"));
        WharfenPromoAPI api;
        // The server's certificate is not one the system trusts, so the client needs this
        // configuration. untrustedCertificateIsRefused() shows what happens without it.
        api.setSslConfiguration(server.clientSslConfiguration());
        const auto session = sessionFor(server.baseUrl());

        const auto policy = await(api.request<WharfenPolicyResponse>(
            {.method = "PUT", .path = {"policy"},
             .jsonBody = QJsonObject{{"offlineCodesPerDevice", 5}, {"defaultWebCodes", 20}, {"expectedRevision", 7}}},
            session));
        QCOMPARE(policy.policy.revision, 8);
        const auto preview = await(api.request<WharfenDeletionPreviewResponse>(
            {.path = {"p 1", "offers", "o?1", "deletion-preview"}, .query = {{"deviceId", "a+b"}}}, session));
        QCOMPARE(preview.preview.offerId, QStringLiteral("o?1"));

        const auto put = server.requests().at(0);
        QCOMPARE(put.header("authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(put.header("content-type"), QByteArray("application/json"));
        QCOMPARE(put.header("accept"), QByteArray("application/json"));
        QCOMPARE(put.jsonBody().value("expectedRevision").toInt(), 7);
        QVERIFY(!put.hasHeader("cookie"));
        const auto get = server.requests().at(1);
        QVERIFY(!get.hasHeader("content-type"));
        // The value is compared in its encoded form to show that the plus sign really travelled as
        // %2B.
        QCOMPARE(get.query.queryItemValue("deviceId", QUrl::FullyEncoded), QStringLiteral("a%2Bb"));
        QVERIFY(api.hasUsedNetwork());
    }

    void serviceFailures()
    {
        TestHttpsServer server;
        server.respond("GET", "/v1/member/promos/gone", statusOnly(401));
        server.respond("PUT", "/v1/member/promos/policy",
                       TestHttpsServer::Response::json(QJsonObject{{"error", "revision_changed"},
                                                                   {"message", "Someone else changed the policy."}},
                                                       409));
        // The target is registered for PUT only, and the count further down must stay at the one
        // PUT sent by the test. A followed redirect would add a second request there.
        server.respond("GET", "/v1/member/promos/moved", TestHttpsServer::Response::redirect("/v1/member/promos/policy"));
        // A 407 normally starts a proxy login. Coming from the service itself, it has to be
        // reported like other error statuses, with the message and code from its body.
        server.respond("GET", "/v1/member/promos/proxy",
                       TestHttpsServer::Response::json(QJsonObject{{"error", "proxy"}, {"message", "Not here."}}, 407)
                           .withHeader("Proxy-Authenticate", "Basic realm=\"w\""));
        server.respond("GET", "/v1/member/promos/html", TestHttpsServer::Response::text("<html></html>"));
        server.respond("GET", "/v1/member/promos/partial",
                       TestHttpsServer::Response::text(R"({"policy":{"schemaVersion":1}})"));
        WharfenPromoAPI api;
        api.setSslConfiguration(server.clientSslConfiguration());
        const auto session = sessionFor(server.baseUrl());
        // Each call asks for a policy record and must fail, so the "html" and "partial" answers,
        // both with status 200, fail in decoding.
        auto call = [&](const char *method, const char *path) {
            return awaitError<WharfenPromoAPIError>(api.request<WharfenPolicyResponse>(
                {.method = QLatin1String(method), .path = {QLatin1String(path)}}, session));
        };

        QCOMPARE(call("GET", "gone"), WharfenPromoAPIError(401, "Your Wharfen session expired. Sign in again."));
        QCOMPARE(call("PUT", "policy"),
                 WharfenPromoAPIError(409, "Someone else changed the policy.", QStringLiteral("revision_changed")));
        QCOMPARE(call("GET", "moved").status, 302);
        QCOMPARE(call("GET", "proxy"), WharfenPromoAPIError(407, "Not here.", QStringLiteral("proxy")));
        QCOMPARE(server.requests("/v1/member/promos/policy").size(), 1); // the redirect was not followed
        QCOMPARE(call("GET", "html"), WharfenPromoAPIError(0, WharfenPromoAPIError::unreadableResponseMessage));
        QCOMPARE(call("GET", "partial"), WharfenPromoAPIError(0, WharfenPromoAPIError::unreadableResponseMessage));
    }

    void serviceRetries()
    {
        TestHttpsServer server;
        // Both routes share this counter, and even values answer 503. The GET uses 0 and 1,
        // failing and then succeeding; the PUT meets 2, gets a 503 and is not repeated. That adds
        // up to the three requests checked below.
        int answered = 0;
        auto busyOnce = [&answered](const TestHttpsServer::Request &) {
            return answered++ % 2 == 0 ? statusOnly(503)
                                       : TestHttpsServer::Response::text(policyAnswer);
        };
        server.route("GET", "/v1/member/promos/policy", busyOnce);
        server.route("PUT", "/v1/member/promos/policy", busyOnce);
        server.respond("GET", "/v1/member/promos/slow", TestHttpsServer::Response::text(policyAnswer).delayed(2000));
        QList<milliseconds> waits;
        WharfenPromoAPI api([&waits](milliseconds d, CancellationToken) -> QCoro::Task<void> {
            waits.append(d);
            co_return;
        });
        api.setSslConfiguration(server.clientSslConfiguration());
        const auto session = sessionFor(server.baseUrl());

        QCOMPARE(await(api.request<WharfenPolicyResponse>({.path = {"policy"}}, session)).policy.revision, 8);
        QCOMPARE(waits, QList<milliseconds>{milliseconds(250)});
        QCOMPARE(awaitError<WharfenPromoAPIError>(
                     api.request<WharfenPolicyResponse>({.method = "PUT", .path = {"policy"}}, session))
                     .status,
                 503);
        QCOMPARE(server.requests("/v1/member/promos/policy").size(), 3); // GET twice, PUT once

        // A time-out is a connection failure: a GET goes out three times.
        waits.clear();
        // The answer comes after 2 seconds and the call allows 0.2, so each attempt times out. Two
        // recorded waits mean three attempts.
        const auto timedOut = awaitError<PlatformError>(
            api.request<WharfenPolicyResponse>({.path = {"slow"}, .timeout = 0.2}, session));
        QVERIFY(timedOut.is(PlatformError::urlDomain, PlatformError::urlTimedOut));
        QCOMPARE(waits.size(), 2);
    }

    // A service that applies a request and then loses the connection: the
    // sends counted on the service's side. Only the retry policy sends again,
    // one send per attempt with the back-off between them.
    void droppedConnectionIsSentOncePerAttempt_data()
    {
        QTest::addColumn<WharfenPromoCall>("call");
        QTest::addColumn<bool>("stall"); // no answer in time instead of a drop
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("errorCode");
        // The body holds an expected revision but no device or request id, and the method is PUT,
        // so the client must not send it again by itself.
        const QJsonObject policy{{"offlineCodesPerDevice", 5}, {"defaultWebCodes", 20}, {"expectedRevision", 7}};
        const QString device = QStringLiteral("0F6A6E8B-3C1D-4E55-9D2A-5B7C8D9E0F11");
        const QString request = QStringLiteral("5D1E7A30-8B2C-4F6D-A1E9-3C4B5A697881");
        QTest::newRow("PUT") << WharfenPromoCall{.method = "PUT", .path = {"policy"}, .jsonBody = policy} << false << 1
                             << int(PlatformError::urlConnectionLost);
        QTest::newRow("POST") << WharfenPromoCall{.method = "POST", .path = {"p", "apple", "generation-jobs"},
                                                  .jsonBody = QJsonObject{{"offerId", "o"}}}
                              << false << 1 << int(PlatformError::urlConnectionLost);
        QTest::newRow("PUT timing out") << WharfenPromoCall{.method = "PUT", .path = {"policy"}, .jsonBody = policy,
                                                            .timeout = 0.2}
                                        << true << 1 << int(PlatformError::urlTimedOut);
        QTest::newRow("GET") << WharfenPromoCall{.path = {"live-list"}} << false << 3
                             << int(PlatformError::urlConnectionLost);
        // The same kind of loss as in the POST row above, but the device id and the UUID request
        // id make this one repeatable, so it goes out three times.
        QTest::newRow("retry-safe POST")
            << WharfenPromoCall{.method = "POST", .path = {"p", "handoffs"},
                                .jsonBody = QJsonObject{{"deviceId", device}, {"requestId", request}}}
            << false << 3 << int(PlatformError::urlConnectionLost);
    }
    void droppedConnectionIsSentOncePerAttempt()
    {
        QFETCH(WharfenPromoCall, call);
        QFETCH(bool, stall);
        QFETCH(int, sends);
        QFETCH(int, errorCode);
        TestHttpsServer server;
        const QString path = QStringLiteral("/v1/member/promos/") + call.path.join(QLatin1Char('/'));
        // The star matches any method, so one registration serves each row. The stalled answer
        // needs 3 seconds, far longer than the 0.2 allowed by the call.
        server.respond("*", path, stall ? statusOnly(200).delayed(3000) : TestHttpsServer::Response::dropped());
        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        // Times are taken when a request reaches the server, so a repeat made below the client's
        // own retry code would be seen as well.
        connect(&server, &TestHttpsServer::requestReceived, this, [&] { arrivals.append(clock.elapsed()); });
        WharfenPromoAPI api; // the real back-off
        api.setSslConfiguration(server.clientSslConfiguration());

        const auto error = awaitError<PlatformError>(
            api.request<WharfenPolicyResponse>(call, sessionFor(server.baseUrl())));
        QVERIFY2(error.is(PlatformError::urlDomain, errorCode), qPrintable(error.description()));
        // What the window shows is worded for people, not the socket's text.
        QCOMPARE(error.description(), errorCode == int(PlatformError::urlTimedOut)
                                          ? QStringLiteral("The request timed out.")
                                          : QStringLiteral("The network connection was lost."));
        QCOMPARE(server.requests(path).size(), sends);
        // The gaps have to be at least 250 and then 500 ms, less 5 ms for the rounding of the
        // clock: 245 for i = 1 and 495 for i = 2.
        for (int i = 1; i < arrivals.size(); ++i)
            QVERIFY(arrivals[i] - arrivals[i - 1] >= 250 * i - 5);
        if (sends == 1)
            QVERIFY(clock.elapsed() < 2000); // failed at once, no second attempt
    }

    void lostConnectionIsRetried()
    {
        TestHttpsServer server;
        server.respond("GET", "/v1/member/promos/policy", TestHttpsServer::Response::text(policyAnswer));
        DroppingRelay relay(server.port());
        QList<milliseconds> waits;
        WharfenPromoAPI api([&waits](milliseconds d, CancellationToken) -> QCoro::Task<void> {
            waits.append(d);
            co_return;
        });
        api.setSslConfiguration(server.clientSslConfiguration());
        // Only the port changes. The relay passes the encrypted bytes through unread, so the host
        // name and certificate are still those of the test server and the second connection is
        // accepted.
        QUrl base = server.baseUrl();
        base.setPort(relay.port());
        QCOMPARE(await(api.request<WharfenPolicyResponse>({.path = {"policy"}}, sessionFor(base))).policy.revision, 8);
        // One connection was cut and one relayed, which matches the single wait of 250 ms.
        QCOMPARE(relay.connections(), 2);
        QCOMPARE(waits, QList<milliseconds>{milliseconds(250)});
    }

    void untrustedCertificateIsRefused()
    {
        TestHttpsServer server;
        server.respond("GET", "/v1/member/promos/policy", TestHttpsServer::Response::text(policyAnswer));
        WharfenPromoAPI api; // the system's trust only
        const auto error = awaitError<PlatformError>(
            api.request<WharfenPolicyResponse>({.path = {"policy"}}, sessionFor(server.baseUrl())));
        QVERIFY(error.is(PlatformError::urlDomain, PlatformError::urlSecureConnectionFailed));
        // The TLS handshake fails before any HTTP is sent, so the server sees no request and the
        // session's token does not leave the client.
        QVERIFY(server.requests().isEmpty());
    }

    void oversizedAnswerIsCutOff()
    {
        TestHttpsServer server;
        // One byte over the limit, made of blanks. The expected error is about the length, so the
        // answer was stopped for its size and did not reach the JSON decoder.
        server.respond("GET", "/v1/member/promos/policy",
                       TestHttpsServer::Response::text(QByteArray(WharfenPromoAPI::maximumResponseBytes + 1, ' ')));
        WharfenPromoAPI api;
        api.setSslConfiguration(server.clientSslConfiguration());
        const auto error = awaitError<PlatformError>(
            api.request<WharfenPolicyResponse>({.path = {"policy"}}, sessionFor(server.baseUrl())));
        QVERIFY(error.is(PlatformError::urlDomain, PlatformError::urlDataLengthExceedsMaximum));
    }
};

// Starts the tests with a QCoreApplication, which supplies the event loop for sockets and timers
// without needing a display. The .moc file below has to be included because the Q_OBJECT class is
// defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestPromoAPI)
#include "tst_promoapi.moc"

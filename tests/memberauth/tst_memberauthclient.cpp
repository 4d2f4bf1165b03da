/*
 * Drives MemberAuthClient through sign-in and refresh against a local HTTPS service, and
 * SystemMemberAuthBrowser on its own. A typical test builds a client from a configuration, a
 * session store, a transport and a browser, and swaps one of them or one server answer to cause a
 * failure. It then checks three things: the session or error that came out, the requests the
 * server recorded, and what the store holds afterwards. The last two show that a refused step sent
 * nothing further and left the stored session alone.
 */
#include "memberauth/MemberAuthClient.h"
#include "memberauth/MemberAuthPKCE.h"
#include "tests/memberauth/SignInService.h"
#include "tests/support/AwaitTask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace kippet;
using namespace kippet::memberauth;
using namespace kippet::memberauth::testing;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;
using kippet::testsupport::TestHttpsServer;
using Response = TestHttpsServer::Response;

namespace {

// The first two must match the routes SignInService registers, since respond() replaces the answer
// for a path. Refresh has no route there, so the refresh tests set its answer themselves.
const QString clerkPath = QStringLiteral("/v1/auth/kippet/clerk-config");
const QString exchangePath = QStringLiteral("/v1/auth/kippet/exchange");
const QString refreshPath = QStringLiteral("/v1/auth/kippet/refresh");

// The identity equals SignInService's defaults, so a refresh payload matches it unless a test
// changes memberID or workspaceID. The token differs from the ones the service hands out, which
// shows whether a session was replaced.
WharfenMemberSession storedSession(const QUrl &base, QDateTime expiresAt)
{
    return WharfenMemberSession{QStringLiteral("old-token"),
                                base,
                                {QStringLiteral("mem_1"), QStringLiteral("ws_1")},
                                QStringLiteral("Penwick Studio"),
                                QStringLiteral("owner"),
                                {QStringLiteral("promos:read")},
                                expiresAt};
}

// Only save fails, so a sign-in gets through the browser and the exchange before it meets the
// error.
class FailingStore final : public MemberAuthSessionStore {
public:
    QCoro::Task<std::optional<WharfenMemberSession>> load(CancellationToken) override { co_return std::nullopt; }
    QCoro::Task<void> save(WharfenMemberSession, CancellationToken) override
    {
        throw MemberAuthError::sessionStoreFailure(-4);
        // Never reached, but a co_return is what makes this function a coroutine. Without it the
        // exception would leave the call itself instead of arriving through the task.
        co_return;
    }
    QCoro::Task<void> clear(CancellationToken) override { co_return; }
};

// A browser that fails with an error of its own.
class BrokenBrowser final : public MemberAuthBrowser {
public:
    QCoro::Task<QUrl> authenticate(QUrl, QString, QString, CancellationToken) override
    {
        // Deliberately not a MemberAuthError, so the client has to translate it.
        throw std::runtime_error("no display");
        co_return QUrl();
    }
};

} // namespace

class TestMemberAuthClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signsInEndToEndAndStoresInTheKeyring()
    {
        SignInService service;
        // A fresh name per run keeps this entry apart from real sessions and from other runs. The
        // entry is removed by clearSession near the end, so a check that fails before then leaves
        // it in the keyring.
        const QString storeService = QStringLiteral("test.kippet.session.") + QUuid::createUuid().toString();
        auto store = std::make_shared<KeychainMemberAuthSessionStore>(storeService);
        auto browser = makeFollowingBrowser(service.server);
        MemberAuthClient client(service.configuration(), store, service.transport(), browser.browser);

        const WharfenMemberSession session = await(client.signIn());
        QCOMPARE(service.exchangesAccepted, 1);
        QCOMPARE(session.accessToken, service.issuedToken);
        QCOMPARE(session.identity, (WharfenMemberIdentity{service.memberID, service.workspaceID}));
        QCOMPARE(session.workspaceName, std::optional<QString>(QStringLiteral("Penwick Studio")));
        QCOMPARE(session.scopes, (QList<QString>{QStringLiteral("promos:read"), QStringLiteral("promos:write")}));
        QVERIFY(!browser.browser->isWaiting());

        // The configuration request carries exactly the four items, in order.
        const auto clerk = service.server.requests(clerkPath);
        QCOMPARE(clerk.size(), 1);
        const auto items = clerk.first().query.queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto &item : items)
            names.append(item.first);
        QCOMPARE(names, (QStringList{QStringLiteral("state"), QStringLiteral("code_challenge"),
                                     QStringLiteral("code_challenge_method"), QStringLiteral("native_client")}));
        // The first item is the state: 32 random bytes give 43 URL-safe characters.
        QCOMPARE(items[0].second.size(), 43);
        QCOMPARE(clerk.first().header("accept"), QByteArray("application/json"));
        // The page was opened on the service origin (a bare path resolves there).
        QCOMPARE(browser.opened->size(), 1);
        QCOMPARE(browser.opened->first().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(browser.opened->first().path(), QStringLiteral("/sign-in"));

        // A new store reads the same session back from the keyring.
        KeychainMemberAuthSessionStore reader(storeService);
        QCOMPARE(await(reader.load()), std::optional<WharfenMemberSession>(session));
        QCOMPARE(await(client.loadSession()), std::optional<WharfenMemberSession>(session));
        await(client.clearSession());
        QCOMPARE(await(reader.load()), std::nullopt);
    }

    // The path column picks the step whose answer is replaced. Rows on the exchange path still
    // pass through the normal configuration and sign-in page first.
    void signInRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        const QString clerk = clerkPath;
        QTest::newRow("sign-in disabled") << clerk << 200 << QByteArray("{\"clerkEnabled\":false,\"signInUrl\":\"/s\"}")
                                          << MemberAuthError::authNotConfigured().description();
        QTest::newRow("no page") << clerk << 200 << QByteArray("{\"clerkEnabled\":true}")
                                 << MemberAuthError::authNotConfigured().description();
        QTest::newRow("http page") << clerk << 200
                                   << QByteArray("{\"clerkEnabled\":true,\"signInUrl\":\"http://w.example/s\"}")
                                   << MemberAuthError::authNotConfigured().description();
        // A missing clerkEnabled makes the answer unreadable, whereas in "no page" a missing
        // signInUrl only means that sign-in is not configured.
        QTest::newRow("config unreadable") << clerk << 200 << QByteArray("{\"signInUrl\":\"/s\"}")
                                           << MemberAuthError::invalidResponse().description();
        QTest::newRow("config 503") << clerk << 503 << QByteArray() << "Wharfen authentication failed (HTTP 503).";
        // The redirect is treated as a failure and not followed, and its plain-text body becomes
        // the message. With an empty body, as in "config 503", the message is built from the
        // status.
        QTest::newRow("config redirect") << clerk << 302 << QByteArray("elsewhere")
                                         << "elsewhere";
        QTest::newRow("exchange 400") << exchangePath << 400 << QByteArray("{\"error\":\"Code already used.\"}")
                                      << "Code already used.";
        // A 200 is not enough: the session's base URL must be https. The next row is well formed
        // too, but its expiry lies in the past.
        QTest::newRow("exchange invalid base URL")
            << exchangePath << 200
            << QByteArray("{\"token\":\"t\",\"baseUrl\":\"http://w.example\",\"workspaceId\":\"w\",\"memberId\":\"m\","
                          "\"scopes\":[],\"expiresAt\":\"2099-01-01T00:00:00Z\"}")
            << MemberAuthError::invalidSession().description();
        QTest::newRow("exchange expired session")
            << exchangePath << 200
            << QByteArray("{\"token\":\"t\",\"baseUrl\":\"https://w.example\",\"workspaceId\":\"w\",\"memberId\":\"m\","
                          "\"scopes\":[],\"expiresAt\":\"2001-01-01T00:00:00Z\"}")
            << MemberAuthError::invalidSession().description();
    }
    void signInRefusals()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        SignInService service;
        service.server.respond(path == clerkPath ? "GET" : "POST", path, Response::text(body, status));
        // The store starts with a session so that a failed sign-in which cleared or overwrote it
        // would be noticed; an empty store could not show that.
        const auto kept = storedSession(service.server.baseUrl(), QDateTime::currentDateTimeUtc().addDays(3));
        auto store = std::make_shared<InMemoryMemberAuthSessionStore>(kept);
        MemberAuthClient client(service.configuration(), store, service.transport(),
                                makeFollowingBrowser(service.server).browser);
        const auto error = awaitError<MemberAuthError>(client.signIn());
        QCOMPARE(error.description(), description);
        QCOMPARE(await(store->load()), std::optional<WharfenMemberSession>(kept)); // untouched
    }

    // The service applies the code exchange and the connection drops before
    // the answer: the exchange is not sent again (the code would then be used
    // up), and the member sees the lost connection.
    void droppedExchangeIsNotSentAgain()
    {
        SignInService service;
        service.server.respond("POST", exchangePath, Response::dropped());
        auto store = std::make_shared<InMemoryMemberAuthSessionStore>();
        MemberAuthClient client(service.configuration(), store, service.transport(),
                                makeFollowingBrowser(service.server).browser);
        // The error is a PlatformError: a transport failure reaches the caller as it is, not
        // wrapped in a MemberAuthError.
        const auto error = awaitError<PlatformError>(client.signIn());
        QVERIFY(error.is(PlatformError::urlDomain, PlatformError::urlConnectionLost));
        QCOMPARE(error.description(), QStringLiteral("The network connection was lost."));
        QCOMPARE(service.server.requests(exchangePath).size(), 1);
        QCOMPARE(await(store->load()), std::nullopt);
    }

    // Each row carries the sign-in's own state, so the browser accepts the URL as its answer and
    // the refusal comes from the parsing that follows. Callbacks with a foreign state are ignored
    // instead, as foreignCallbacksDoNotEndTheSignIn shows.
    void callbackIsCheckedBeforeTheExchange_data()
    {
        QTest::addColumn<QString>("callback"); // %1 = state, %2 = code
        QTest::addColumn<QString>("description");
        QTest::newRow("unknown item") << "wharfen-kippet://auth?state=%1&code=%2&extra=1"
                                      << MemberAuthError::stateMismatch().description();
        QTest::newRow("token in URL") << "wharfen-kippet://auth?state=%1&code=%2&access_token=x"
                                      << MemberAuthError::invalidCallback().description();
        QTest::newRow("other host") << "wharfen-kippet://evil?state=%1&code=%2"
                                    << MemberAuthError::invalidCallback().description();
        QTest::newRow("provider error") << "wharfen-kippet://auth?state=%1&error=access+denied"
                                        << "access denied";
        QTest::newRow("no code") << "wharfen-kippet://auth?state=%1"
                                 << MemberAuthError::missingAuthorizationCode().description();
    }
    void callbackIsCheckedBeforeTheExchange()
    {
        QFETCH(QString, callback);
        QFETCH(QString, description);
        SignInService service;
        service.callbackFor = [callback](const QString &state, const QString &code) {
            // Plain replacement lets a row leave out %2; QString::arg would warn about the missing
            // place marker.
            return QString(callback).replace(QLatin1String("%1"), state).replace(QLatin1String("%2"), code).toUtf8();
        };
        MemberAuthClient client(service.configuration(), std::make_shared<InMemoryMemberAuthSessionStore>(),
                                service.transport(), makeFollowingBrowser(service.server).browser);
        QCOMPARE(awaitError<MemberAuthError>(client.signIn()).description(), description);
        QVERIFY(service.server.requests(exchangePath).isEmpty());
    }

    // Any page can open a URL on the callback scheme: one that is not the
    // waiting sign-in's (another state, none, two) is ignored, and the
    // sign-in goes on to its own callback.
    void foreignCallbacksDoNotEndTheSignIn_data()
    {
        QTest::addColumn<QString>("foreign"); // %1 = the sign-in's state
        QTest::newRow("other state") << "wharfen-kippet://auth?state=not-yours&code=x";
        QTest::newRow("no state") << "wharfen-kippet://auth?code=x";
        QTest::newRow("no query") << "wharfen-kippet://auth";
        QTest::newRow("two states") << "wharfen-kippet://auth?state=%1&state=not-yours&code=x";
        QTest::newRow("error, other state") << "wharfen-kippet://auth?state=not-yours&error=access_denied";
    }
    void foreignCallbacksDoNotEndTheSignIn()
    {
        QFETCH(QString, foreign);
        SignInService service;
        auto store = std::make_shared<InMemoryMemberAuthSessionStore>();
        auto following = makeFollowingBrowser(service.server);
        QString state;
        // Runs while the server is answering the sign-in page, when the real state is known. For
        // "two states" this is the URL that holds the right state next to a wrong one, and it must
        // still be ignored.
        service.callbackFor = [&state, &following, foreign](const QString &given, const QString &code) {
            state = given;
            // The foreign URL reaches the application while the real
            // callback is on its way.
            following.browser->handleURL(QUrl(QString(foreign).replace(QLatin1String("%1"), given)));
            return QStringLiteral("wharfen-kippet://auth?state=%1&code=%2").arg(given, code).toUtf8();
        };
        // Delivered as soon as the page is opened. The state has not been generated yet at this
        // point, so "guess" fills the marker. Each row is therefore tried twice, here and from
        // callbackFor.
        following.before->append(QUrl(QString(foreign).replace(QLatin1String("%1"), QStringLiteral("guess"))));
        MemberAuthClient client(service.configuration(), store, service.transport(), following.browser);
        const WharfenMemberSession session = await(client.signIn());
        QCOMPARE(session.accessToken, service.issuedToken);
        QVERIFY(!state.isEmpty());
        // One accepted exchange shows that the foreign URLs neither used up the code nor started
        // an exchange that succeeded.
        QCOMPARE(service.exchangesAccepted, 1);
        QCOMPARE(await(store->load()), std::optional(session));
    }

    // The cases share one service and one store, so their order matters: the check for no requests
    // must come before any case that reaches the server, and the exchange count is that of the
    // FailingStore case alone.
    void signInEdgeCases()
    {
        SignInService service;
        auto store = std::make_shared<InMemoryMemberAuthSessionStore>();

        // An untrusted configuration sends nothing.
        MemberAuthConfiguration insecure = service.configuration();
        insecure.baseURL.setScheme(QStringLiteral("http"));
        MemberAuthClient insecureClient(insecure, store, service.transport(),
                                        makeFollowingBrowser(service.server).browser);
        QCOMPARE(awaitError<MemberAuthError>(insecureClient.signIn()), MemberAuthError::insecureOrigin());
        QVERIFY(service.server.requests().isEmpty());

        // A store that cannot save turns a good exchange into a failure.
        MemberAuthClient failing(service.configuration(), std::make_shared<FailingStore>(), service.transport(),
                                 makeFollowingBrowser(service.server).browser);
        QCOMPARE(awaitError<MemberAuthError>(failing.signIn()), MemberAuthError::sessionStoreFailure(-4));
        // The exchange went through before the save failed, so the one-time code is spent and
        // trying again means a whole new sign-in.
        QCOMPARE(service.exchangesAccepted, 1);

        // A browser failing with anything else is "unavailable".
        MemberAuthClient broken(service.configuration(), store, service.transport(),
                                std::make_shared<BrokenBrowser>());
        QCOMPARE(awaitError<MemberAuthError>(broken.signIn()), MemberAuthError::browserUnavailable());

        // An absolute https page on another host is opened as it is.
        service.server.respond("GET", clerkPath,
                               Response::json(QJsonObject{{"clerkEnabled", true},
                                                          {"signInUrl", "https://accounts.example/sign-in?x=1"}}));
        // Following is switched off because the page is on a host the test does not serve. The
        // sign-in then stays waiting until it is cancelled.
        auto following = makeFollowingBrowser(service.server);
        *following.follow = false;
        MemberAuthClient client(service.configuration(), store, service.transport(), following.browser);
        CancellationSource source;
        auto task = client.signIn(source.token());
        // Runs the event loop until the page has been opened. Cancelling earlier would test a
        // sign-in stopped before it reached the browser.
        QTRY_COMPARE(following.opened->size(), 1);
        QCOMPARE(following.opened->first(), QUrl(QStringLiteral("https://accounts.example/sign-in?x=1")));
        source.cancel();
        QCOMPARE(awaitError<MemberAuthError>(std::move(task)), MemberAuthError::browserCancelled());
        // Covers the insecure, broken and cancelled clients together, as all three were given this
        // store.
        QCOMPARE(await(store->load()), std::nullopt);
    }

    void browserWaitsForOneCallback()
    {
        int opens = 0;
        bool opens_ok = true;
        SystemMemberAuthBrowser browser([&](const QUrl &) {
            ++opens;
            return opens_ok;
        });
        const QUrl page(QStringLiteral("https://w.example/sign-in"));
        const QString scheme = QStringLiteral("wharfen-kippet");

        // A second sign-in while one waits fails at once; the first goes on.
        const QString state = QStringLiteral("s");
        // A QCoro task starts running when it is called, so the browser is already waiting here
        // although nothing has awaited the task yet.
        auto first = browser.authenticate(page, scheme, state, {});
        QVERIFY(browser.isWaiting());
        QCOMPARE(awaitError<MemberAuthError>(browser.authenticate(page, scheme, state, {})),
                 MemberAuthError::browserUnavailable());
        // handleURL returns whether the URL was taken as the answer. A false must leave the wait
        // in place, which the isWaiting check confirms after both refusals.
        QVERIFY(!browser.handleURL(QUrl(QStringLiteral("https://w.example/other?state=s")))); // another scheme
        QVERIFY(!browser.handleURL(QUrl(QStringLiteral("wharfen-kippet://auth?state=t&code=c")))); // not this one's
        QVERIFY(browser.isWaiting());
        // QUrl lower-cases the scheme when parsing, so a URL written in capitals still matches.
        QVERIFY(browser.handleURL(QUrl(QStringLiteral("WHARFEN-KIPPET://auth?state=s&code=c"))));
        QCOMPARE(await(std::move(first)), QUrl(QStringLiteral("WHARFEN-KIPPET://auth?state=s&code=c")));
        QVERIFY(!browser.handleURL(QUrl(QStringLiteral("wharfen-kippet://auth?late")))); // nobody waits

        // A cancellation while waiting, and one before the start.
        CancellationSource source;
        auto waiting = browser.authenticate(page, scheme, state, source.token());
        QTimer::singleShot(10, [&] { source.cancel(); });
        QCOMPARE(awaitError<MemberAuthError>(std::move(waiting)), MemberAuthError::browserCancelled());
        const int before = opens;
        // The source was cancelled by the timer above and stays cancelled, so this token is spent
        // before the call begins. The unchanged open count shows that the token is looked at
        // before the page is opened.
        QCOMPARE(awaitError<MemberAuthError>(browser.authenticate(page, scheme, state, source.token())),
                 MemberAuthError::browserCancelled());
        QCOMPARE(opens, before); // nothing opened

        // A page that cannot be opened, then a normal sign-in again.
        opens_ok = false;
        QCOMPARE(awaitError<MemberAuthError>(browser.authenticate(page, scheme, state, {})),
                 MemberAuthError::browserUnavailable());
        // A failed open must end the wait; otherwise the next sign-in would be refused as a second
        // one.
        QVERIFY(!browser.isWaiting());
        opens_ok = true;
        auto again = browser.authenticate(page, scheme, QStringLiteral("1"), {});
        // The URL has no slashes and no code, yet it is accepted: the browser matches the scheme
        // and state and leaves the rest to the callback parser.
        QTimer::singleShot(0, [&] { browser.handleURL(QUrl(QStringLiteral("wharfen-kippet:auth?state=1"))); });
        QCOMPARE(await(std::move(again)).scheme(), scheme);
    }

    void refreshNearExpiry()
    {
        SignInService service;
        TestHttpsServer memberOrigin; // the session's own origin differs from the configuration's
        // Makes the refresh payload name the member origin, so the renewed session stays with the
        // server it came from.
        service.sessionBaseURL = memberOrigin.baseUrl().toString();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Six days left is inside the seven-day window, so a refresh is due. Passing the same now
        // to the client keeps the result independent of how long the test takes.
        const auto old = storedSession(memberOrigin.baseUrl(), now.addDays(6));
        auto store = std::make_shared<InMemoryMemberAuthSessionStore>(old);
        MemberAuthClient client(service.configuration(), store,
                                MemberAuthTransport::network(memberOrigin.clientSslConfiguration()),
                                std::make_shared<SystemMemberAuthBrowser>());
        memberOrigin.respond("POST", refreshPath, Response::json(service.payload(QStringLiteral("token-2"))));

        const auto renewed = await(client.sessionRefreshingIfNeeded(now));
        QVERIFY(renewed);
        QCOMPARE(renewed->accessToken, QStringLiteral("token-2"));
        QCOMPARE(await(store->load()), renewed);
        const auto requests = memberOrigin.requests(refreshPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        // The old token is the only credential sent; the checks below require an empty body and no
        // content type.
        QCOMPARE(requests.first().header("authorization"), QByteArray("Bearer old-token"));
        QCOMPARE(requests.first().header("accept"), QByteArray("application/json"));
        QVERIFY(requests.first().body.isEmpty());
        QVERIFY(!requests.first().hasHeader("content-type"));
        // The refresh must go to the session's own base URL, so the configured service sees no
        // request at all.
        QVERIFY(service.server.requests().isEmpty());

        // Eight days out with a seven-day window: returned as it is.
        memberOrigin.clearRequests();
        auto far = storedSession(memberOrigin.baseUrl(), now.addDays(8));
        await(store->save(far));
        QCOMPARE(await(client.sessionRefreshingIfNeeded(now)), std::optional<WharfenMemberSession>(far));
        auto noExpiry = far;
        noExpiry.expiresAt.reset();
        await(store->save(noExpiry));
        QCOMPARE(await(client.sessionRefreshingIfNeeded(now)), std::optional<WharfenMemberSession>(noExpiry));
        await(store->clear());
        QCOMPARE(await(client.sessionRefreshingIfNeeded(now)), std::nullopt);
        QVERIFY(memberOrigin.requests().isEmpty());
    }

    // The bodies "member", "workspace" and "expired" are markers, not answers: the test turns them
    // into a full payload with that one thing wrong. The description is compared only in rows
    // whose refusal is -1.
    void refreshRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("refusal"); // -1: a MemberAuthError instead
        QTest::addColumn<QString>("description");
        using K = MemberAuthRefreshError::Kind;
        // The status decides before the error code does: the same token_expired body means
        // sessionExpired with a 401 but rateLimited here.
        QTest::newRow("429") << 429 << QByteArray("{\"error\":\"token_expired\"}") << int(K::rateLimited) << "";
        QTest::newRow("expired") << 401 << QByteArray("{\"error\":\"token_expired\"}") << int(K::sessionExpired) << "";
        QTest::newRow("revoked") << 401 << QByteArray("{\"error\":\"token_revoked\"}") << int(K::sessionRevoked) << "";
        QTest::newRow("inactive") << 401 << QByteArray("{\"error\":\"membership_inactive\"}")
                                  << int(K::membershipInactive) << "";
        QTest::newRow("other code") << 401 << QByteArray("{\"error\":\"nope\"}") << int(K::notAuthorized) << "";
        QTest::newRow("not json") << 401 << QByteArray("Unauthorized") << int(K::notAuthorized) << "";
        // A code that is not a string counts as unknown, like a body that is not JSON, and falls
        // back to notAuthorized.
        QTest::newRow("number error") << 401 << QByteArray("{\"error\":7}") << int(K::notAuthorized) << "";
        QTest::newRow("another member") << 200 << QByteArray("member") << int(K::identityMismatch) << "";
        QTest::newRow("another workspace") << 200 << QByteArray("workspace") << int(K::identityMismatch) << "";
        QTest::newRow("403") << 403 << QByteArray("{\"error\":\"Forbidden.\"}") << -1 << "Forbidden.";
        QTest::newRow("500") << 500 << QByteArray() << -1 << "Wharfen authentication failed (HTTP 500).";
        QTest::newRow("redirect") << 307 << QByteArray() << -1 << "Wharfen authentication failed (HTTP 307).";
        QTest::newRow("expired session") << 200 << QByteArray("expired") << -1
                                         << MemberAuthError::invalidSession().description();
    }
    void refreshRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, refusal);
        QFETCH(QString, description);
        SignInService service;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // One day left is well inside the refresh window, so each row does send a request.
        const auto old = storedSession(service.server.baseUrl(), now.addDays(1));
        if (body == "member")
            service.memberID = QStringLiteral("mem_2");
        if (body == "workspace")
            service.workspaceID = QStringLiteral("ws_2");
        if (body == "expired")
            service.expiresAt = now.addSecs(-1);
        // Built after the members above were changed, because payload() reads them at the time of
        // the call.
        if (status == 200)
            body = QJsonDocument(service.payload(QStringLiteral("token-2"))).toJson();
        Response response = Response::text(body, status);
        // The redirect points back at the refresh path itself, so following it would raise the
        // request count checked at the end from 1 to 2.
        if (status == 307)
            response = response.withHeader("Location", service.server.url(refreshPath).toEncoded());
        service.server.respond("POST", refreshPath, response);
        auto store = std::make_shared<InMemoryMemberAuthSessionStore>(old);
        MemberAuthClient client(service.configuration(), store, service.transport(),
                                std::make_shared<SystemMemberAuthBrowser>());
        try {
            await(client.sessionRefreshingIfNeeded(now));
            QFAIL("the refresh succeeded");
        } catch (const MemberAuthRefreshError &e) {
            QCOMPARE(int(e.kind()), refusal);
        } catch (const MemberAuthError &e) {
            // Checked first so that a row expecting a refresh refusal fails if it ends in a
            // general error.
            QCOMPARE(refusal, -1);
            QCOMPARE(e.description(), description);
        }
        QCOMPARE(await(store->load()), std::optional<WharfenMemberSession>(old)); // never deleted, never replaced
        QCOMPARE(service.server.requests(refreshPath).size(), 1);
    }
};

// Runs with a QCoreApplication, which provides the event loop for the network and timers without
// needing a display.
QTEST_GUILESS_MAIN(TestMemberAuthClient)
#include "tst_memberauthclient.moc"

/*
 * Tests how an app's icon address is resolved, when the icon request carries the member's token,
 * and which answers are accepted as an icon. Address resolution and the dot-segment rule are
 * checked by direct calls, while the other tests send fetchIcon to a local TLS server and then
 * look at its request log. That log is the main evidence: it shows the headers sent, whether a
 * retry or a redirect took place, and that a refused address caused no request. A fresh server and
 * client are made before each test row, so request counts start at zero.
 */
#include "api/WharfenPromoAPI.h"
#include "api/icons/IconDownload.h"
#include "tests/api/api_session.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/TestImages.h"

#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace kippet;
using kippet::testsupport::await;
using kippet::testsupport::sessionFor;
using kippet::testsupport::awaitError;
using kippet::testsupport::TestHttpsServer;
using memberauth::WharfenMemberSession;

namespace {

// The client's clock is fixed at this moment, so a session can be placed one second past its
// expiry without waiting.
const QDateTime checkNow(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc());

QByteArray pngIcon() { return kippet::testsupport::solidImage(QSize(64, 64)); }

// An answer with the body and, when one is given, that Content-Type.
TestHttpsServer::Response image(const QByteArray &body, const QByteArray &type = "image/png")
{
    TestHttpsServer::Response response;
    response.body = body;
    // An empty type leaves the header out altogether, which the "no MIME type" row needs.
    if (!type.isEmpty())
        response.headers.append({"Content-Type", type});
    return response;
}

} // namespace

// Lets an optional URL be a data column, where an empty optional means that the address is
// refused.
Q_DECLARE_METATYPE(std::optional<QUrl>)

class TestIconDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHttpsServer> m_server;
    std::unique_ptr<WharfenPromoAPI> m_api;
    QByteArray m_png = pngIcon();

    QUrl at(const QString &path) const { return m_server->url(path); }

    // For icons that should arrive: waits for the task and hands back the image bytes.
    QByteArray fetch(const QUrl &url, const WharfenMemberSession &session)
    {
        return await(m_api->fetchIcon(url, session));
    }
    // For icons that should be refused: waits for the task and hands back the PlatformError it
    // ends with.
    PlatformError refusal(const QUrl &url, const WharfenMemberSession &session)
    {
        return awaitError<PlatformError>(m_api->fetchIcon(url, session));
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<TestHttpsServer>();
        // This function takes a duration and finishes at once, so a pause before a retry costs the
        // tests no time.
        m_api = std::make_unique<WharfenPromoAPI>(
            [](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; });
        m_api->setSslConfiguration(m_server->clientSslConfiguration());
        // Must be the same moment that the tests compute session expiry from, or the expired and
        // valid rows would lose their meaning.
        m_api->setClock(std::make_shared<FixedClock>(checkNow));
    }
    // The client goes first, so it never outlives the server it talks to.
    void cleanup()
    {
        m_api.reset();
        m_server.reset();
    }

    void iconLocation_data()
    {
        QTest::addColumn<std::optional<QString>>("iconUrl");
        QTest::addColumn<std::optional<QUrl>>("base");
        QTest::addColumn<std::optional<QUrl>>("resolved");

        // The base has a path of its own. An address starting with a slash replaces that path, so
        // "/assets/icons/a.png" resolves to the host's root and not below "/api/".
        const std::optional<QUrl> origin = QUrl("https://wharfen.app/api/");
        // The blank in front and the line break behind must be trimmed before the address is
        // resolved.
        QTest::newRow("relative path with spaces")
            << std::optional<QString>(" /assets/icons/a.png \n") << origin
            << std::optional<QUrl>(QUrl("https://wharfen.app/assets/icons/a.png"));
        QTest::newRow("absolute URL ignores the base")
            << std::optional<QString>("https://cdn.example/i/a.png?v=2") << origin
            << std::optional<QUrl>(QUrl("https://cdn.example/i/a.png?v=2"));
        // Only the scheme is taken from the base; the host and port 8443 come from the address
        // itself.
        QTest::newRow("scheme-relative") << std::optional<QString>("//cdn.example:8443/a.png") << origin
                                         << std::optional<QUrl>(QUrl("https://cdn.example:8443/a.png"));
        QTest::newRow("http") << std::optional<QString>("http://cdn.example/a.png") << origin
                              << std::optional<QUrl>();
        QTest::newRow("user and password") << std::optional<QString>("https://u:p@cdn.example/a.png") << origin
                                           << std::optional<QUrl>();
        QTest::newRow("no host") << std::optional<QString>("https:///a.png") << origin << std::optional<QUrl>();
        // Without a base there is no host to resolve against, so a relative address gives no URL
        // instead of an incomplete one.
        QTest::newRow("relative without base") << std::optional<QString>("/assets/a.png") << std::optional<QUrl>()
                                               << std::optional<QUrl>();
        QTest::newRow("blank") << std::optional<QString>(" \t ") << origin << std::optional<QUrl>();
        QTest::newRow("absent") << std::optional<QString>() << origin << std::optional<QUrl>();
        QTest::newRow("not a URL") << std::optional<QString>("https://exa mple/a.png") << origin
                                   << std::optional<QUrl>();
    }

    void iconLocation()
    {
        QFETCH(std::optional<QString>, iconUrl);
        QFETCH(std::optional<QUrl>, base);
        QFETCH(std::optional<QUrl>, resolved);
        WharfenPromoProduct product;
        product.iconUrl = iconUrl;
        QCOMPARE(product.iconURL(base), resolved);
    }

    // The token goes only to the service's own host and port, under "/assets/".
    void bearerToken_data()
    {
        QTest::addColumn<QString>("iconUrl"); // relative to the session's base URL
        QTest::addColumn<QString>("baseURL"); // "service": the test service's origin
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("carriesToken");

        QTest::newRow("service assets") << " /assets/icons/a.png " << "service" << false << true;
        // An expired session does not stop the download: the request still goes out, but without
        // the token.
        QTest::newRow("service assets, expired session") << "/assets/icons/a.png" << "service" << true << false;
        QTest::newRow("look-alike path") << "/assetsx/a.png" << "service" << false << false;
        // The path comparison is case-sensitive.
        QTest::newRow("upper-case path") << "/ASSETS/a.png" << "service" << false << false;
        QTest::newRow("outside assets") << "/icons/a.png" << "service" << false << false;
        // Decoded, this path is "/assets/../private/a.png", which leaves the assets folder
        // although its text begins with "/assets/".
        QTest::newRow("encoded dot segment") << "/assets/%2E%2E/private/a.png" << "service" << false << false;
        // The same server under another host name is a foreign host.
        QTest::newRow("foreign host") << "https://localhost:PORT/assets/a.png" << "service" << false << false;
        // The base URL names no port (443); the icon lives on the test port.
        QTest::newRow("other port") << "https://127.0.0.1:PORT/assets/a.png" << "https://127.0.0.1" << false
                                    << false;
    }

    void bearerToken()
    {
        QFETCH(QString, iconUrl);
        QFETCH(QString, baseURL);
        QFETCH(bool, expired);
        QFETCH(bool, carriesToken);
        // Answers any method, but on this one path. The rows that use other paths still reach the
        // server and are logged, which is enough to inspect their headers.
        m_server->route("*", "/assets/icons/a.png",
                        [this](const TestHttpsServer::Request &) { return image(m_png); });
        const QUrl base = baseURL == u"service" ? m_server->baseUrl() : QUrl(baseURL);
        WharfenPromoProduct product;
        // The server's port is known only at run time, so the rows write PORT and the number is
        // filled in here.
        product.iconUrl = QString(iconUrl).replace("PORT", QString::number(m_server->port()));
        const auto url = product.iconURL(base);
        QVERIFY(url);
        // The session ends one second before the fixed clock's time or an hour after it.
        const auto session = sessionFor(base, expired ? checkNow.addSecs(-1) : checkNow.addSecs(3600));
        try {
            QCOMPARE(fetch(*url, session), m_png);
        } catch (const PlatformError &) {
            // Only the assets route answers with an image; the header is what counts here.
        }
        // One request is expected in each row, also where the answer is refused: withholding the
        // token must not stop the request, and the failure must not be retried.
        QCOMPARE(m_server->requests().size(), 1);
        const auto request = m_server->requests().first();
        QCOMPARE(request.hasHeader("authorization"), carriesToken);
        // The value is compared only where a token is expected; in the other rows the check above
        // has already shown that the header is absent.
        if (carriesToken)
            QCOMPARE(request.header("authorization"), "Bearer tok-123");
        QCOMPARE(request.header("accept"), "image/*");
        QCOMPARE(request.header("user-agent"), "WharfenKippet/1.0");
    }

    // A dot segment could lead the server outside "/assets/" with the token.
    void noTokenThroughDotSegments()
    {
        // No server is needed, as the decision function is called directly with URLs of a made-up
        // request.
        const QUrl base("https://wharfen.app");
        const auto session = sessionFor(base);
        // The plain path must carry the token, otherwise the refusals below would also pass for a
        // function that always says no.
        QVERIFY(iconRequestCarriesToken(QUrl("https://wharfen.app/assets/icons/a.png"), session, checkNow));
        QVERIFY(!iconRequestCarriesToken(QUrl("https://wharfen.app/assets/../admin/a.png"), session, checkNow));
        QVERIFY(!iconRequestCarriesToken(QUrl("https://wharfen.app/assets/%2e%2e/admin/a.png"), session, checkNow));
        // A single dot would stay inside the folder, yet it is refused as well: the rule covers
        // dot segments in general.
        QVERIFY(!iconRequestCarriesToken(QUrl("https://wharfen.app/assets/./a.png"), session, checkNow));
    }

    void answerChecks_data()
    {
        QTest::addColumn<TestHttpsServer::Response>("response");
        QTest::addColumn<bool>("accepted");

        const QByteArray png = pngIcon();
        QTest::newRow("png") << image(png) << true;
        // The type is compared without regard to case, and the part from the semicolon on is
        // ignored.
        QTest::newRow("MIME type in capitals, with parameters") << image(png, "IMAGE/PNG; q=1") << true;
        QTest::newRow("octet stream") << image(png, "application/octet-stream") << false;
        // The image bytes are valid here, so the missing header alone must lead to the refusal.
        QTest::newRow("no MIME type") << image(png, "") << false;
        TestHttpsServer::Response notFound = image(png);
        // The body stays a valid PNG, so the status is the one difference from the accepted row.
        notFound.status = 404;
        QTest::newRow("status 404") << notFound << false;
        QTest::newRow("redirect is not followed")
            << TestHttpsServer::Response::redirect("/assets/icons/b.png") << false;
        QTest::newRow("not an image") << image("<html></html>") << false;
        // Zero bytes after a complete PNG bring the body to exactly 2,000,001 bytes.
        QTest::newRow("2,000,001 bytes") << image(png + QByteArray(2'000'001 - png.size(), '\0')) << false;
        // A PNG ends with a 12-byte IEND chunk, so dropping 20 bytes removes that and the end of
        // what comes before it. The start still looks like a PNG, so checking the signature alone
        // would not be enough.
        QTest::newRow("cut short") << image(png.left(png.size() - 20)) << false;
        // Reading stops at the icon's limit, not at the limit of other
        // answers: this one never ends.
        TestHttpsServer::Response endless = image(png + QByteArray(3'000'000, '\0'));
        // The server promises 67,108,864 bytes but sends about 3,000,000. A client that waited for
        // the full length would hang here, so the refusal has to come while the body is still
        // being read.
        endless.announcedLength = 64 * 1024 * 1024;
        QTest::newRow("announces 64 MiB, sends 3,000,000 bytes") << endless << false;
    }

    void answerChecks()
    {
        QFETCH(TestHttpsServer::Response, response);
        QFETCH(bool, accepted);
        m_server->respond("GET", "/assets/icons/a.png", response);
        // The redirect's target holds a good image, so a client that followed it would succeed and
        // fail this test.
        m_server->respond("GET", "/assets/icons/b.png", image(m_png));
        const auto session = sessionFor(m_server->baseUrl());
        if (accepted) {
            QCOMPARE(fetch(at("/assets/icons/a.png"), session), m_png);
        } else {
            // Wrong status, type, size or content all end in the same error, so callers cannot
            // tell these cases apart by code.
            const PlatformError error = refusal(at("/assets/icons/a.png"), session);
            QCOMPARE(error.domain(), PlatformError::urlDomain);
            QCOMPARE(error.code(), PlatformError::urlBadServerResponse);
        }
        // Shows that a refused answer is not asked for again and that the redirect led to no
        // second request.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void busyAnswerIsRetried()
    {
        int calls = 0;
        m_server->route("GET", "/assets/icons/a.png", [&](const TestHttpsServer::Request &) {
            TestHttpsServer::Response busy;
            busy.status = 503;
            // The first call answers 503 and later calls answer with the image, so success
            // requires exactly one repeat.
            return ++calls == 1 ? busy : image(m_png);
        });
        QCOMPARE(fetch(at("/assets/icons/a.png"), sessionFor(m_server->baseUrl())), m_png);
        QCOMPARE(m_server->requests().size(), 2);
    }

    // These addresses point at a path that does hold an image, so the refusal must come from the
    // address itself.
    void unsafeAddressIsNotRequested_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "http://127.0.0.1:PORT/assets/icons/a.png";
        QTest::newRow("user and password") << "https://u:p@127.0.0.1:PORT/assets/icons/a.png";
        QTest::newRow("user only") << "https://u@127.0.0.1:PORT/assets/icons/a.png";
    }

    void unsafeAddressIsNotRequested()
    {
        QFETCH(QString, url);
        m_server->respond("GET", "/assets/icons/a.png", image(m_png));
        const QUrl target(url.replace("PORT", QString::number(m_server->port())));
        const PlatformError error = refusal(target, sessionFor(m_server->baseUrl()));
        // A different code from the one for bad answers: the address is judged before anything is
        // sent.
        QCOMPARE(error.code(), PlatformError::urlBadURL);
        QCOMPARE(m_server->requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestIconDownload)
#include "tst_icondownload.moc"

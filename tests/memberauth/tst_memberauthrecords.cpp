/*
 * Checks the plain values of member sign-in without a keyring or a network: which configurations
 * and sessions count as valid, when a session is usable or due for refresh, how it is written to
 * and read from JSON, how an exchange payload becomes a session, and how errors describe
 * themselves. The table-driven tests take their rows from the function of the same name ending in
 * _data. Other tests start from one valid session and change a field at a time, so that a failure
 * points at that field. Times are passed in as arguments, which keeps the results independent of
 * the clock.
 */
#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/time/DateTime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace kippet;
using namespace kippet::memberauth;

namespace {

// The base that the tests alter. It has no expiry, no role and no workspace name, so a test that
// needs one of these sets it itself.
WharfenMemberSession validSession()
{
    return WharfenMemberSession{QStringLiteral("tok"),
                                QUrl(QStringLiteral("https://wharfen.example")),
                                {QStringLiteral("mem_1"), QStringLiteral("ws_1")},
                                std::nullopt,
                                std::nullopt,
                                {QStringLiteral("promos")},
                                std::nullopt};
}

// Dereferences the parse result unchecked, so the text must be a full internet date and time, such
// as 2026-01-10T12:00:00Z.
QDateTime at(const char *text)
{
    return *datetime::parseInternetDateTime(QString::fromLatin1(text));
}

} // namespace

class TestMemberAuthRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row after the first departs from the good values ok, s, h and c in one column, so that
    // column alone decides the expected result.
    void configurationTrustTest_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("valid");
        const QString ok = QStringLiteral("https://wharfen.example");
        const QString s = QStringLiteral("wharfen-kippet");
        const QString h = QStringLiteral("auth");
        const QString c = QStringLiteral("wharfen_kippet");
        QTest::newRow("application") << ok << s << h << 30.0 << c << true;
        // QUrl lowercases the scheme as it parses, so this reaches the check as https.
        QTest::newRow("capital scheme") << "HTTPS://wharfen.example" << s << h << 30.0 << c << true;
        QTest::newRow("with path") << "https://wharfen.example/api/" << s << h << 30.0 << c << true;
        QTest::newRow("http") << "http://wharfen.example" << s << h << 30.0 << c << false;
        QTest::newRow("no host") << "https:///path" << s << h << 30.0 << c << false;
        QTest::newRow("query") << "https://wharfen.example?a=1" << s << h << 30.0 << c << false;
        // A bare "?" counts as a query. QUrl tells an empty query from an absent one, so the check
        // has to ask whether there is one, not whether its text is empty. The same holds for the
        // bare "#" below.
        QTest::newRow("empty query") << "https://wharfen.example?" << s << h << 30.0 << c << false;
        QTest::newRow("fragment") << "https://wharfen.example#x" << s << h << 30.0 << c << false;
        QTest::newRow("empty fragment") << "https://wharfen.example#" << s << h << 30.0 << c << false;
        QTest::newRow("user") << "https://me@wharfen.example" << s << h << 30.0 << c << false;
        QTest::newRow("password") << "https://me:pw@wharfen.example" << s << h << 30.0 << c << false;
        QTest::newRow("one-letter scheme") << ok << "w" << h << 30.0 << c << true;
        // These rows follow the URI rule for schemes: a letter first, and no underscore anywhere.
        // The client identifier, in contrast, may hold an underscore.
        QTest::newRow("scheme digit first") << ok << "1wharfen" << h << 30.0 << c << false;
        QTest::newRow("scheme underscore") << ok << "wharfen_kippet" << h << 30.0 << c << false;
        QTest::newRow("scheme empty") << ok << "" << h << 30.0 << c << false;
        // In a regular expression "$" also matches just before a final newline, so a pattern that
        // relies on it would accept this row. The client column has the same case at the end.
        QTest::newRow("scheme trailing newline") << ok << "wharfen\n" << h << 30.0 << c << false;
        QTest::newRow("callback host empty") << ok << s << "" << 30.0 << c << false;
        // The callback host is tested for being empty and is not trimmed, so a single blank
        // passes.
        QTest::newRow("callback host blank kept") << ok << s << " " << 30.0 << c << true;
        QTest::newRow("timeout 0") << ok << s << h << 0.0 << c << false;
        // NaN compares false with every number, so a test written as "timeout <= 0" would let it
        // through.
        QTest::newRow("timeout NaN") << ok << s << h << std::nan("") << c << false;
        QTest::newRow("timeout tiny") << ok << s << h << 0.001 << c << true;
        QTest::newRow("client one char") << ok << s << h << 30.0 << "w" << false;
        QTest::newRow("client capital") << ok << s << h << 30.0 << "Wharfen_kippet" << false;
        // The upper limit: "w" and 63 more letters make 64 characters, which pass; one more makes
        // 65 and is refused.
        QTest::newRow("client 64") << ok << s << h << 30.0 << ("w" + QString(63, QLatin1Char('a'))) << true;
        QTest::newRow("client 65") << ok << s << h << 30.0 << ("w" + QString(64, QLatin1Char('a'))) << false;
        QTest::newRow("client trailing newline") << ok << s << h << 30.0 << "wharfen\n" << false;
    }
    void configurationTrustTest()
    {
        QFETCH(QString, baseURL);
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(double, timeout);
        QFETCH(QString, client);
        QFETCH(bool, valid);
        MemberAuthConfiguration configuration = MemberAuthConfiguration::application(QUrl(baseURL));
        // The row's values replace what application() filled in, so even the first row tests the
        // table and not the factory's defaults.
        configuration.callbackScheme = scheme;
        configuration.callbackHost = host;
        configuration.requestTimeout = timeout;
        configuration.nativeClientIdentifier = client;
        QCOMPARE(configuration.isValid(), valid);
    }

    void sessionValidity_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("memberID");
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << "tok" << "mem" << "https://wharfen.example/x" << true;
        // Blank means nothing but white space, line breaks and tabs included, not just an empty
        // string.
        QTest::newRow("blank token") << " \n\t" << "mem" << "https://wharfen.example" << false;
        QTest::newRow("blank member") << "tok" << "  " << "https://wharfen.example" << false;
        QTest::newRow("query") << "tok" << "mem" << "https://wharfen.example?x" << false;
        QTest::newRow("http") << "tok" << "mem" << "http://wharfen.example" << false;
    }
    void sessionValidity()
    {
        QFETCH(QString, token);
        QFETCH(QString, memberID);
        QFETCH(QString, baseURL);
        QFETCH(bool, valid);
        WharfenMemberSession session = validSession();
        session.accessToken = token;
        session.identity.memberID = memberID;
        session.baseURL = QUrl(baseURL);
        QCOMPARE(session.isValid(), valid);
    }

    // Fixes the edges of both time checks, with the current time passed in.
    void usabilityAndRefreshWindow()
    {
        const QDateTime now = at("2026-01-10T12:00:00Z");
        WharfenMemberSession session = validSession();
        QVERIFY(session.isUsable(now));
        QVERIFY(!session.needsRefresh(now)); // no expiry: never refreshed

        // An expiry equal to now has already passed: the session is not usable, and it is too late
        // to refresh it.
        session.expiresAt = now;
        QVERIFY(!session.isUsable(now));
        QVERIFY(!session.needsRefresh(now));

        // With 100 s left, a window of 100 includes the expiry and a window of 99 does not, so the
        // comparison is "at most".
        session.expiresAt = now.addSecs(100);
        QVERIFY(session.needsRefresh(now, 100));  // exactly the window
        QVERIFY(!session.needsRefresh(now, 99));  // a second short of it
        QVERIFY(!session.needsRefresh(now, -5));  // negative counts as 0
        QVERIFY(!session.needsRefresh(now, std::nan("")));
        // Without a second argument the default window applies. Six days left fall inside it and
        // eight do not, so it lies between the two.
        session.expiresAt = now.addDays(6);
        QVERIFY(session.needsRefresh(now));
        session.expiresAt = now.addDays(8);
        QVERIFY(!session.needsRefresh(now));
    }

    void sessionJsonRoundTripAndOlderSpelling()
    {
        WharfenMemberSession session = validSession();
        session.workspaceName = QStringLiteral("Studio");
        // A fraction of .250 shows that milliseconds survive the round trip. A quarter is exact in
        // binary, so the comparison of doubles below needs no tolerance.
        session.expiresAt = at("2026-01-10T12:00:00.250Z");
        const QByteArray bytes = session.toJson();
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        // keys() comes back sorted, so the order in which the fields were written does not matter
        // here.
        QCOMPARE(object.value(QStringLiteral("identity")).toObject().keys(),
                 (QStringList{QStringLiteral("memberID"), QStringLiteral("workspaceID")}));
        // An absent optional is left out of the object rather than written as null, though reading
        // accepts null too, as the older text below shows.
        QVERIFY(!object.contains(QStringLiteral("role")));
        QCOMPARE(object.value(QStringLiteral("expiresAt")).toDouble(),
                 datetime::toReferenceSeconds(*session.expiresAt));
        QCOMPARE(WharfenMemberSession::fromJson(bytes), session);

        // The older spelling ends in "Id" instead of "ID". This text also has a null role and no
        // expiry, and both must read as absent.
        const QByteArray older = "{\"accessToken\":\"t\",\"baseURL\":\"https://w.example\",\"scopes\":[], \"identity\":{\"memberId\":\"m\",\"workspaceId\":\"w\"},\"role\":null}";
        const WharfenMemberSession read = WharfenMemberSession::fromJson(older);
        QCOMPARE(read.identity, (WharfenMemberIdentity{QStringLiteral("m"), QStringLiteral("w")}));
        QVERIFY(!read.expiresAt);
        QVERIFY(!read.role);

        // With both spellings present the newer one wins, even though the older one comes later in
        // the object.
        const QByteArray both = "{\"accessToken\":\"t\",\"baseURL\":\"https://w.example\",\"scopes\":[], \"identity\":{\"memberID\":\"new\",\"memberId\":\"old\",\"workspaceID\":\"w\"}}";
        QCOMPARE(WharfenMemberSession::fromJson(both).identity.memberID, QStringLiteral("new"));

        // An empty scopes list is fine, as above, but a missing one is a decoding error and is not
        // taken as empty.
        const QByteArray noScopes = "{\"accessToken\":\"t\",\"baseURL\":\"https://w.example\", \"identity\":{\"memberID\":\"m\",\"workspaceID\":\"w\"}}";
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, WharfenMemberSession::fromJson(noScopes));
        const QByteArray noMember = "{\"accessToken\":\"t\",\"baseURL\":\"https://w.example\",\"scopes\":[], \"identity\":{\"workspaceID\":\"w\"}}";
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, WharfenMemberSession::fromJson(noMember));
    }

    void payloadExpiry_data()
    {
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<bool>("reads");
        QTest::newRow("fraction Z") << "2026-03-07T18:30:00.125Z" << true;
        QTest::newRow("plain Z") << "2026-03-07T18:30:00Z" << true;
        // The offset is applied: 18:30 at +02:00 is the instant 16:30 UTC.
        QTest::newRow("offset") << "2026-03-07T18:30:00+02:00" << true;
        // A date without a time, or with a space in place of the "T", is refused rather than
        // completed or repaired.
        QTest::newRow("date only") << "2026-03-07" << false;
        QTest::newRow("space for T") << "2026-03-07 18:30:00Z" << false;
    }
    void payloadExpiry()
    {
        QFETCH(QString, expiresAt);
        QFETCH(bool, reads);
        MemberAuthExchangePayload payload{QStringLiteral("tok"),      QStringLiteral("Studio"),
                                          QStringLiteral("https://w.example"), QStringLiteral("ws"),
                                          QStringLiteral("mem"),      std::nullopt,
                                          {},                         expiresAt};
        // An unreadable expiry must fail the whole conversion. Dropping it quietly would give a
        // session without expiry, which does not run out.
        if (!reads) {
            try {
                payload.makeSession();
                QFAIL("read an unreadable expiry");
            } catch (const MemberAuthError &e) {
                QCOMPARE(e, MemberAuthError::invalidSession());
            }
            return;
        }
        const WharfenMemberSession session = payload.makeSession();
        QCOMPARE(*session.expiresAt, *datetime::parseInternetDateTime(expiresAt));
        QCOMPARE(session.workspaceName, std::optional<QString>(QStringLiteral("Studio")));
        // The payload above names the workspace before the member and the identity has them the
        // other way round, so a mix-up would show here.
        QCOMPARE(session.identity, (WharfenMemberIdentity{QStringLiteral("mem"), QStringLiteral("ws")}));
    }

    void errorDescriptionsAndEquality()
    {
        QCOMPARE(MemberAuthError::httpFailure(503, std::nullopt).description(),
                 QStringLiteral("Wharfen authentication failed (HTTP 503)."));
        // A message that is given replaces the general text, even when it is empty. Only an absent
        // one falls back to the text with the status, which is why the two errors compared below
        // are not equal.
        QCOMPARE(MemberAuthError::httpFailure(503, QStringLiteral("Down")).description(), QStringLiteral("Down"));
        QCOMPARE(MemberAuthError::httpFailure(503, QString()).description(), QString());
        QVERIFY(!(MemberAuthError::httpFailure(500, std::nullopt) == MemberAuthError::httpFailure(500, QString())));
        QCOMPARE(MemberAuthError::sessionStoreFailure(-25293).description(),
                 QStringLiteral("The device-only session could not be stored (Keychain status -25293)."));
        // For these kinds the member has to sign in again. Being rate limited is not one of them,
        // so it must not send the member back to sign-in.
        for (auto kind : {MemberAuthRefreshError::Kind::sessionExpired, MemberAuthRefreshError::Kind::sessionRevoked,
                          MemberAuthRefreshError::Kind::membershipInactive,
                          MemberAuthRefreshError::Kind::notAuthorized, MemberAuthRefreshError::Kind::identityMismatch})
            QVERIFY(MemberAuthRefreshError(kind).requiresSignIn());
        QVERIFY(!MemberAuthRefreshError(MemberAuthRefreshError::Kind::rateLimited).requiresSignIn());
    }
};

// Creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestMemberAuthRecords)
#include "tst_memberauthrecords.moc"

/*
 * Tests how a failed Apple setup is explained and which web page the user may be sent to for
 * repairing it. Error codes map to issues, an issue and the user's role give a message, and a
 * candidate link is either accepted, replaced by one built from the session's base address, or
 * dropped. The last test checks that opening goes through the same link check. The link tests need
 * the admin host override that is set before the first of them runs.
 */
#include "generation/GenerationSetup.h"
#include "platform/Endpoints.h"

#include <QTest>

using namespace kippet;
using Issue = WharfenGenerationSetupIssue;

// Qt's meta-type system must know these types before a test table can hold them in a column.
Q_DECLARE_METATYPE(std::optional<Issue>)
Q_DECLARE_METATYPE(Issue)

class TestGenerationSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the other slots, so the host is in place for the link rows,
    // which are written for wharfen.app.
    void initTestCase()
    {
        endpoints::setOverride(endpoints::adminHostKey, QStringLiteral("wharfen.app"));
    }

    void issueFromCode_data()
    {
        QTest::addColumn<std::optional<QString>>("code");
        QTest::addColumn<std::optional<Issue>>("issue");
        using O = std::optional<Issue>;
        using C = std::optional<QString>;
        QTest::newRow("not connected") << C("apple_not_connected") << O(Issue::connectionMissing);
        QTest::newRow("identity") << C("apple_app_identity_missing") << O(Issue::appIdentityMissing);
        QTest::newRow("credentials") << C("apple_credentials_invalid") << O(Issue::credentialsInvalid);
        QTest::newRow("access") << C("apple_access_denied") << O(Issue::accessDenied);
        QTest::newRow("unavailable") << C("apple_app_unavailable") << O(Issue::appUnavailable);
        // Codes match exactly, case included. Below, an empty code and no code at all are separate
        // inputs, and both give no issue.
        QTest::newRow("upper case") << C("APPLE_ACCESS_DENIED") << O();
        QTest::newRow("unknown") << C("visibility_conflict") << O();
        QTest::newRow("empty") << C("") << O();
        QTest::newRow("none") << C() << O();
    }
    void issueFromCode()
    {
        QFETCH(std::optional<QString>, code);
        QFETCH(std::optional<Issue>, issue);
        QCOMPARE(generationSetupIssue(code), issue);
        // For a recognised code the mapping must also run backwards. Rows without an issue skip
        // this, since there is no value to read.
        if (issue)
            QCOMPARE(toRawValue(*issue), *code);
    }

    void messages_data()
    {
        QTest::addColumn<Issue>("issue");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing, owner") << Issue::connectionMissing << true
            << "You can connect the Apple developer account that owns this app in Wharfen Admin. Then generate codes here.";
        QTest::newRow("missing, member") << Issue::connectionMissing << false
            << "Your workspace owner can connect the Apple developer account that owns this app in Wharfen Admin. Then generate codes here.";
        QTest::newRow("identity") << Issue::appIdentityMissing << true
            << "You can link this app to its correct App Store listing in Wharfen Admin.";
        QTest::newRow("credentials") << Issue::credentialsInvalid << false
            << "Apple could not authenticate the saved key. Your workspace owner can replace a revoked or expired key in Wharfen Admin.";
        // The expected text has the typographic apostrophe U+2019, so a straight one in the
        // message would fail.
        QTest::newRow("access") << Issue::accessDenied << true
            << QString::fromUtf8("The saved Apple key does not have the access needed for this app\u2019s offer codes. You can review its permissions in Wharfen Admin.");
        QTest::newRow("unavailable") << Issue::appUnavailable << false
            << "The connected Apple account could not find this app. Your workspace owner can check that the connection belongs to the developer account that owns it.";
    }
    void messages()
    {
        QFETCH(Issue, issue);
        QFETCH(bool, owner);
        QFETCH(QString, message);
        QCOMPARE(setupIssueMessage(owner, issue), message);
    }

    // An accepted candidate comes back as given. Otherwise the result depends on the base, the
    // issue and the slug, and an empty expectation means that no link may be offered.
    void setupLinks_data()
    {
        QTest::addColumn<QString>("candidate"); // empty: none
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<Issue>("issue");
        QTest::addColumn<QString>("expected"); // empty: no link

        const QString ownBase = "https://api.studio.example";
        const QString serviceBase = "https://wharfen.app";
        const QString good = "https://wharfen.app/workspace/connections/apple?purpose=offer_codes&ws=my-studio";
        const QString fallback = "https://api.studio.example/workspace/connections/apple?purpose=offer_codes";
        const Issue other = Issue::credentialsInvalid;

        QTest::newRow("service host with ws") << good << serviceBase << "app" << other << good;
        // Without ws the candidate is refused on a service host, and a service base gives no
        // replacement, so nothing is left to offer.
        QTest::newRow("service host without ws") << "https://wharfen.app/workspace/connections/apple?purpose=offer_codes"
                                                 << serviceBase << "app" << other << "";
        QTest::newRow("development host with ws") << "https://dev.wharfen.app/workspace/connections/apple?ws=a1"
                                                  << serviceBase << "app" << other
                                                  << "https://dev.wharfen.app/workspace/connections/apple?ws=a1";
        // The host matches the base regardless of case, and no ws is needed there. The link's
        // product, my_app-2, need not equal the session's slug, x.
        QTest::newRow("own host needs no ws") << "https://API.studio.example/workspace/products/my_app-2/setup"
                                              << ownBase << "x" << other
                                              << "https://API.studio.example/workspace/products/my_app-2/setup";
        QTest::newRow("port 443 is fine") << "https://wharfen.app:443/workspace/connections/apple?ws=s" << serviceBase
                                          << "app" << other << "https://wharfen.app:443/workspace/connections/apple?ws=s";
        // These vary the scheme, user info, fragment, port, host, path and query. They run against
        // the session's own base, so a refusal shows up as the fallback link and not as a missing
        // one. The limits sit next to accepted values: a product slug of 161 characters fails
        // here, while 160 passes below.
        const QStringList refused = {
            "http://wharfen.app/workspace/connections/apple?ws=s",
            "https://user@wharfen.app/workspace/connections/apple?ws=s",
            "https://user:pw@wharfen.app/workspace/connections/apple?ws=s",
            "https://wharfen.app/workspace/connections/apple?ws=s#top",
            "https://wharfen.app:8443/workspace/connections/apple?ws=s",
            "https://evil.example/workspace/connections/apple?ws=s",
            "https://wharfen.app/workspace/connections/google?ws=s",
            "https://wharfen.app/workspace/connections/apple?ws=s&next=x",
            "https://wharfen.app/workspace/connections/apple?ws=s&purpose=other",
            "https://wharfen.app/workspace/connections/apple?ws=Studio",
            "https://wharfen.app/workspace/connections/apple?ws=-studio",
            "https://wharfen.app/workspace/connections/apple?ws=" + QString(64, 'a'),
            "https://wharfen.app/workspace/connections/apple?ws=a&ws=b",
            "https://wharfen.app/workspace/connections/apple?ws",
            "https://wharfen.app/workspace/products/" + QString(161, 'a') + "/setup?ws=s",
            "https:/workspace/connections/apple",
        };
        for (const QString &link : refused)
            QTest::newRow(qPrintable("refused " + link.left(90))) << link << ownBase << "app" << other << fallback;
        QTest::newRow("slug of 160") << "https://wharfen.app/workspace/products/" + QString(160, 'a') + "/setup?ws=s"
                                     << serviceBase << "app" << other
                                     << "https://wharfen.app/workspace/products/" + QString(160, 'a') + "/setup?ws=s";

        QTest::newRow("none on a service host") << "" << serviceBase << "app" << other << "";
        QTest::newRow("none, identity") << "" << ownBase << "my-app_1" << Issue::appIdentityMissing
                                        << "https://api.studio.example/workspace/products/my-app_1/setup";
        // A slug with a dot or slash is not put into the path. The result is no link at all, not
        // the general connections page.
        QTest::newRow("none, identity, dotted slug") << "" << ownBase << "my.app" << Issue::appIdentityMissing << "";
        QTest::newRow("none, identity, slash in slug") << "" << ownBase << "a/b" << Issue::appIdentityMissing << "";
        // Only the origin of the base is used: its path, query and fragment are dropped.
        QTest::newRow("none, other issue") << "" << ownBase + "/api?x=1#f" << "app" << other << fallback;
        // An unusual port is kept when it comes from the session's base, although a candidate on
        // wharfen.app with port 8443 is refused above.
        QTest::newRow("none, port kept") << "" << "https://api.studio.example:8443" << "app" << Issue::connectionMissing
                                         << "https://api.studio.example:8443/workspace/connections/apple?purpose=offer_codes";
        QTest::newRow("none, plain http base") << "" << "http://api.studio.example" << "app" << other << "";
        // A link without a host never passes, even for a session without one.
        QTest::newRow("hostless candidate") << "https:///workspace/connections/apple" << "https:" << "app" << other << "";
    }
    void setupLinks()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, base);
        QFETCH(QString, slug);
        QFETCH(Issue, issue);
        QFETCH(QString, expected);
        // An empty cell stands for no candidate, which is passed as an empty optional and not as
        // an empty URL.
        const std::optional<QUrl> given = candidate.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(candidate));
        const std::optional<QUrl> link = validatedSetupURL(given, QUrl(base), slug, issue);
        // Presence is compared first, so a missing or unexpected link fails here before the
        // optional is read.
        QCOMPARE(link.has_value(), !expected.isEmpty());
        // Both sides pass through QUrl, which lower-cases the host, so API.studio.example and
        // api.studio.example compare equal.
        if (link)
            QCOMPARE(link->toString(QUrl::FullyEncoded), QUrl(expected).toString(QUrl::FullyEncoded));
    }

    void openerSeesOnlyCheckedLinks()
    {
        QList<QUrl> opened;
        // The lambda records each address it is asked to open and reports success; it holds a
        // reference to the list, which must therefore outlive it.
        const SetupLinkOpener opener = [&](const QUrl &url) {
            opened.append(url);
            return true;
        };
        const QUrl base("https://wharfen.app");
        // The base is a service host, so the refused link has no fallback. The call must return
        // nothing and leave the opener uncalled.
        QVERIFY(!openSetupLink(opener, QUrl("https://evil.example/workspace/connections/apple?ws=s"), base, "app",
                               Issue::connectionMissing));
        QVERIFY(opened.isEmpty());
        const QUrl good("https://wharfen.app/workspace/connections/apple?ws=s");
        // On success the opened address is returned, and the recorded list then proves that the
        // opener ran exactly once, with that address.
        QCOMPARE(openSetupLink(opener, good, base, "app", Issue::connectionMissing), std::optional<QUrl>(good));
        QCOMPARE(opened, QList<QUrl>{good});
    }
};

QTEST_GUILESS_MAIN(TestGenerationSetup)
#include "tst_generationsetup.moc"

/*
 * Checks how the library's app filters are stored for each account and driven from a menu. Free
 * functions build a storage key from member, workspace and server and turn a filter record into
 * JSON and back. SidebarFilters ties these to the controller's current session, and FilterMenu
 * shows and changes what SidebarFilters holds. The tests share one settings path in a temporary
 * folder, and the file there is removed after every test so that no record leaks into the next.
 */
#include "sync/WharfenSyncController.h"
#include "tests/sync/SyncFixture.h"
#include "views/library/AppFilters.h"
#include "views/library/FilterMenu.h"

#include <QActionGroup>
#include <QSettings>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;

// Lets decode_data use the optional as a column type, so a row can expect "no record" as well as a
// set of filters.
Q_DECLARE_METATYPE(std::optional<kippet::KippetAppFilters>)

class TestAppFilters : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QString settingsPath() const { return m_folder.filePath(QStringLiteral("settings.ini")); }
    // Every call makes a new object over the same file. QSettings objects in one process see each
    // other's changes at once, so a test can write through one and read through another without
    // calling sync().
    std::unique_ptr<QSettings> openSettings() const
    {
        return std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    }
    SidebarFilters::SettingsFactory factory() const
    {
        // The factory captures this, so it must not outlive the test object; the SidebarFilters
        // that use it are locals of the tests.
        return [this] { return openSettings(); };
    }

private Q_SLOTS:
    // QTest runs this after each test function and after each row of a table.
    void cleanup() { QFile::remove(settingsPath()); }

    void storageKey_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("key");

        QTest::newRow("plain") << "mem_1" << "ws_1" << QUrl("https://wharfen.example")
                               << "kippet.appFilters.v2.27:https://wharfen.example:443.4:ws_15:mem_1";
        QTest::newRow("port 443 named") << "mem_1" << "ws_1" << QUrl("https://wharfen.example:443")
                                        << "kippet.appFilters.v2.27:https://wharfen.example:443.4:ws_15:mem_1";
        QTest::newRow("scheme and host in upper case")
            << "mem_1" << "ws_1" << QUrl("HTTPS://Wharfen.EXAMPLE/")
            << "kippet.appFilters.v2.27:https://wharfen.example:443.4:ws_15:mem_1";
        QTest::newRow("other port, other scheme") << "m" << "w" << QUrl("http://127.0.0.1:8443")
                                                  << "kippet.appFilters.v2.21:http://127.0.0.1:8443.1:w1:m";
        QTest::newRow("no port, not https") << "m" << "w" << QUrl("http://host")
                                            << "kippet.appFilters.v2.15:http://host:443.1:w1:m";
        QTest::newRow("no scheme, no host") << "m" << "w" << QUrl() << "kippet.appFilters.v2.12:https://:443.1:w1:m";
        // Lengths count UTF-8 bytes, not characters: the workspace has six letters but 7 bytes,
        // and the member has two letters but 3 bytes, because each accented letter takes two.
        QTest::newRow("UTF-8 byte lengths") << "m\u00fc" << "\u00e9quipe" << QUrl("https://h")
                                            << "kippet.appFilters.v2.13:https://h:443.7:\u00e9quipe3:m\u00fc";
    }
    void storageKey()
    {
        QFETCH(QString, member);
        QFETCH(QString, workspace);
        QFETCH(QUrl, url);
        QFETCH(QString, key);
        QCOMPARE(appFiltersStorageKey(member, workspace, url), key);
    }

    void keysOfAccountsWithTheSameJoinedIDsDiffer()
    {
        const QUrl url("https://wharfen.example");
        // Workspace and member join to "abc" on both sides. The lengths keep them apart: 2:ab1:c
        // against 1:a2:bc.
        QVERIFY(appFiltersStorageKey("c", "ab", url) != appFiltersStorageKey("bc", "a", url));
        QVERIFY(appFiltersStorageKey("m", "w", url) != appFiltersStorageKey("m", "w", QUrl("https://other.example")));
        // Without a session there is no key at all, rather than a key made of empty ids.
        QCOMPARE(appFiltersStorageKey(std::nullopt), std::nullopt);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<KippetAppFilters>>("filters");

        using F = KippetAppFilters;
        using O = std::optional<KippetAppFilters>;
        QTest::newRow("all three") << QByteArray(R"({"stars":"notStarred","promos":"withCodes","showHiddenApps":true})")
                                   << O(F{KippetStarFilter::notStarred, KippetPromoFilter::withCodes, true});
        // A key left out takes its default, while a key that is present with a bad value rejects
        // the whole record, as the later rows show.
        QTest::newRow("only stars") << QByteArray(R"({"stars":"starred"})")
                                    << O(F{KippetStarFilter::starred, KippetPromoFilter::all, false});
        // An empty object is a valid record of defaults. That differs from the empty optional,
        // which means that nothing could be read.
        QTest::newRow("empty object") << QByteArray("{}") << O(F{});
        QTest::newRow("unknown key ignored") << QByteArray(R"({"sort":"name","promos":"withoutCodes"})")
                                             << O(F{KippetStarFilter::all, KippetPromoFilter::withoutCodes, false});
        QTest::newRow("stars empty text") << QByteArray(R"({"stars":""})") << O();
        QTest::newRow("raw value in other case") << QByteArray(R"({"stars":"Starred"})") << O();
        QTest::newRow("promos a number") << QByteArray(R"({"promos":1})") << O();
        QTest::newRow("hidden apps as text") << QByteArray(R"({"showHiddenApps":"true"})") << O();
        QTest::newRow("null value") << QByteArray(R"({"stars":null})") << O();
        QTest::newRow("array") << QByteArray("[]") << O();
        QTest::newRow("not JSON") << QByteArray("stars=starred") << O();
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<KippetAppFilters>, filters);
        QCOMPARE(decodeAppFilters(bytes), filters);
    }

    void encodeWritesAllKeysAndReadsBack()
    {
        // All three fields differ from their defaults, so a field lost on the way out or back
        // would show in the comparison.
        const KippetAppFilters filters{KippetStarFilter::starred, KippetPromoFilter::withoutCodes, true};
        // The comparison is by bytes, so it fixes the alphabetical key order, the lack of spaces
        // and the writing of default values.
        QCOMPARE(encodeAppFilters(KippetAppFilters{}),
                 QByteArray(R"({"promos":"all","showHiddenApps":false,"stars":"all"})"));
        QCOMPARE(decodeAppFilters(encodeAppFilters(filters)), filters);
    }

    void summary_data()
    {
        QTest::addColumn<KippetAppFilters>("filters");
        QTest::addColumn<QString>("summary");
        QTest::newRow("defaults") << KippetAppFilters{} << "";
        // The parts come in a fixed order, stars, promo codes, hidden apps, and a filter at its
        // default adds neither text nor separator.
        QTest::newRow("all three") << KippetAppFilters{KippetStarFilter::starred, KippetPromoFilter::withoutCodes, true}
                                   << "Starred \u00b7 No promo codes \u00b7 Hidden apps shown";
        QTest::newRow("hidden apps only") << KippetAppFilters{KippetStarFilter::all, KippetPromoFilter::all, true}
                                          << "Hidden apps shown";
        QTest::newRow("promos only") << KippetAppFilters{KippetStarFilter::all, KippetPromoFilter::withCodes, false}
                                     << "Has promo codes";
    }
    void summary()
    {
        QFETCH(KippetAppFilters, filters);
        QFETCH(QString, summary);
        QCOMPARE(filterSummary(filters), summary);
        // Ties the two together: filters count as active exactly when the summary has something to
        // say.
        QCOMPARE(filters.isActive(), !summary.isEmpty());
    }

    // "https://" and a "/" in an id must not turn into settings groups, and
    // a stored record must come back under its own key only.
    void settingsKeepOneEntryPerAccount()
    {
        const QUrl url("https://wharfen.example");
        const KippetAppFilters filters{KippetStarFilter::starred, KippetPromoFilter::all, false};
        {
            auto settings = openSettings();
            // QSettings splits keys into groups at a slash, and on Windows it treats a backslash
            // as a slash, so the ids here contain both.
            saveAppFilters(filters, appFiltersStorageKey("a/b", "w\\1", url), *settings);
            QCOMPARE(settings->childGroups(), QStringList());
            QCOMPARE(settings->allKeys().size(), 1);
        }
        auto settings = openSettings();
        QCOMPARE(loadAppFilters("a/b", "w\\1", url, *settings), filters);
        // This lookup differs from the saved record in the member and the next one in the port.
        // Either is enough to miss it and get the defaults.
        QCOMPARE(loadAppFilters("a", "w\\1", url, *settings), KippetAppFilters{});
        QCOMPARE(loadAppFilters("a/b", "w\\1", QUrl("https://wharfen.example:8443"), *settings), KippetAppFilters{});
        // Bad data reads as the defaults.
        settings->setValue(appFiltersSettingsKey(appFiltersStorageKey("m", "w", url)), QByteArray(R"({"stars":""})"));
        QCOMPARE(loadAppFilters("m", "w", url, *settings), KippetAppFilters{});
    }

    void followsTheAccount()
    {
        SyncFixture f;
        const auto session = f.session();
        const QString key = appFiltersStorageKey(session.identity.memberID, session.identity.workspaceID,
                                                 session.baseURL);
        // Bad data stored for the account: replaced once a filter changes.
        openSettings()->setValue(appFiltersSettingsKey(key), QByteArray("{\"stars\":\"\"}"));

        // Built before anyone signs in, so the object starts without a key and has to pick one up
        // when the session changes.
        SidebarFilters filters(f.controller.get(), factory());
        QCOMPARE(filters.storageKey(), std::nullopt);
        filters.setStars(KippetStarFilter::starred); // signed out: nothing stored
        QCOMPARE(openSettings()->value(appFiltersSettingsKey(key)).toByteArray(), QByteArray("{\"stars\":\"\"}"));

        f.controller->setSession(session);
        QCOMPARE(filters.storageKey(), key);
        QCOMPARE(filters.filters(), KippetAppFilters{}); // the bad data read as the defaults
        // The spy starts after sign-in, so it counts only the two setter calls below, one signal
        // for each.
        QSignalSpy changed(&filters, &SidebarFilters::filtersChanged);
        filters.setPromos(KippetPromoFilter::withCodes);
        filters.setShowHiddenApps(true);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(filters.summary(), "Has promo codes \u00b7 Hidden apps shown");
        QCOMPARE(filters.menuSymbol(), "line.3.horizontal.decrease.circle.fill");
        const KippetAppFilters chosen = filters.filters();
        // Reading through a new settings object shows that the setters have already stored their
        // changes; no separate save is called.
        QCOMPARE(loadAppFilters(session, *openSettings()), chosen);

        // A refreshed session of the same account keeps the filters.
        auto refreshed = session;
        // The key comes from identity and server, not from the token, so a new token leads to the
        // same record.
        refreshed.accessToken = "tok-456";
        f.controller->setSession(refreshed);
        QCOMPARE(filters.filters(), chosen);

        // Signing out shows the defaults and leaves the stored record alone.
        f.controller->setSession(std::nullopt);
        QCOMPARE(filters.filters(), KippetAppFilters{});
        QCOMPARE(filters.menuSymbol(), "line.3.horizontal.decrease.circle");
        QCOMPARE(loadAppFilters(session, *openSettings()), chosen);

        // Another member of the workspace starts from the defaults.
        auto other = session;
        other.identity.memberID = "mem_2";
        f.controller->setSession(other);
        QCOMPARE(filters.filters(), KippetAppFilters{});

        // Signing in again brings them back.
        f.controller->setSession(session);
        QCOMPARE(filters.filters(), chosen);
        filters.clear();
        // The defaults come back for a record of defaults and for a missing one alike, so this
        // holds whether clear() rewrites the entry or removes it.
        QCOMPARE(loadAppFilters(session, *openSettings()), KippetAppFilters{});
    }

    void menuFollowsAndSetsTheFilters()
    {
        SyncFixture f;
        f.controller->setSession(f.session());
        SidebarFilters filters(f.controller.get(), factory());
        FilterMenu menu(&filters);
        QVERIFY(!menu.clearAction()->isVisible());
        QCOMPARE(menu.filterAction()->toolTip(), "Show hidden apps and filter by stars or promo codes");

        QCOMPARE(menu.starGroup()->actions().size(), 3);
        QVERIFY(menu.starGroup()->isExclusive() && menu.promoGroup()->isExclusive());
        QCOMPARE(menu.starGroup()->checkedAction()->text(), "All apps");
        // trigger() acts like a user's click and emits triggered, which setChecked() would not.
        // Index 2 is "Not starred", and the exclusive group unchecks "All apps".
        menu.starGroup()->actions()[2]->trigger();
        QCOMPARE(filters.filters().stars, KippetStarFilter::notStarred);
        QCOMPARE(menu.starGroup()->checkedAction()->text(), "Not starred");
        QVERIFY(menu.clearAction()->isVisible());

        menu.showHiddenAction()->trigger();
        QVERIFY(filters.filters().showHiddenApps);
        menu.promoGroup()->actions()[1]->trigger();
        QCOMPARE(filters.filters().promos, KippetPromoFilter::withCodes);

        // Clearing starts from the menu but must reach both sides: the filters return to their
        // defaults, and the check marks and the clear action follow them.
        menu.clearAction()->trigger();
        QCOMPARE(filters.filters(), KippetAppFilters{});
        QVERIFY(!menu.showHiddenAction()->isChecked());
        QCOMPARE(menu.promoGroup()->checkedAction()->text(), "All apps");
        QVERIFY(!menu.clearAction()->isVisible());
    }
};

QTEST_MAIN(TestAppFilters)
#include "tst_appfilters.moc"

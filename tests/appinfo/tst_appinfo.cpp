/*
 * Checks the texts, links and review-prompt rules of the appinfo code against literal expected
 * results. Build descriptions, machine descriptions, times and settings are mostly handed in as
 * arguments, so few results depend on the computer running the tests. Table-driven tests come in
 * pairs: Qt Test calls the slot ending in _data first, then runs its partner once per row. The
 * review tests share state through an INI file, where one call records a session or an attempt and
 * a later call decides from the stored values. Endpoint overrides are global to the process and
 * are cleared after each test.
 */
#include "appinfo/AppInfo.h"
#include "platform/Endpoints.h"

#include <QSettings>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace kippet;
using namespace kippet::appinfo;

namespace {
// A fixed instant, 15 January 2027 08:00 UTC, used as the current time in the diagnostics and
// review tests so that outcomes don't move with the clock.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The values are positional: distribution, hardware, system, then the language and locale that
// diagnosticsBlock() expects on their own lines. Reordering the fields of MachineDescription would
// silently swap them, as they are all strings.
MachineDescription sampleMachine()
{
    return {QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("x86_64"),
            QStringLiteral("linux 6.1.0, Qt 6.4.2"), QStringLiteral("en-US"), QStringLiteral("en_US")};
}
} // namespace

class TestAppInfo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // The store is fresh only if the name has not been used before: the folder lives as long as
    // the test object, so a repeated name would reopen the earlier file with its values. Callers
    // therefore build names from the test or its row.
    std::unique_ptr<QSettings> freshSettings(const QString &name)
    {
        return std::make_unique<QSettings>(m_dir.filePath(name + QStringLiteral(".ini")), QSettings::IniFormat);
    }

private Q_SLOTS:
    // Qt Test runs this after every test function and row, even a failed one, so the support
    // address set in supportMail() can't leak into a later test.
    void cleanup() { endpoints::clearOverrides(); }

    void displayName_data()
    {
        QTest::addColumn<std::optional<QString>>("display");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral("  Kippet Pro \n")) << std::optional<QString>()
                                 << QStringLiteral("Kippet Pro");
        // A display name of nothing but whitespace counts as missing, so the plain name is used.
        // The next row blanks that too and ends at the fixed product name.
        QTest::newRow("blank display name") << std::optional<QString>(QStringLiteral(" \t"))
                                            << std::optional<QString>(QStringLiteral("Kippet")) << QStringLiteral("Kippet");
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>(QStringLiteral("  "))
                                 << QStringLiteral("Wharfen Kippet");
    }
    void displayName()
    {
        QFETCH(std::optional<QString>, display);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, expected);
        BuildDescription build;
        build.displayName = display;
        build.name = name;
        QCOMPARE(appDisplayName(build), expected);
    }

    void versionText()
    {
        BuildDescription build;
        build.shortVersion = QStringLiteral("1.0");
        build.buildVersion = QStringLiteral("42");
        QCOMPARE(appVersionText(build), QStringLiteral("1.0 (42)"));
        // Each half falls back on its own: losing the build number leaves the short version in
        // place.
        build.buildVersion.reset();
        QCOMPARE(appVersionText(build), QStringLiteral("1.0 (Unknown)"));
        QCOMPARE(appVersionText(BuildDescription{}), QStringLiteral("Unknown (Unknown)"));
        // This build: name and version from the project.
        QCOMPARE(appDisplayName(), QStringLiteral("Wharfen Kippet"));
        // Only the start is compared, which leaves the project free to change its build number.
        QVERIFY(appVersionText().startsWith(QStringLiteral("1.0")));
    }

    void diagnosticsBlock()
    {
        BuildDescription build;
        build.displayName = QStringLiteral("Wharfen Kippet");
        build.shortVersion = QStringLiteral("1.0");
        build.buildVersion = QStringLiteral("7");
        const QString body = supportDiagnostics(build, sampleMachine(), start);
        QVERIFY(body.startsWith(QStringLiteral("Describe the problem here:\n\n\n--- App Diagnostics ---\n")));
        // No newline at the end also means the split below yields no empty ninth entry.
        QVERIFY(!body.endsWith(u'\n'));
        // Section 1 onwards is everything after the heading, so lines[0] is the first line of the
        // block itself.
        const QStringList lines = body.section(QStringLiteral("--- App Diagnostics ---\n"), 1).split(u'\n');
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines[0], QStringLiteral("App: Wharfen Kippet"));
        QCOMPARE(lines[1], QStringLiteral("Version: 1.0 (7)"));
        // The build above sets no bundle value, and the line is still written, with a placeholder.
        QCOMPARE(lines[2], QStringLiteral("Bundle: Unknown"));
        QCOMPARE(lines[3], QStringLiteral("Device: Debian GNU/Linux 12 (bookworm) (x86_64)"));
        QCOMPARE(lines[4], QStringLiteral("OS: linux 6.1.0, Qt 6.4.2"));
        QCOMPARE(lines[5], QStringLiteral("Language: en-US"));
        QCOMPARE(lines[6], QStringLiteral("Locale: en_US"));
        // The prefix is 9 characters long, so more than 12 requires at least 4 characters of date
        // text. The exact style depends on the locale and is checked below under a fixed one.
        QVERIFY(lines[7].startsWith(QStringLiteral("Created: ")) && lines[7].size() > 12);

        // Abbreviated date and standard time of the locale: month name, and
        // the time to the second without a zone.
        const QLocale before;
        // The default locale belongs to the whole process. It is put back before the QVERIFY2
        // below, because a failing check returns from the function at once and would skip the
        // restore.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString created = supportDiagnostics(build, sampleMachine(), start).section(u'\n', -1);
        QLocale::setDefault(before);
        // The loose parts absorb differences between locale data: \D+ takes either a comma or a
        // word between year and time, and the last class allows a narrow no-break space before AM
        // or PM. In UTC a match would be "Created: Jan 15, 2027, 8:00:00 AM".
        static const QRegularExpression style(QStringLiteral(
            "^Created: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{1,2}, \\d{4}\\D+\\d{1,2}:\\d{2}:\\d{2}[\\s\\x{202F}]*[AP]M$"));
        QVERIFY2(style.match(created).hasMatch(), qPrintable(created));

        // This machine, described honestly.
        const MachineDescription here = MachineDescription::current();
        QVERIFY(!here.distribution.isEmpty());
        QVERIFY(!here.hardware.isEmpty());
        QVERIFY(here.system.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));
    }

    void distributionName_data()
    {
        QTest::addColumn<QByteArray>("osRelease");
        QTest::addColumn<QString>("expected");
        // PRETTY_NAME wins even though NAME comes earlier in the file.
        QTest::newRow("pretty name") << QByteArray("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n")
                                     << QStringLiteral("Debian GNU/Linux 12 (bookworm)");
        QTest::newRow("name only, unquoted") << QByteArray("ID=arch\nNAME=Arch\n") << QStringLiteral("Arch");
        // After C++ unescaping the value is 'My \"Linux\"': the single quotes around it and the
        // backslashes inside must both go.
        QTest::newRow("escaped quote") << QByteArray("PRETTY_NAME='My \\\"Linux\\\"'\n") << QStringLiteral("My \"Linux\"");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("Linux");
    }
    void distributionName()
    {
        QFETCH(QByteArray, osRelease);
        QFETCH(QString, expected);
        // The namespace is needed here: inside the class the plain name finds this test slot and
        // hides the function under test.
        QCOMPARE(appinfo::distributionName(osRelease), expected);
    }

    void supportMail()
    {
        // The body holds characters with a meaning in a URL. Left raw, '&' would start another
        // query item and '#' would cut off the rest as a fragment.
        const QString body = QStringLiteral("Line one & two = three + four #five?\n--- App Diagnostics ---\nApp: X");
        const auto url = supportMailURL(QStringLiteral("help@example.org"), QStringLiteral("Wharfen Kippet Support"), body);
        QVERIFY(url);
        QCOMPARE(url->scheme(), QStringLiteral("mailto"));
        QCOMPARE(url->path(), QStringLiteral("help@example.org"));
        const QString encodedQuery = url->query(QUrl::FullyEncoded);
        QVERIFY(encodedQuery.startsWith(QStringLiteral("subject=")));
        QVERIFY(encodedQuery.indexOf(QStringLiteral("&body=")) > 0);
        QCOMPARE(encodedQuery.count(u'&'), 1); // the body's own '&' is encoded
        const QUrlQuery query(*url);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Wharfen Kippet Support"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
        // The URL survives a round trip through its text.
        QCOMPARE(QUrlQuery(QUrl(url->toString(QUrl::FullyEncoded))).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);

        // Without an address there is no link at all, rather than a mail with no recipient.
        QVERIFY(!supportMailURL(QString(), QStringLiteral("s"), QStringLiteral("b")));

        // The address is a setting; the body carries the diagnostics block.
        endpoints::setOverride(endpoints::supportMailKey, QStringLiteral("desk@example.net"));
        const auto real = supportMailURL();
        QVERIFY(real);
        QCOMPARE(real->path(), QStringLiteral("desk@example.net"));
        const QUrlQuery realQuery(*real);
        QCOMPARE(realQuery.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Wharfen Kippet Support"));
        QVERIFY(realQuery.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).contains(QStringLiteral("\n--- App Diagnostics ---\nApp: Wharfen Kippet\n")));
    }

    // An id gives a link only if every character is numeric. The second numeral in the "other
    // numerals" row takes two UTF-16 units, so a check of single QChars would wrongly refuse it.
    // Refusing '/' and '.' keeps an id from changing the path of the link.
    void distributionLink_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected"); // empty: no link
        QTest::newRow("digits") << QStringLiteral("987") << QStringLiteral("https://appstoreconnect.apple.com/apps/987/distribution");
        QTest::newRow("empty") << QString() << QString();
        // Numerals beyond ASCII and beyond the basic plane are numeric too.
        QTest::newRow("other numerals") << QStringLiteral("\u0669\U0001D7D8")
                                        << QStringLiteral("https://appstoreconnect.apple.com/apps/\u0669\U0001D7D8/distribution");
        QTest::newRow("letter") << QStringLiteral("12a4") << QString();
        QTest::newRow("path characters") << QStringLiteral("1/../2") << QString();
        QTest::newRow("space") << QStringLiteral("12 4") << QString();
    }
    void distributionLink()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        const auto url = appStoreConnectDistributionURL(id);
        if (expected.isEmpty())
            QVERIFY(!url);
        else
            QCOMPARE(url->toString(), expected);
    }

    // A gap of 30 minutes or more since the previous import starts a new session. The gap is
    // measured from the last import, not from the start of the session: three gaps of 20 minutes
    // span an hour and still count as one.
    void reviewSessions_data()
    {
        QTest::addColumn<QList<int>>("minutesBetweenImports");
        QTest::addColumn<int>("sessions");
        QTest::newRow("first import") << QList<int>{} << 1;
        QTest::newRow("10 minutes apart") << QList<int>{10} << 1;
        QTest::newRow("31 minutes apart") << QList<int>{31} << 2;
        QTest::newRow("exactly 30 minutes") << QList<int>{30} << 2;
        QTest::newRow("every import extends the session") << QList<int>{20, 20, 20} << 1;
        // Running count: 1 at the first import, still 1 after 5 minutes, 2 after 45, still 2 after
        // 29, 3 after 31.
        QTest::newRow("mixed") << QList<int>{5, 45, 29, 31} << 3;
    }
    void reviewSessions()
    {
        QFETCH(QList<int>, minutesBetweenImports);
        QFETCH(int, sessions);
        auto settings = freshSettings(QString::fromLatin1(QTest::currentDataTag()));
        QDateTime now = start;
        recordReviewSession(now, *settings);
        for (int minutes : minutesBetweenImports) {
            now = now.addSecs(minutes * 60);
            recordReviewSession(now, *settings);
        }
        QCOMPARE(settings->value(QLatin1String(reviewSessionCountKey)).toInt(), sessions);
        // The stored time moves with every import, including those that open no session. Whole
        // seconds of this size are exact in a double, so the comparison is too.
        QCOMPARE(settings->value(QLatin1String(reviewLastSessionKey)).toDouble(), double(now.toSecsSinceEpoch()));
    }

    // Two conditions must hold together: at least 20 sessions since the last attempt and at least
    // 120 days. With 39 sessions after asking at 20, only 19 are new, so even 200 days don't help;
    // 40 sessions at exactly 120 days pass both limits.
    void reviewEligibility_data()
    {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<double>("daysSinceAttempt"); // < 0: never asked
        QTest::addColumn<int>("sessionsAtAttempt");
        QTest::addColumn<bool>("expected");
        QTest::newRow("19 sessions") << 19 << -1.0 << 0 << false;
        QTest::newRow("20 sessions, never asked") << 20 << -1.0 << 0 << true;
        QTest::newRow("asked at 20, 39 sessions, 200 days") << 39 << 200.0 << 20 << false;
        QTest::newRow("asked at 20, 40 sessions, 119 days") << 40 << 119.0 << 20 << false;
        QTest::newRow("asked at 20, 40 sessions, 120 days") << 40 << 120.0 << 20 << true;
        QTest::newRow("asked at 20, 60 sessions, 300 days") << 60 << 300.0 << 20 << true;
    }
    void reviewEligibility()
    {
        QFETCH(int, sessions);
        QFETCH(double, daysSinceAttempt);
        QFETCH(int, sessionsAtAttempt);
        QFETCH(bool, expected);
        auto settings = freshSettings(QStringLiteral("eligibility-") + QString::fromLatin1(QTest::currentDataTag()));
        settings->setValue(QLatin1String(reviewSessionCountKey), sessions);
        // For a row that was never asked, both attempt keys stay absent instead of being stored as
        // zero.
        if (daysSinceAttempt >= 0) {
            // The attempt time is stored as seconds, so 120 days puts it 10,368,000 seconds before
            // the fixed start.
            settings->setValue(QLatin1String(reviewLastAttemptKey), double(start.toSecsSinceEpoch()) - daysSinceAttempt * 86400);
            settings->setValue(QLatin1String(reviewSessionsAtAttemptKey), sessionsAtAttempt);
        }
        QCOMPARE(shouldRequestReview(start, *settings), expected);
    }

    void attemptIsRemembered()
    {
        auto settings = freshSettings(QStringLiteral("attempt"));
        settings->setValue(QLatin1String(reviewSessionCountKey), 20);
        QVERIFY(shouldRequestReview(start, *settings));
        recordReviewAttempt(start, *settings);
        requestReview(); // nothing to show on this desktop
        QCOMPARE(settings->value(QLatin1String(reviewSessionsAtAttemptKey)).toInt(), 20);
        // Enough days have passed, but the count is still the 20 noted at the attempt, so no
        // session is new. The next two checks raise it to 40 and let the days decide: 100 is too
        // few, 121 is enough.
        QVERIFY(!shouldRequestReview(start.addDays(121), *settings));
        settings->setValue(QLatin1String(reviewSessionCountKey), 40);
        QVERIFY(!shouldRequestReview(start.addDays(100), *settings));
        QVERIFY(shouldRequestReview(start.addDays(121), *settings));
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestAppInfo)
#include "tst_appinfo.moc"

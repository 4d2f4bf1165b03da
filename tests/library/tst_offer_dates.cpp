/*
 * Checks how expiration days are read, shown and turned into instants, and how those instants
 * decide whether a code can still be redeemed and gets a link. A day is a Pacific calendar day, so
 * most tests build a record with details() and compare its results with UTC instants from utc(),
 * which keeps the machine's own time zone out of the outcome. Two settings are shared by the whole
 * process: the default QLocale, which the display test changes and puts back, and the endpoint
 * overrides, which cleanup() clears.
 */
#include "library/offer/OfferDates.h"
#include "library/offer/PromoDetails.h"
#include "library/links/RedemptionLink.h"
#include "platform/Clock.h"
#include "platform/Endpoints.h"

#include <QLocale>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <thread>
#include <vector>

using namespace kippet;

namespace {
// Expected instants are given in UTC so that the Pacific offset shows in the hour: midnight
// Pacific is 08:00 UTC in winter and 07:00 UTC in summer.
QDateTime utc(int y, int mo, int d, int h, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// The code kind is left at the record's own default; tests that need custom codes set it
// afterwards.
WharfenPromoDetails details(const QString &kind, const QString &expiresOn = {}, const QString &environment = "production")
{
    WharfenPromoDetails d;
    d.productKind = kind;
    d.environment = environment;
    // A null string, the default argument, leaves expiresOn unset. Blank text such as three spaces
    // is not null and is stored, so the tests can tell a missing date from a blank one.
    if (!expiresOn.isNull())
        d.expiresOn = expiresOn;
    return d;
}
} // namespace

class TestOfferDates : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Display text follows the default locale, so it is pinned here; otherwise "Mar 7, 2025" would
    // depend on the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    // Qt Test runs this after each test function and data row, also after a failed one, so a host
    // override cannot reach the next test.
    void cleanup() { endpoints::clearOverrides(); }

    void validDaysAndFormTexts()
    {
        QVERIFY(isValidExpirationDate(u"2024-02-29"));
        // These cover a leap day in a common year, a missing zero, a trailing space, the form's
        // own layout, a day that no month has, year zero and empty text. The text doubles as the
        // failure message, which tells the loop's cases apart.
        for (const char *bad : {"2023-02-29", "2025-2-07", "2025-02-07 ", "07/02/2025", "2025-02-30", "0000-01-01", ""})
            QVERIFY2(!isValidExpirationDate(QString::fromLatin1(bad)), bad);

        // A valid day becomes month/day/year with zeros kept; text that is not a valid day comes
        // back unchanged.
        QCOMPARE(expirationFormText("2025-03-07"), QStringLiteral("03/07/2025"));
        QCOMPARE(expirationFormText("March 7"), QStringLiteral("March 7"));

        // Written back, every valid day is the same text.
        const auto formatter = pacificDateFormatter();
        // The clocks go back on 2 November 2025, so this round trip also shows that a 25-hour day
        // does not slip to a neighbouring date.
        QCOMPARE(formatter.string(*formatter.date(u"2025-11-02")), QStringLiteral("2025-11-02"));
        QCOMPARE(formatter.date(u"2025-03-07")->toUTC(), utc(2025, 3, 7, 8));
    }

    void fromFormText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: none
        // The form is month first: 3/7 is 7 March. Outer spaces are dropped and single digits are
        // padded.
        QTest::newRow("padded by spaces") << " 3/7/2025 " << "2025-03-07";
        QTest::newRow("already a day") << "2025-03-07" << "2025-03-07";
        // A short year is refused; no century is assumed.
        QTest::newRow("two-digit year") << "03/07/25" << "";
        QTest::newRow("empty day") << "3//2025" << "";
        // Empty parts count. If splitting skipped them, this text would pass as 3/7/2025.
        QTest::newRow("trailing slash") << "3/7/2025/" << "";
        QTest::newRow("five-digit year") << "3/7/20250" << "";
        QTest::newRow("leap day") << "02/29/2024" << "2024-02-29";
        QTest::newRow("no leap day") << "02/29/2023" << "";
        QTest::newRow("month 13") << "13/01/2025" << "";
        QTest::newRow("30 February") << "2/30/2025" << "";
        // These digits spell 3/7/2025, but just ASCII digits are accepted. A test for any Unicode
        // digit would let them through.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٣/٧/٢٠٢٥") << "";
    }
    void fromFormText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // An absent result turns into a null QString, which Qt compares equal to the empty
        // expected text.
        QCOMPARE(expirationDateFromFormText(text).value_or(QString()), expected);
    }

    void displayTextIsThePacificDay()
    {
        QCOMPARE(expirationDisplayText("2025-03-07"), QStringLiteral("Mar 7, 2025"));
        QCOMPARE(expirationDisplayText("2025-3-7"), QStringLiteral("2025-3-7"));
        // The locale must be looked up on each call: a formatter that kept the first locale would
        // still give the English text below.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        QCOMPARE(expirationDisplayText("2025-03-07"), QString::fromUtf8("7. März 2025")); // the abbreviated month, not 07.03.2025
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    void expirationInstantAcrossDaylightSaving_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        QTest::newRow("consumable, start of the day") << "consumable" << "2025-03-07" << utc(2025, 3, 7, 8);
        // An app code lasts through its named day, so its end is the next Pacific midnight, while
        // the consumable above ends as its day begins.
        QTest::newRow("app, start of the next day") << "app" << "2025-03-07" << utc(2025, 3, 8, 8);
        // Daylight-saving time starts on 9 March 2025 in Pacific time.
        QTest::newRow("app, day before the change: 24 h") << "app" << "2025-03-08" << utc(2025, 3, 9, 8);
        // The day starts at 08:00 UTC under standard time and ends at 07:00 UTC under summer time.
        // Adding a fixed 24 hours to the start would give 08:00, an hour too late.
        QTest::newRow("app, day of the change: 23 h") << "app" << "2025-03-09" << utc(2025, 3, 10, 7);
        // Here the day starts at 07:00 UTC and the next one at 08:00 UTC, which makes 25 hours.
        QTest::newRow("app, day the clocks go back: 25 h") << "app" << "2025-11-02" << utc(2025, 11, 3, 8);
        QTest::newRow("summer day") << "nonConsumable" << "2025-07-04" << utc(2025, 7, 4, 7);
        QTest::newRow("unpadded") << "consumable" << "2025-3-7" << QDateTime();
        QTest::newRow("not a day") << "app" << "soon" << QDateTime();
    }
    void expirationInstantAcrossDaylightSaving()
    {
        QFETCH(QString, kind);
        QFETCH(QString, day);
        QFETCH(QDateTime, expected);
        const auto end = details(kind, day).expirationDate();
        // An invalid QDateTime in the row stands for no result; returning here keeps the code
        // below from reading an empty optional.
        if (!expected.isValid()) {
            QVERIFY(!end);
            return;
        }
        QVERIFY(end);
        QCOMPARE(end->toUTC(), expected);
        if (kind == u"app") {
            const QDateTime start = *pacificDateFormatter().date(day);
            // secsTo() counts elapsed time between two instants, not the difference on the clock
            // face, so the missing or repeated hour shows up.
            const qint64 hours = start.secsTo(*end) / 3600;
            QCOMPARE(hours, day == u"2025-03-09" ? 23 : day == u"2025-11-02" ? 25 : 24);
        }
    }

    // The parser and the list's sorting and filtering read expiry instants
    // on several workers at once; each reads the same instants.
    void expirationInstantsAgreeAcrossThreads()
    {
        // The last entry is not a valid day, so the workers also compare empty results.
        const QStringList days{"2025-03-08", "2025-03-09", "2025-11-02", "2025-07-04", "2024-02-29", "2025-2-30"};
        QList<std::optional<QDateTime>> expected;
        for (const QString &day : days)
            expected.append(details("app", day).expirationDate());
        // Workers count mismatches instead of asserting, because a Qt Test macro that fails
        // returns just from the function it stands in, here the lambda. The count is atomic as
        // four threads add to it.
        std::atomic<int> mismatches{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int round = 0; round < 200; ++round)
                    for (qsizetype i = 0; i < days.size(); ++i)
                        if (details("app", days[i]).expirationDate() != expected[i])
                            ++mismatches;
            });
        // The workers hold references to this function's locals, so they must finish before it
        // reads the count or returns.
        for (std::thread &worker : workers)
            worker.join();
        QCOMPARE(mismatches.load(), 0);
        // Agreement alone would also hold if all threads were wrong in the same way, so one known
        // instant is checked too.
        QCOMPARE(expected[1]->toUTC(), utc(2025, 3, 10, 7));
        QVERIFY(!expected.last());
    }

    void requirementsAndMessages()
    {
        auto oneTime = [](const QString &kind, const QString &env) { return details(kind, QString(), env); };
        QVERIFY(oneTime("app", "production").requiresExpiration());
        // Sandbox lifts the requirement for a consumable, but not for the subscription in the next
        // line.
        QVERIFY(!oneTime("consumable", "sandbox").requiresExpiration());
        QVERIFY(oneTime("autoRenewableSubscription", "sandbox").requiresExpiration());
        QVERIFY(!oneTime("unspecified", "production").requiresExpiration());
        // An unknown product kind asks for no date, just like "unspecified".
        QVERIFY(!oneTime("mystery", "production").requiresExpiration());
        WharfenPromoDetails custom = oneTime("consumable", "production");
        custom.codeKind = "custom";
        QVERIFY(!custom.requiresExpiration());

        // Blank text counts as missing. Text such as "soon" does not; detailsValidationMessage()
        // reports that as a format error.
        QCOMPARE(details("consumable", "   ").missingExpirationMessage(),
                 QStringLiteral("Enter the expiration date shown in App Store Connect. Apple requires one for this "
                                "code type."));
        QVERIFY(!details("consumable", "soon").missingExpirationMessage());

        // This record is a production consumable, so the custom code kind decides the text before
        // the product kind does.
        QVERIFY(custom.expirationGuidance().startsWith("Apple allows custom codes with no end date."));
        QVERIFY(details("app").expirationGuidance().startsWith("Apple app-download promo codes expire four weeks"));
        // The environment comes before the product kind: the same app code in production gets the
        // four-week text.
        QVERIFY(details("app", {}, "sandbox").expirationGuidance().startsWith("Apple allows these Sandbox test codes"));
        QVERIFY(details("consumable").expirationGuidance().startsWith("Apple requires an expiration for these one-time"));
        QVERIFY(details("unspecified").expirationGuidance().startsWith("Choose what the code unlocks"));
    }

    void redeemableUntilTheBoundary()
    {
        FixedClock clock(utc(2025, 3, 7, 7, 59, 59)); // 23:59:59 Pacific on 6 March
        const auto consumable = details("consumable", "2025-03-07");
        QVERIFY(consumable.isRedeemableNow(clock.now()));
        QVERIFY(consumable.redemptionURL("ABC", "123", clock.now()));
        // The end is exclusive. At 07:59:59 UTC the code still works, at 08:00:00 it does not, and
        // the link disappears at the same moment.
        clock.set(utc(2025, 3, 7, 8));
        QVERIFY(!consumable.isRedeemableNow(clock.now()));
        QVERIFY(!consumable.redemptionURL("ABC", "123", clock.now()));

        // App-download codes last the whole day; across the change to summer
        // time the next midnight is 07:00 UTC.
        const auto app = details("app", "2025-03-09");
        QVERIFY(app.isRedeemableNow(utc(2025, 3, 10, 6, 59, 59)));
        QVERIFY(!app.isRedeemableNow(utc(2025, 3, 10, 7)));
        QVERIFY(!app.redemptionURL("ABC", {}, utc(2025, 3, 10, 7)));

        // A date that cannot be read sets no end, so the code counts as redeemable. The sandbox
        // record below is refused even without a date.
        QVERIFY(details("consumable", "soon").isRedeemableNow(clock.now()));
        QVERIFY(!details("consumable", {}, "sandbox").isRedeemableNow(clock.now()));
    }

    void redemptionLinks()
    {
        // No record in this test has an expiration date, so the time does not affect any result
        // here.
        const QDateTime now = utc(2025, 1, 1, 12);
        const auto app = details("app").redemptionURL("ABC123", {}, now);
        QVERIFY(app);
        QCOMPARE(app->toString(), QStringLiteral("https://apps.apple.com/redeem?code=ABC123"));

        const auto iap = details("consumable").redemptionURL("ABC123", QString("1234567"), now);
        QVERIFY(iap);
        const QList<QPair<QString, QString>> items = QUrlQuery(*iap).queryItems();
        // Comparing lists fixes the order of the query items as well as their values.
        QCOMPARE(items, (QList<QPair<QString, QString>>{{"ctx", "offercodes"}, {"id", "1234567"}, {"code", "ABC123"}}));

        // An in-app purchase link needs the id, and an empty id counts as none. An app link is
        // built without one.
        QVERIFY(!details("consumable").redemptionURL("ABC123", {}, now));
        QVERIFY(!details("consumable").redemptionURL("ABC123", QString(""), now));
        // With the product kind left open there is no link, even when an id is given.
        QVERIFY(!details("unspecified").redemptionURL("ABC123", QString("1"), now));
        QVERIFY(!details("app", {}, "sandbox").redemptionURL("ABC123", {}, now));

        // The builder follows the host setting, and what it builds passes the
        // link check, even for codes with reserved characters.
        endpoints::setOverride(endpoints::redemptionHostKey, "redeem.test");
        // In a query, +, &, = and # have meanings of their own, "%20" must stay three literal
        // characters and not turn into a space, and the umlauts need encoding as UTF-8. Each code
        // must come back out of the link unchanged.
        for (const QString &code : QStringList{"ABC123", "A+B&C=D#E", "K%20Z", QString::fromUtf8("ÄÖÜ")}) {
            for (const QString &kind : QStringList{"app", "nonRenewingSubscription"}) {
                const auto link = details(kind).redemptionURL(code, QString("99"), now);
                QVERIFY(link);
                QCOMPARE(link->host(), QStringLiteral("redeem.test"));
                // The fully encoded form is passed on, because the default toString() may decode
                // some escapes and so alter the text being checked.
                QVERIFY2(appleRedemptionURL(link->toString(QUrl::FullyEncoded), code),
                         qPrintable(link->toString(QUrl::FullyEncoded)));
            }
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestOfferDates)
#include "tst_offer_dates.moc"

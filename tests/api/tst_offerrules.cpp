/*
 * Checks the rules that decide how an offer appears: whether it is listed at all, its stock
 * warning and meter tint, the number of activating codes, the days to expiry and the status marks.
 * Small builders make offers and handoffs in memory, and the tests then change a field or two and
 * call the rule. The current moment is passed to the time-dependent rules as an argument, so the
 * results do not hang on the machine's clock. For table tests, Qt Test runs the function ending in
 * _data first and then calls its namesake once per row, which fetches the columns by name.
 */
#include "api/livelist/OfferRules.h"

#include <QLocale>
#include <QTest>

using namespace kippet;

namespace {

WharfenPromoDetails offerDetails(const QString &codeKind = "oneTime", const QString &environment = "production")
{
    WharfenPromoDetails d;
    d.productKind = "consumable";
    d.codeKind = codeKind;
    d.environment = environment;
    d.expiresOn = QString("2025-12-31");
    return d;
}

// The moment the offers of offerDetails() expire.
QDateTime expiry() { return *offerDetails().expirationDate(); }

// An offer with this id and name, no details and no codes is the one visibleOffers() hides. Change
// the id or the name, even only the letter case of the name, and it is listed.
WharfenPromoPool placeholder()
{
    WharfenPromoPool p;
    p.id = "default";
    p.name = "App Store Promo Code";
    return p;
}

WharfenPromoPool oneTime(qint64 total, qint64 available)
{
    WharfenPromoPool p;
    p.id = "offer-1";
    p.name = "Spring";
    p.summary.total = total;
    p.summary.available = available;
    p.details = offerDetails();
    return p;
}

// Makes one code per entry of states, numbered from c1, where an empty optional gives a code
// without a state. The handoff id comes from the product alone, so two handoffs built for one
// product share an id.
WharfenHandoff saved(const QString &productID, const QString &offerID, QList<std::optional<QString>> states)
{
    WharfenHandoff h;
    h.id = "h-" + productID;
    h.productId = productID;
    h.offerId = offerID;
    int n = 0;
    for (const auto &state : states)
        h.codes.append(WharfenPromoCode{QString("c%1").arg(++n), "CODE", std::nullopt, "available", state});
    return h;
}

// Sixty days lies well outside the 14 days in which an expiry mark appears, so tests using this
// moment see stock marks alone.
const QDateTime kBefore = expiry().addDays(-60);

} // namespace

class TestOfferRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Expiry marks hold a formatted date that is compared literally, "Dec 31, 2025", so the locale
    // is fixed before the first test runs.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void visibleOffers_data()
    {
        QTest::addColumn<WharfenPromoPool>("offer");
        QTest::addColumn<QList<WharfenHandoff>>("handoffs");
        QTest::addColumn<bool>("shown");

        const WharfenPromoPool untouched = placeholder();
        QTest::newRow("untouched placeholder") << untouched << QList<WharfenHandoff>{} << false;
        WharfenPromoPool counted = untouched;
        counted.summary.total = 1;
        QTest::newRow("placeholder with a code") << counted << QList<WharfenHandoff>{} << true;
        WharfenPromoPool detailed = untouched;
        detailed.details = offerDetails();
        QTest::newRow("placeholder with details") << detailed << QList<WharfenHandoff>{} << true;
        WharfenPromoPool custom = untouched;
        custom.customCode = WharfenCustomCode{"c", "TEAM", std::nullopt};
        QTest::newRow("placeholder with a custom code") << custom << QList<WharfenHandoff>{} << true;
        QTest::newRow("reserved code of this app")
            << untouched << QList<WharfenHandoff>{saved("app-1", "default", {QString("reserved")})} << true;
        // A code with no state counts like a reserved one and keeps the placeholder listed.
        // Completed and released codes, in the next row, do not.
        QTest::newRow("code without a state")
            << untouched << QList<WharfenHandoff>{saved("app-1", "default", {std::nullopt})} << true;
        QTest::newRow("codes all handed out or returned")
            << untouched
            << QList<WharfenHandoff>{saved("app-1", "default", {QString("completed"), QString("released")})}
            << false;
        // The handoff has to match the product as well as the offer id: the app under test is
        // "app-1", and this one belongs to "app-2".
        QTest::newRow("same offer id under another app")
            << untouched << QList<WharfenHandoff>{saved("app-2", "default", {QString("reserved")})} << false;
        WharfenPromoPool otherID = untouched;
        otherID.id = "offer-9";
        QTest::newRow("placeholder name, other id") << otherID << QList<WharfenHandoff>{} << true;
        WharfenPromoPool otherName = untouched;
        otherName.name = "Spring";
        QTest::newRow("default id, other name") << otherName << QList<WharfenHandoff>{} << true;
        WharfenPromoPool lowerCase = untouched;
        lowerCase.name = "app store promo code";
        QTest::newRow("name in other letter case") << lowerCase << QList<WharfenHandoff>{} << true;
    }
    // The offer under test sits between two ordinary ones, so the comparison also shows that the
    // neighbours stay and the order is kept.
    void visibleOffers()
    {
        QFETCH(WharfenPromoPool, offer);
        QFETCH(QList<WharfenHandoff>, handoffs);
        QFETCH(bool, shown);
        WharfenPromoProduct app;
        app.id = "app-1";
        WharfenPromoPool before = oneTime(5, 5);
        before.id = "a";
        WharfenPromoPool after = oneTime(3, 3);
        after.id = "b";
        app.offers = {before, offer, after};
        const QList<WharfenPromoPool> expected =
            shown ? QList<WharfenPromoPool>{before, offer, after} : QList<WharfenPromoPool>{before, after};
        QCOMPARE(kippet::visibleOffers(app, handoffs), expected);
        QVERIFY(kippet::visibleOffers(WharfenPromoProduct{}, handoffs).isEmpty());
    }

    // The rows fit a limit of five codes or a tenth of the total, whichever is larger: 5 of 49 and
    // 5 of 50 are low, 6 of 50 is not, and at 100 the limit is 10.
    void stockWarning_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<std::optional<qint64>>("activating");
        QTest::addColumn<QString>("codeKind");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("warning");

        // A typed empty optional, because Qt Test requires the type of a streamed value to match
        // its column; a plain std::nullopt would not.
        const std::optional<qint64> none;
        QTest::newRow("10 of which 5 left") << qint64(10) << qint64(5) << none << "oneTime" << kBefore << "Running low";
        QTest::newRow("10 of which 6 left") << qint64(10) << qint64(6) << none << "oneTime" << kBefore << "";
        QTest::newRow("100 of which 10 left") << qint64(100) << qint64(10) << none << "oneTime" << kBefore
                                              << "Running low";
        QTest::newRow("100 of which 11 left") << qint64(100) << qint64(11) << none << "oneTime" << kBefore << "";
        QTest::newRow("49 of which 5 left") << qint64(49) << qint64(5) << none << "oneTime" << kBefore
                                            << "Running low";
        QTest::newRow("50 of which 5 left") << qint64(50) << qint64(5) << none << "oneTime" << kBefore
                                            << "Running low";
        QTest::newRow("50 of which 6 left") << qint64(50) << qint64(6) << none << "oneTime" << kBefore << "";
        // A total below ten gives no warning, even with nothing left. The next row, with ten in
        // total and none left, is the smallest that says "Out of codes".
        QTest::newRow("9 of which 0 left") << qint64(9) << qint64(0) << none << "oneTime" << kBefore << "";
        QTest::newRow("10 of which 0 left") << qint64(10) << qint64(0) << none << "oneTime" << kBefore
                                            << "Out of codes";
        QTest::newRow("3 activating, 0 left") << qint64(10) << qint64(0) << std::optional<qint64>(3) << "oneTime"
                                              << kBefore << "";
        QTest::newRow("custom offer") << qint64(10) << qint64(0) << none << "custom" << kBefore << "";
        // The offer already counts as expired at the exact moment of expiry, and an expired offer
        // has no stock warning.
        QTest::newRow("expired offer") << qint64(10) << qint64(0) << none << "oneTime" << expiry() << "";
    }
    void stockWarning()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, available);
        QFETCH(std::optional<qint64>, activating);
        QFETCH(QString, codeKind);
        QFETCH(QDateTime, now);
        QFETCH(QString, warning);
        WharfenPromoPool offer = oneTime(total, available);
        offer.details->codeKind = codeKind;
        offer.summary.kippetUnavailable = activating;
        // A missing warning is turned into an empty string, so an empty column means that none is
        // expected.
        QCOMPARE(kippet::stockWarning(offer, now).value_or(QString()), warning);
        // The meter follows the warning: accent without one.
        const auto tint = kippet::stockMeterTint(offer, now);
        if (warning.isEmpty())
            QCOMPARE(tint, Color::kippetAccent);
        else
            QCOMPARE(tint, available > 0 ? Color::kippetWarning : Color::kippetDanger);
    }

    // The count is the unavailable codes less the expired ones, never below zero: 5 - 2 gives 3,
    // and 5 - 9 gives 0. An unset number of unavailable codes also gives 0.
    void activatingCount()
    {
        WharfenPromoPool offer = oneTime(10, 0);
        QCOMPARE(kippet::activatingCount(offer), 0);
        offer.summary.kippetUnavailable = 5;
        QCOMPARE(kippet::activatingCount(offer), 5);
        offer.summary.expiredAvailable = 2;
        QCOMPARE(kippet::activatingCount(offer), 3);
        offer.summary.expiredAvailable = 9;
        QCOMPARE(kippet::activatingCount(offer), 0);
    }

    // The expiry marks on a clock placed relative to the offer's expiry.
    void expiryMarks_data()
    {
        // Seconds count back from the expiry, so a negative value lies after it.
        QTest::addColumn<qint64>("secondsBefore");
        QTest::addColumn<std::optional<qint64>>("days");
        QTest::addColumn<QString>("mark");

        QTest::newRow("15 days") << qint64(15 * 86400) << std::optional<qint64>(15) << "";
        QTest::newRow("14 days") << qint64(14 * 86400) << std::optional<qint64>(14) << "Expires in 14 days";
        // A part of a day is rounded up: 30 hours is 1.25 days and gives 2. Exactly 24 hours stays
        // at 1 and is worded as "within a day".
        QTest::newRow("30 hours") << qint64(30 * 3600) << std::optional<qint64>(2) << "Expires in 2 days";
        QTest::newRow("24 hours") << qint64(24 * 3600) << std::optional<qint64>(1) << "Expires within a day";
        QTest::newRow("5 hours") << qint64(5 * 3600) << std::optional<qint64>(1) << "Expires within a day";
        QTest::newRow("1 second") << qint64(1) << std::optional<qint64>(1) << "Expires within a day";
        QTest::newRow("at the expiry") << qint64(0) << std::optional<qint64>() << "Expired Dec 31, 2025";
        QTest::newRow("after it") << qint64(-86400) << std::optional<qint64>() << "Expired Dec 31, 2025";
    }
    void expiryMarks()
    {
        QFETCH(qint64, secondsBefore);
        QFETCH(std::optional<qint64>, days);
        QFETCH(QString, mark);
        const QDateTime now = expiry().addSecs(-secondsBefore);
        // With 30 of 40 codes left there is no stock mark, so a second mark can only come from the
        // expiry.
        WharfenPromoPool offer = oneTime(40, 30);
        QCOMPARE(kippet::daysUntilExpiry(offer, now), days);
        const QList<OfferStatusMark> marks = offerStatusMarks(offer, now);
        QCOMPARE(marks.size(), mark.isEmpty() ? 1 : 2);
        if (!mark.isEmpty()) {
            QCOMPARE(marks[1].text, mark);
            QCOMPARE(marks[1].tint, secondsBefore > 0 ? Color::kippetWarning : Color::kippetDanger);
        }
    }

    void statusMarks()
    {
        // Sandbox wins over the Promo Page.
        WharfenPromoPool offer = oneTime(10, 0);
        // The offer stays enabled for both checks; only the environment decides whether the first
        // mark reads "Sandbox" or "On Promo Page".
        offer.enabled = true;
        offer.details->environment = "sandbox";
        QCOMPARE(offerStatusMarks(offer, kBefore),
                 (QList<OfferStatusMark>{{"Sandbox", Color::kippetWarning}, {"Out of codes", Color::kippetDanger}}));
        offer.details->environment = "production";
        offer.summary.available = 4;
        QCOMPARE(offerStatusMarks(offer, kBefore),
                 (QList<OfferStatusMark>{{"On Promo Page", Color::kippetAccent},
                                         {"Running low", Color::kippetWarning}}));
        // No details: private, never expires.
        WharfenPromoPool bare = placeholder();
        QCOMPARE(offerStatusMarks(bare, kBefore), (QList<OfferStatusMark>{{"Private", Color::kippetTertiaryInk}}));
        QCOMPARE(kippet::daysUntilExpiry(bare, kBefore), std::nullopt);
        // Expired without a day to show.
        WharfenPromoPool dayless = oneTime(1, 1);
        dayless.details->expiresOn.reset();
        // One code in total is too few for a stock warning, so the first mark stands alone.
        QCOMPARE(offerStatusMarks(dayless, expiry()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestOfferRules)
#include "tst_offerrules.moc"

/*
 * Pins the text lines that WharfenPromoDetails builds from its fields: summaryLines() for the full
 * list and shareSummary() for a shorter one. Each test fills a record, compares the lists with
 * literal strings and often changes one field to see which line moves, so wording, order and
 * dropped lines are all fixed here. Prices run from a table, the other tests step by step. The
 * locale set before the first test decides how amounts and dates read.
 */
#include "library/offer/PromoDetails.h"

#include <QLocale>
#include <QTest>

using namespace kippet;

class TestOfferSummary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Expected texts such as "$4.50", "¥1,200" and "Mar 7, 2025" follow the default locale, so
    // without this they would vary with the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    void newRecordAndPurchaseLines()
    {
        // A new record still gives one summary line for its unset kind, while the share list stays
        // empty.
        const WharfenPromoDetails fresh;
        QCOMPARE(fresh.summaryLines(), QStringList{"Not specified"});
        QCOMPARE(fresh.shareSummary(), QStringList{});

        WharfenPromoDetails d;
        d.productKind = "consumable";
        d.iapName = "Gems";
        d.iapProductId = "com.example.gems";
        d.referenceName = "Spring drop";
        QCOMPARE(d.summaryLines(), (QStringList{"Consumable", "Purchase: Gems", "Product ID: com.example.gems",
                                                "Apple reference: Spring drop"}));
        // The product ID and the reference name appear in the full summary but are left out of the
        // text meant for sharing.
        QCOMPARE(d.shareSummary(), (QStringList{"Consumable", "Purchase: Gems"}));

        // An empty name drops the line. A single space counts as a name and is not trimmed, which
        // gives the two spaces after the colon below.
        d.iapName = "";
        QVERIFY(!d.summaryLines().contains("Purchase: "));
        d.iapName = " ";
        QVERIFY(d.summaryLines().contains("Purchase:  "));

        d.productKind = "Consumable"; // no raw value
        QCOMPARE(d.summaryLines().first(), QStringLiteral("Not specified"));
    }

    void offerLinesDependOnTheProductKind()
    {
        WharfenPromoDetails d;
        d.productKind = "autoRenewableSubscription";
        d.subscriptionDuration = "oneMonth";
        d.offerKind = "free";
        d.offerDuration = "3 Days";
        QCOMPARE(d.summaryLines(), (QStringList{"Auto-Renewable Subscription", "Subscription: 1 Month",
                                                "Free for 3 Days", "Apple shows the renewal terms before redemption."}));
        // mid(3) skips the kind, subscription and offer lines checked above. Unset, false and true
        // each give a different renewal sentence.
        d.autoRenewEnabled = false;
        d.introOfferEligibility = "stackWithIntroOffers";
        QCOMPARE(d.summaryLines().mid(3), (QStringList{"This offer does not renew automatically after the free period.",
                                                       "Combines with eligible introductory offers."}));
        d.autoRenewEnabled = true;
        d.introOfferEligibility = "replaceIntroOffers";
        QCOMPARE(d.summaryLines().mid(3),
                 (QStringList{"After the offer period ends, the subscription renews at the regular App Store price "
                              "unless canceled.",
                              "Replaces the introductory offer."}));

        WharfenPromoDetails c;
        c.productKind = "consumable";
        c.offerKind = "free";
        c.offerDuration = "3 Days";
        c.subscriptionDuration = "fortnight"; // no raw value: no line
        // The same free offer reads "Free for 3 Days" on an auto-renewable subscription but "Free
        // Offer for 3 Days" here.
        QCOMPARE(c.summaryLines(), (QStringList{"Consumable", "Free Offer for 3 Days"}));

        WharfenPromoDetails n;
        n.productKind = "nonRenewingSubscription";
        n.offerKind = "paid";
        QCOMPARE(n.summaryLines(),
                 (QStringList{"Non-Renewing Subscription", "Paid Offer", "This subscription does not renew automatically."}));
    }

    void prices_data()
    {
        QTest::addColumn<QString>("currency"); // empty: none
        QTest::addColumn<double>("regular");
        QTest::addColumn<double>("offer");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("dollars") << "USD" << 4.5 << 1.0 << QStringList{"Regular price: $4.50", "Offer price: $1.00"};
        // Yen has no decimals, so 1200 becomes ¥1,200, and an offer price of zero reads "Free"
        // instead of ¥0.
        QTest::newRow("yen, free") << "JPY" << 1200.0 << 0.0
                                   << QStringList{QString::fromUtf8("Regular price: ¥1,200"), "Offer price: Free"};
        // Without a currency the number is rounded to at most two decimals and not padded: 0.333
        // becomes 0.33, 4.5 stays 4.5.
        QTest::newRow("no currency") << "" << 4.5 << 0.333 << QStringList{"Regular price: 4.5", "Offer price: 0.33"};
    }
    void prices()
    {
        QFETCH(QString, currency);
        QFETCH(double, regular);
        QFETCH(double, offer);
        QFETCH(QStringList, expected);
        WharfenPromoDetails d;
        // An empty cell leaves currencyCode unset instead of storing an empty string in it.
        if (!currency.isEmpty())
            d.currencyCode = currency;
        d.originalPrice = regular;
        d.dealPrice = offer;
        // The first line is the product kind, unset here, so it is skipped.
        QCOMPARE(d.summaryLines().mid(1), expected);
    }

    void datesGroupsTerritoriesAndLimits()
    {
        WharfenPromoDetails d;
        d.productKind = "app";
        d.expiresOn = "2025-03-07";
        // An eligibility value without a known wording is shown as it is, unlike an unknown
        // product kind, which turns into "Not specified".
        d.customerEligibility = QStringList{"newCustomers", "vipGuests", "expiredSubscribers"};
        d.territoryCodes = QStringList{"USA", "CAN", "MEX", "GBR", "FRA"};
        QCOMPARE(d.summaryLines(),
                 (QStringList{"App download", "Code redemption ends at the start of Mar 7, 2025 (Pacific Time)",
                              "Eligible: New customers, vipGuests, Expired subscribers",
                              "Territories: USA, CAN, MEX, GBR, FRA"}));
        // The fifth code is still listed by name; a sixth switches the line to a count.
        d.territoryCodes->append("DEU");
        QCOMPARE(d.summaryLines().last(), QStringLiteral("Available in 6 specified territories"));

        WharfenPromoDetails custom;
        custom.productKind = "consumable";
        custom.codeKind = "custom";
        custom.environment = "sandbox";
        custom.redemptionLimit = 100;
        // Lists that are set but empty give no line, just like unset ones.
        custom.territoryCodes = QStringList{};
        custom.customerEligibility = QStringList{};
        QCOMPARE(custom.summaryLines(),
                 (QStringList{"Consumable", QString::fromUtf8("Apple total redemption limit: 100 · usage is tracked by Apple"),
                              QString::fromUtf8("Sandbox test code · not for production redemption")}));
    }
};

QTEST_GUILESS_MAIN(TestOfferSummary)
#include "tst_offer_summary.moc"

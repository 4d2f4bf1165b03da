/*
 * Checks how one WharfenPromoDetails takes values over from another. prefilledPurchase() copies
 * what identifies the purchase when the two records do not conflict, and adds the renewal choices
 * if the reference names also match. fillingMissingFields() works on records of the same offer and
 * fills in details such as prices and dates. In both, a value the receiver already has is kept,
 * and a conflict gives back an equal record.
 */
#include "library/offer/PromoDetails.h"

#include <QTest>

using namespace kippet;

namespace {
// An omitted id or name stays unset, while an empty string is stored as a present value, so tests
// can build either.
WharfenPromoDetails purchase(const QString &kind, std::optional<QString> id = {}, std::optional<QString> name = {})
{
    WharfenPromoDetails d;
    d.productKind = kind;
    d.iapProductId = std::move(id);
    d.iapName = std::move(name);
    return d;
}

// The id and name are padded with spaces to show that they are trimmed when copied. The fields set
// below go beyond the purchase's identity and show what is held back.
WharfenPromoDetails subscription()
{
    WharfenPromoDetails o = purchase("autoRenewableSubscription", " com.example.pro ", " Pro ");
    o.subscriptionDuration = "oneMonth";
    o.referenceName = "Spring";
    o.autoRenewEnabled = false;
    o.introOfferEligibility = "replaceIntroOffers";
    o.expiresOn = "2025-03-07";
    return o;
}
} // namespace

// Lets the data rows below hold whole records as column values.
Q_DECLARE_METATYPE(WharfenPromoDetails)

class TestOfferPrefill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prefillTakesThePurchaseIdentity()
    {
        const WharfenPromoDetails o = subscription();
        const WharfenPromoDetails r = WharfenPromoDetails().prefilledPurchase(o);
        QCOMPARE(r.productKind, QStringLiteral("autoRenewableSubscription"));
        QCOMPARE(r.iapName, QStringLiteral("Pro"));
        QCOMPARE(r.iapProductId, QStringLiteral("com.example.pro"));
        QCOMPARE(r.subscriptionDuration, QStringLiteral("oneMonth"));
        // Not the same Apple offer (no reference name), so no renewal choices,
        // and nothing beyond the purchase identity.
        QVERIFY(!r.autoRenewEnabled && !r.introOfferEligibility && !r.referenceName && !r.expiresOn);

        // This record has no id or name to conflict, and its reference name matches, so the
        // renewal choices come across this time.
        WharfenPromoDetails s = purchase("autoRenewableSubscription");
        s.referenceName = "Spring";
        const WharfenPromoDetails same = s.prefilledPurchase(o);
        // A stored false is copied as a given choice; it is not the same as unset.
        QCOMPARE(same.autoRenewEnabled, false);
        QCOMPARE(same.introOfferEligibility, QStringLiteral("replaceIntroOffers"));

        // A blank field of S is open; S's own given values stay as typed.
        WharfenPromoDetails blank = purchase("unspecified", "  ", "Mine ");
        // "Mine " and "Mine" agree once trimmed, so there is no conflict. The id of two spaces
        // counts as open and takes "com.x", and the unspecified kind is open as well.
        const WharfenPromoDetails kept = blank.prefilledPurchase(purchase("consumable", "com.x", "Mine"));
        QCOMPARE(kept.iapName, QStringLiteral("Mine "));
        QCOMPARE(kept.iapProductId, QStringLiteral("com.x"));
    }

    void prefillLeavesDifferentPurchasesAlone_data()
    {
        // s is the record being filled and o the one it takes values from.
        QTest::addColumn<WharfenPromoDetails>("s");
        QTest::addColumn<WharfenPromoDetails>("o");
        QTest::addColumn<bool>("changes");
        QTest::newRow("ids equal after trimming") << purchase("unspecified", "com.a") << purchase("consumable", " com.a ") << true;
        QTest::newRow("different ids") << purchase("unspecified", "com.a") << purchase("consumable", "com.b") << false;
        // Two different known kinds conflict even though s has no id to compare.
        QTest::newRow("different kinds") << purchase("consumable") << purchase("nonConsumable", "com.b") << false;
        // A record that already has an in-app purchase id does not become an app download; without
        // an id, as in the next row, it does.
        QTest::newRow("app, S has an id") << purchase("unspecified", "com.a") << purchase("app") << false;
        QTest::newRow("app, S has none") << purchase("unspecified") << purchase("app") << true;
        // With no ids on either side, the trimmed names decide.
        QTest::newRow("names differ, no ids") << purchase("unspecified", {}, "Gems") << purchase("consumable", {}, "Coins ") << false;
        QTest::newRow("names equal after trimming") << purchase("unspecified", {}, "Gems") << purchase("consumable", {}, " Gems") << true;
    }
    void prefillLeavesDifferentPurchasesAlone()
    {
        QFETCH(WharfenPromoDetails, s);
        QFETCH(WharfenPromoDetails, o);
        QFETCH(bool, changes);
        const WharfenPromoDetails r = s.prefilledPurchase(o);
        // Comparing whole records means a conflict must leave every field alone, not just the
        // product kind.
        QCOMPARE(r != s, changes);
        if (changes)
            QCOMPARE(r.productKind, o.productKind);
    }

    void fillingTakesMissingFieldsOfTheSameOffer()
    {
        WharfenPromoDetails o = purchase("consumable", "com.a");
        o.expiresOn = "2025-03-07";
        o.currencyCode = "EUR";
        o.originalPrice = 4.99;
        o.dealPrice = 1.99;
        o.territoryCodes = QStringList{"DEU"};

        // The ids match and neither record has a reference name, so both describe the same offer.
        WharfenPromoDetails s = purchase("consumable", "com.a");
        s.territoryCodes = QStringList{}; // present and empty: kept
        WharfenPromoDetails r = s.fillingMissingFields(o);
        QCOMPARE(r.expiresOn, QStringLiteral("2025-03-07"));
        QCOMPARE(r.currencyCode, QStringLiteral("EUR"));
        QCOMPARE(r.originalPrice, 4.99);
        QCOMPARE(r.dealPrice, 1.99);
        QCOMPARE(r.territoryCodes, QStringList{});

        s.currencyCode = "USD"; // prices in another currency are not taken
        r = s.fillingMissingFields(o);
        // Taking 4.99 and 1.99 from a record in euros would turn them into dollar prices. The
        // other fields, such as the date, are still filled.
        QVERIFY(!r.originalPrice && !r.dealPrice);
        QCOMPARE(r.currencyCode, QStringLiteral("USD"));
        QCOMPARE(r.expiresOn, QStringLiteral("2025-03-07"));

        WharfenPromoDetails emptyId = purchase("consumable", "");
        QCOMPARE(emptyId.fillingMissingFields(purchase("consumable", "")), emptyId);
        WharfenPromoDetails custom = purchase("consumable", "com.a");
        // The id matches, but custom and one-time codes are different offers, so nothing is taken.
        custom.codeKind = "custom";
        QCOMPARE(custom.fillingMissingFields(o), custom);
        WharfenPromoDetails named = purchase("consumable", "com.a");
        // A reference name on one side alone is enough to make the offers differ.
        named.referenceName = "Other";
        QCOMPARE(named.fillingMissingFields(o), named);
    }
};

QTEST_GUILESS_MAIN(TestOfferPrefill)
#include "tst_offer_prefill.moc"

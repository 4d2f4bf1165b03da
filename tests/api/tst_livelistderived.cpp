/*
 * Tests the values an app list derives from the service's data: code counts, summary texts,
 * pricing flags, the offer an import belongs to, share texts and the end of an activation wait.
 * The small builders at the top make valid offers and apps, and each row then changes the one
 * thing it is about. Functions that depend on the date are given the fixed kNow, so expiry and age
 * checks do not vary with the day the tests run. One test decodes a complete service answer first,
 * which ties the JSON field names to the same functions.
 */
#include "api/livelist/LiveListDerived.h"
#include "platform/json/JsonRecord.h"
#include "platform/time/DateTime.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace kippet;

namespace {

// Noon UTC is 05:00 Pacific daylight time, so June 1 has begun in both zones but has not ended in
// either. The rows about codes expiring today depend on this.
const QDateTime kNow(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());

// Writes a moment as the service would, relative to kNow; negative seconds lie in the past.
QString at(qint64 secondsFromNow) { return datetime::formatInternetDateTime(kNow.addSecs(secondsFromNow)); }

// By default a one-time code for a consumable that expires months after kNow, so a row has to ask
// for expiry or another kind explicitly.
WharfenPromoDetails details(const QString &productKind = "consumable", const QString &codeKind = "oneTime",
                            std::optional<QString> expiresOn = QString("2025-12-31"))
{
    WharfenPromoDetails d;
    d.productKind = productKind;
    d.codeKind = codeKind;
    d.expiresOn = expiresOn;
    return d;
}

// Without details the offer has no known kind or expiry.
WharfenPromoPool pool(const QString &name, qint64 total, qint64 available,
                      std::optional<WharfenPromoDetails> d = std::nullopt)
{
    WharfenPromoPool p;
    p.id = "pool_" + name;
    p.name = name;
    p.enabled = true;
    p.updatedAt = "2025-05-01T00:00:00Z";
    p.summary.total = total;
    p.summary.available = available;
    // The same for each offer built here and independent of the available count, so a test can
    // tell which of the two numbers a function used.
    p.summary.claimable = 7;
    p.details = std::move(d);
    return p;
}

// An offer with one reusable code. It needs both the "custom" kind in its details and the code
// itself, as a row further down shows by removing the latter.
WharfenPromoPool customPool(const QString &name, const QString &expiresOn = "2025-12-31")
{
    WharfenPromoPool p = pool(name, 1, 1, details("consumable", "custom", expiresOn));
    p.customCode = WharfenCustomCode{"c_" + name, "TEAM" + name.toUpper(), std::nullopt};
    return p;
}

WharfenPromoProduct product(QList<WharfenPromoPool> offers)
{
    WharfenPromoProduct p;
    p.id = "prod_1";
    p.name = "Tidepool";
    p.slug = "tidepool";
    // The pricing checks below name this same number; a check for another number is not applied to
    // the app.
    p.appStoreId = "1234567890";
    p.offers = std::move(offers);
    return p;
}

WharfenPromoCode code(const QString &text, std::optional<QString> link)
{
    return WharfenPromoCode{"id_" + text, text, std::move(link), "available", std::nullopt};
}

// A batch whose activation ends the given number of seconds after kNow.
WharfenAppleBatchVerification activatingBatch(qint64 endsIn)
{
    WharfenAppleBatchVerification b;
    b.scope = "batchMetadata";
    b.status = "activating";
    b.batchId = "6712345678";
    b.activationEndsAt = at(endsIn);
    return b;
}

// A total of 0 gives an offer that is still activating but holds no codes.
WharfenPromoPool activatingPool(const QString &name, qint64 endsIn, qint64 total = 10)
{
    WharfenPromoPool p = pool(name, total, total);
    p.appleVerification = WharfenAppleOfferVerification{
        "batchMetadata", "unverified", std::nullopt, total, 0, total, {activatingBatch(endsIn)}, false};
    return p;
}

} // namespace

// Lets whole offers and apps be data columns.
Q_DECLARE_METATYPE(WharfenPromoPool)
Q_DECLARE_METATYPE(WharfenPromoProduct)

class TestLiveListDerived : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected texts group digits with commas, as in "1,234", which depends on the default
    // locale.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    // A live app list as the service sends it.
    void serviceList()
    {
        // The four offers cover the cases that counting must tell apart: an empty default offer, a
        // normal one, a reusable code that is switched off, and one that expired the day before
        // kNow.
        const QByteArray body = R"({"products": [{
            "id": "prod_1", "name": "Tidepool", "slug": "tidepool", "appStoreId": "1234567890",
            "type": "app", "status": "active",
            "offers": [
              {"id": "default", "name": "App Store Promo Code", "enabled": true, "updatedAt": "x",
               "summary": {"total": 0, "available": 0, "claimed": 0, "disabled": 0, "expired": 0, "other": 0,
                           "claimable": 0}},
              {"id": "pool_1", "name": "Spring month free", "enabled": true, "updatedAt": "x",
               "summary": {"total": 1500, "available": 1300, "claimed": 100, "disabled": 0, "expired": 0,
                           "other": 100, "claimable": 15, "kippetAvailable": 1234},
               "details": {"schemaVersion": 1, "referenceName": "Spring 2025", "iapProductId": "com.t.monthly",
                           "productKind": "autoRenewableSubscription", "codeKind": "oneTime",
                           "environment": "production", "expiresOn": "2025-06-30"}},
              {"id": "pool_2", "name": "Team code", "enabled": false, "updatedAt": "x",
               "summary": {"total": 1, "available": 1, "claimed": 0, "disabled": 0, "expired": 0, "other": 0,
                           "claimable": 1},
               "details": {"schemaVersion": 1, "productKind": "autoRenewableSubscription", "codeKind": "custom",
                           "environment": "production", "expiresOn": "2025-06-30"},
               "customCode": {"id": "code_custom", "code": "TIDETEAM"}},
              {"id": "pool_3", "name": "Old launch", "enabled": true, "updatedAt": "x",
               "summary": {"total": 500, "available": 90, "claimed": 410, "disabled": 0, "expired": 0, "other": 0,
                           "claimable": 50},
               "details": {"schemaVersion": 1, "productKind": "consumable", "codeKind": "oneTime",
                           "environment": "production", "expiresOn": "2025-05-31"}}
            ]}]})";
        const auto list = json::decode<WharfenCatalogResponse>(body);
        const WharfenPromoProduct &app = list.products.first();

        // The summary's kippetAvailable, 1234, is used and not its available count of 1300.
        QCOMPARE(handoutAvailableCount(app.offers[1], kNow), 1234);
        QCOMPARE(handoutAvailableCount(app.offers[2], kNow), 0); // custom
        QCOMPARE(handoutAvailableCount(app.offers[3], kNow), 0); // expired
        // The promo page has its own number, claimable, which is 15 here.
        QCOMPARE(promoPageAvailableCount(app.offers[1], kNow), 15);
        QCOMPARE(promoPageAvailableCount(app.offers[2], kNow), 0); // disabled
        QCOMPARE(promoPageAvailableCount(app.offers[3], kNow), 0); // expired
        // Only pool_1 contributes: the default offer is empty, pool_2 is custom and pool_3 has
        // expired.
        QCOMPARE(availableCodeCount(app, kNow), 1234);
        // The empty default offer is not counted, while the disabled and the expired offers are.
        QCOMPARE(offerSummaryText(app, kNow), "3 offers");
        // The reusable code is mentioned although its offer is disabled. The 90 codes of the
        // expired offer are left out, and so is any total.
        QCOMPARE(inventorySummaryText(app, kNow), "1,234 left \u00B7 1 reusable");
        // The answer holds no purchase check, and without one an app is called neither free nor
        // paid.
        QVERIFY(!isFreeAppWithoutPurchases(app, kNow));
        QVERIFY(!isPaidAppWithoutPurchases(app, kNow));
    }

    // Each row gives the codes that can be handed out and those on the promo page, because the two
    // follow different rules.
    void offerCounts_data()
    {
        QTest::addColumn<WharfenPromoPool>("offer");
        QTest::addColumn<qint64>("handout");
        QTest::addColumn<qint64>("promoPage");

        // The starting point for the rows below: 9 available codes to hand out and 7 claimable on
        // the promo page.
        QTest::newRow("without details") << pool("a", 20, 9) << qint64(9) << qint64(7);
        auto deviceZero = pool("a", 20, 9);
        // Zero is a number the service gave, not a missing one, so it must not fall back to the 9
        // available codes.
        deviceZero.summary.kippetAvailable = 0;
        QTest::newRow("kippetAvailable 0 wins over available") << deviceZero << qint64(0) << qint64(7);
        auto custom = pool("a", 5000, 5000, details("consumable", "custom"));
        // Even a large count given by the service does not make a custom code something to hand
        // out one by one.
        custom.summary.kippetAvailable = 5000;
        QTest::newRow("custom") << custom << qint64(0) << qint64(7);
        QTest::newRow("expired yesterday") << pool("a", 20, 9, details("consumable", "oneTime", "2025-05-31"))
                                           << qint64(0) << qint64(0);
        // Pacific midnight of June 1 (07:00 UTC) has passed; app-download codes
        // last until the end of their day.
        QTest::newRow("in-app purchase expiring today") << pool("a", 20, 9, details("consumable", "oneTime", "2025-06-01"))
                                                        << qint64(0) << qint64(0);
        // Differs from the row before only in the product kind, yet both counts remain because the
        // day is not over.
        QTest::newRow("app download expiring today") << pool("a", 20, 9, details("app", "oneTime", "2025-06-01"))
                                                     << qint64(9) << qint64(7);
        // The month and day lack their leading zeros. Read leniently, this would be June 1 and
        // expired, so the counts show that the text was not taken as a date.
        QTest::newRow("unreadable expiry is not expired")
            << pool("a", 20, 9, details("consumable", "oneTime", "2025-6-1")) << qint64(9) << qint64(7);
        auto disabled = pool("a", 20, 9);
        // Switching an offer off takes it from the promo page, but its codes can still be handed
        // out.
        disabled.enabled = false;
        QTest::newRow("disabled") << disabled << qint64(9) << qint64(0);
        auto sandbox = pool("a", 20, 9, details());
        // Sandbox codes follow the same split as a disabled offer: handed out, but not on the
        // promo page.
        sandbox.details->environment = "sandbox";
        QTest::newRow("sandbox") << sandbox << qint64(9) << qint64(0);
    }

    void offerCounts()
    {
        QFETCH(WharfenPromoPool, offer);
        QFETCH(qint64, handout);
        QFETCH(qint64, promoPage);
        QCOMPARE(handoutAvailableCount(offer, kNow), handout);
        QCOMPARE(promoPageAvailableCount(offer, kNow), promoPage);
    }

    // The subtitle and the inventory text agree when there is little to say and differ once
    // one-time codes are left.
    void appTexts_data()
    {
        QTest::addColumn<WharfenPromoProduct>("app");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("inventory");

        // The default offer as it looks before it has codes; it must not show up in any text.
        WharfenPromoPool placeholder = pool("x", 0, 0);
        placeholder.id = "default";
        placeholder.name = "App Store Promo Code";
        QTest::newRow("no offers") << product({}) << "No promo codes" << "No promo codes";
        QTest::newRow("placeholder only") << product({placeholder}) << "No promo codes" << "No promo codes";
        // Codes are added up across offers, 4 + 5 left of 10 + 5. The subtitle shows the name
        // because both offers share it.
        QTest::newRow("two offers of one name")
            << product({placeholder, pool("Launch", 10, 4), pool("Launch", 5, 5)}) << "Launch" << "9 of 15 left";
        // The same numbers under two names: the subtitle now counts the offers.
        QTest::newRow("two names") << product({pool("Launch", 10, 4), pool("Spring", 5, 5)}) << "2 offers"
                                   << "9 of 15 left";
        // With nothing left, the subtitle gives up the offer's name for the count.
        QTest::newRow("all handed out") << product({pool("Launch", 300, 0)}) << "0 of 300 left" << "0 of 300 left";
        QTest::newRow("grouping") << product({pool("Launch", 2000, 1234)}) << "Launch" << "1,234 of 2,000 left";
        // With no one-time codes, both texts describe the reusable code and say nothing of a
        // number left.
        QTest::newRow("one reusable") << product({customPool("Team")}) << "Reusable custom code"
                                      << "Reusable custom code";
        QTest::newRow("one expired reusable") << product({customPool("Team", "2025-05-01")}) << "Expired custom code"
                                              << "Expired custom code";
        QTest::newRow("two reusable") << product({customPool("A"), customPool("B")}) << "2 reusable custom codes"
                                      << "2 reusable custom codes";
        QTest::newRow("two expired reusable")
            << product({customPool("A", "2025-05-01"), customPool("B", "2025-05-01")}) << "2 expired custom codes"
            << "2 expired custom codes";
        // A and C can be used and B expired on May 1, which gives 2 and 1.
        QTest::newRow("three reusable, one expired")
            << product({customPool("A"), customPool("B", "2025-05-01"), customPool("C")})
            << "2 reusable \u00B7 1 expired" << "2 reusable \u00B7 1 expired";
        // Next to a reusable code the total of 300 is dropped, leaving "250 left" as the first
        // part.
        QTest::newRow("one-time codes and a reusable one")
            << product({pool("Launch", 300, 250, details()), customPool("Team")}) << "2 offers"
            << "250 left \u00B7 1 reusable";
        // "Old" expired on January 1 and becomes a part of its own, but still counts among the 3
        // offers.
        QTest::newRow("one-time codes, reusable and expired reusable")
            << product({pool("Launch", 300, 250, details()), customPool("Team"), customPool("Old", "2025-01-01")})
            << "3 offers" << "250 left \u00B7 1 reusable \u00B7 1 expired";
        auto customWithoutCode = customPool("Team");
        // The details still say "custom", but without the code there is nothing to share, so the
        // offer is treated as if it were not there.
        customWithoutCode.customCode.reset();
        QTest::newRow("custom offer without its code counts for nothing")
            << product({customWithoutCode}) << "No promo codes" << "No promo codes";
    }

    void appTexts()
    {
        QFETCH(WharfenPromoProduct, app);
        QFETCH(QString, subtitle);
        QFETCH(QString, inventory);
        QCOMPARE(offerSummaryText(app, kNow), subtitle);
        QCOMPARE(inventorySummaryText(app, kNow), inventory);
    }

    void pricingFlags_data()
    {
        QTest::addColumn<WharfenPromoProduct>("app");
        QTest::addColumn<bool>("free");
        QTest::addColumn<bool>("paid");

        // Builds an app with a purchase check and a pricing check inside it. pricingAge is in
        // seconds before kNow, while checkedAt is a finished time text or absent.
        const auto withCheck = [](const QString &pricingStatus, qint64 pricingAge, std::optional<QString> checkedAt,
                                  QList<WharfenPromoPool> offers = {}) {
            WharfenPromoProduct p = product(std::move(offers));
            p.purchaseAvailability = WharfenPurchaseAvailability{
                "none", checkedAt, QString("1234567890"), false, std::nullopt,
                WharfenDownloadPricing{pricingStatus, at(-pricingAge), QString("1234567890"), false, std::nullopt}};
            return p;
        };
        QTest::newRow("free, no purchases, no codes") << withCheck("free", 3600, at(-3600)) << true << false;
        // The offer's one code is no longer available, but the app still counts as having codes.
        QTest::newRow("free, an offer holds a code")
            << withCheck("free", 3600, at(-3600), {pool("Launch", 1, 0)}) << false << false;
        auto emptyCustom = customPool("Team");
        // Sets the total to 0, so that the total is not what clears the flag.
        emptyCustom.summary.total = 0;
        QTest::newRow("free, a custom code") << withCheck("free", 3600, at(-3600), {emptyCustom}) << false << false;
        // 86,401 seconds is 24 hours and one second, just beyond the age a pricing check may have.
        QTest::newRow("free, pricing checked a day and a second ago")
            << withCheck("free", 86401, at(-3600)) << false << false;
        // The availability check is 90 days old and still accepted; the age limit applies to the
        // pricing check.
        QTest::newRow("free, old availability check still counts")
            << withCheck("free", 3600, at(-90 * 86400)) << true << false;
        // Its age does not matter, but for a free app the availability check must have taken
        // place.
        QTest::newRow("free, availability never checked") << withCheck("free", 3600, std::nullopt) << false << false;
        // Neither the 10 codes nor the absent check time clears the paid flag, although either
        // would clear the free one.
        QTest::newRow("paid ignores offers and the availability check time")
            << withCheck("paid", 3600, std::nullopt, {pool("Launch", 10, 10)}) << false << true;
        auto stale = withCheck("paid", 3600, at(-3600));
        // Pricing is recent here, so the stale mark on the outer check is enough to discard the
        // result.
        stale.purchaseAvailability->stale = true;
        QTest::newRow("stale availability") << stale << false << false;
        auto errorText = withCheck("free", 3600, at(-3600));
        // What counts is that an error is present, not that it has text.
        errorText.purchaseAvailability->error = "";
        QTest::newRow("an empty error text counts") << errorText << false << false;
        auto otherApp = withCheck("free", 3600, at(-3600));
        // The check still names 1234567890, so it describes a different app and is not used.
        otherApp.appStoreId = "999";
        QTest::newRow("check of another App Store app") << otherApp << false << false;
        auto purchases = withCheck("paid", 3600, at(-3600));
        // Both flags are for apps that sell nothing inside, so a paid price alone is not enough.
        purchases.purchaseAvailability->status = "hasPurchases";
        QTest::newRow("sells in-app purchases") << purchases << false << false;
        QTest::newRow("never checked") << product({}) << false << false;
    }

    void pricingFlags()
    {
        QFETCH(WharfenPromoProduct, app);
        QFETCH(bool, free);
        QFETCH(bool, paid);
        QCOMPARE(isFreeAppWithoutPurchases(app, kNow), free);
        QCOMPARE(isPaidAppWithoutPurchases(app, kNow), paid);
    }

    // An import joins an existing offer only when exactly one fits; when in doubt the expected
    // result is none.
    void importJoinsOffer_data()
    {
        QTest::addColumn<WharfenPromoProduct>("app");
        QTest::addColumn<WharfenPromoDetails>("import");
        QTest::addColumn<QString>("joins"); // empty: none

        WharfenPromoDetails imported = details("consumable", "oneTime", QString("2025-12-31"));
        // The purchase id and reference name that the offers below copy, so that they fit unless a
        // row changes something.
        imported.iapProductId = "com.t.coins";
        imported.referenceName = "Coins";
        // An offer with the import's details but its own number of codes and expiry.
        const auto offerLike = [&](const QString &name, qint64 total, std::optional<QString> expiresOn) {
            WharfenPromoDetails d = imported;
            d.expiresOn = std::move(expiresOn);
            return pool(name, total, total, d);
        };

        // "Plain" has no details to compare, so "A" is the single fit.
        QTest::newRow("one fitting offer") << product({pool("Plain", 3, 3), offerLike("A", 10, "2025-12-31")})
                                           << imported << "pool_A";
        // B is empty and has no expiry, and still fits. With two candidates there is no telling
        // which is meant, so none is chosen.
        QTest::newRow("two fitting offers")
            << product({offerLike("A", 10, "2025-12-31"), offerLike("B", 0, std::nullopt)}) << imported << "";
        // Codes with another expiry date must not be mixed into an offer that already has some.
        QTest::newRow("offer with codes and another expiry")
            << product({offerLike("A", 10, "2026-01-31")}) << imported << "";
        // The same dates as in the row before, but without codes in the offer the expiry no longer
        // matters.
        QTest::newRow("empty offer with another expiry") << product({offerLike("A", 0, "2026-01-31")}) << imported
                                                         << "pool_A";
        auto sandbox = offerLike("A", 10, "2025-12-31");
        sandbox.details->environment = "sandbox";
        QTest::newRow("other environment") << product({sandbox}) << imported << "";
        auto customImport = imported;
        // A custom code is never added to an existing offer of one-time codes, even with the other
        // details alike.
        customImport.codeKind = "custom";
        QTest::newRow("custom import") << product({offerLike("A", 10, "2025-12-31")}) << customImport << "";
        auto unnamed = imported;
        // An empty reference name identifies nothing, so it cannot lead to a match.
        unnamed.referenceName = "";
        QTest::newRow("import without reference name") << product({offerLike("A", 10, "2025-12-31")}) << unnamed
                                                        << "";
        auto unspecified = imported;
        unspecified.productKind = "unspecified";
        QTest::newRow("unspecified product") << product({offerLike("A", 10, "2025-12-31")}) << unspecified << "";
    }

    void importJoinsOffer()
    {
        QFETCH(WharfenPromoProduct, app);
        QFETCH(WharfenPromoDetails, import);
        QFETCH(QString, joins);
        const auto found = matchingPool(app, import);
        // No match becomes an empty string, which no offer built here has as its id.
        QCOMPARE(found ? found->id : QString(), joins);
    }

    // The title joins the product name with a second name; these rows settle which name that is
    // and how blanks are treated.
    void shareTitles_data()
    {
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QString>("offerName");
        QTest::addColumn<std::optional<WharfenPromoDetails>>("given");
        QTest::addColumn<QString>("title");

        auto iap = details("consumable");
        // Blanks at the ends and the line break inside must collapse, or the title would run over
        // two lines.
        iap.iapName = " Gold \n Coins ";
        // For an app download the second part is the offer name.
        QTest::newRow("collapsed product name, offer name")
            << "  Tide   pool " << "Launch" << std::optional(details("app")) << "Tide pool - Launch";
        QTest::newRow("in-app purchase name") << "Tidepool" << "Launch" << std::optional(iap)
                                              << "Tidepool - Gold Coins";
        QTest::newRow("in-app purchase without a name uses the offer name")
            << "Tidepool" << "Launch" << std::optional(details("consumable")) << "Tidepool - Launch";
        // When both names are blank a fixed title takes over, so the text never begins with an
        // empty line.
        QTest::newRow("no names") << " " << "" << std::optional<WharfenPromoDetails>() << "Promo codes";
    }

    void shareTitles()
    {
        QFETCH(QString, productName);
        QFETCH(QString, offerName);
        QFETCH(std::optional<WharfenPromoDetails>, given);
        QFETCH(QString, title);
        WharfenHandoff handoff;
        handoff.codes = {code("AAAA1111", std::nullopt)};
        // With one code and the details left out, the text is just the title, a blank line and the
        // code.
        QCOMPARE(promoShareText(handoff, productName, offerName, given, false), title + "\n\nAAAA1111");
    }

    void shareTexts()
    {
        WharfenHandoff handoff;
        // Three kinds of link: one that matches its code once trimmed, one that redeems a
        // different code, and none at all.
        handoff.codes = {code("AAAA1111", QString(" https://apps.apple.com/redeem?code=AAAA1111 ")),
                         code("BBBB2222", QString("https://apps.apple.com/redeem?code=OTHER")),
                         code("CCCC3333", std::nullopt)};
        // Only the first code keeps its link. The second link names OTHER, so sharing it next to
        // BBBB2222 would hand out the wrong code.
        const QString lines = "AAAA1111\nhttps://apps.apple.com/redeem?code=AAAA1111\n\nBBBB2222\n\nCCCC3333";
        QCOMPARE(shareCodeLines(handoff), lines);

        // Production: the title, the details' share lines, a blank line, the codes.
        const WharfenPromoDetails d = details("app");
        // The two calls below differ only by these lines, so an empty summary would leave little
        // to compare.
        QVERIFY(!d.shareSummary().isEmpty());
        QCOMPARE(promoShareText(handoff, "Tidepool", "Launch", d, true),
                 QStringList({"Tidepool - Launch"}).join(u'\n') + u'\n' + d.shareSummary().join(u'\n') + "\n\n"
                     + lines);
        // The last argument decides whether the details' lines go between the title and the codes.
        QCOMPARE(promoShareText(handoff, "Tidepool", "Launch", d, false), "Tidepool - Launch\n\n" + lines);

        // Sandbox: bare codes one per line and the account note, details or not.
        WharfenPromoDetails sandbox = d;
        // Nothing but the environment changes, so the differences in the text come from it alone.
        // Even the matching link is dropped.
        sandbox.environment = "sandbox";
        const QString sandboxText = "Tidepool - Launch\nSandbox test codes\n\nAAAA1111\nBBBB2222\nCCCC3333\n\n"
                                    "Use with your Sandbox Apple Account in Settings.";
        QCOMPARE(promoShareText(handoff, "Tidepool", "Launch", sandbox, true), sandboxText);
        handoff.details = sandbox; // the hand-out's own details stand in when none are given
        QCOMPARE(promoShareText(handoff, "Tidepool", "Launch", std::nullopt, true), sandboxText);
        // The hand-out now carries sandbox details, so AAAA1111 loses the link it had at the start
        // of this test.
        QCOMPARE(shareCodeLines(handoff), "AAAA1111\n\nBBBB2222\n\nCCCC3333");
    }

    void activationChip()
    {
        const auto end = [](qint64 seconds) { return kNow.addSecs(seconds); };
        // The earliest end wins: 600 seconds comes before 2400.
        QCOMPARE(activationWaitEnd({activatingPool("a", 2400), activatingPool("b", 600)}, kNow), end(600));
        // The offer that would end sooner holds no codes, so the wait follows the other one.
        QCOMPARE(activationWaitEnd({activatingPool("a", 2400), activatingPool("b", 600, 0)}, kNow), end(2400));
        auto expired = activatingPool("b", 600);
        // An expired offer is passed over in the same way, since its codes are of no use once
        // active.
        expired.details = details("consumable", "oneTime", "2025-05-01");
        QCOMPARE(activationWaitEnd({activatingPool("a", 2400), expired}, kNow), end(2400));
        // A batch said to end two hours from now gives no wait at all, unlike the one at 40
        // minutes above.
        QCOMPARE(activationWaitEnd({activatingPool("a", 7200)}, kNow), std::nullopt);
        // An offer without an Apple verification has nothing to wait for.
        QCOMPARE(activationWaitEnd({pool("plain", 3, 3)}, kNow), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestLiveListDerived)
#include "tst_livelistderived.moc"

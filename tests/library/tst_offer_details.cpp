/*
 * Checks the messages a WharfenPromoDetails gives for unacceptable values, its JSON form and its
 * equality. Each validation row holds an edit and an expected message; the test applies the edit
 * to a fresh record and compares the first message returned. Rows that break two rules therefore
 * fix the order of the checks. validationMessage() gives the structural messages of
 * detailsValidationMessage() first, then adds the rules for app-download codes and required
 * expiration dates.
 */
#include "library/offer/PromoDetails.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace kippet;

namespace {
using Edit = std::function<void(WharfenPromoDetails &)>;

// The messages are written out in full here, so a change of wording in the library fails these
// tests until both places agree.
const QString kUnlocks = QStringLiteral("Choose what the code unlocks, or Not specified.");
const QString kKindEnv = QStringLiteral("Choose a valid code kind and environment.");
const QString kEligible = QStringLiteral("Choose the eligible customer groups shown in App Store Connect.");
const QString kTerritoryCount = QStringLiteral("Use at most 250 Apple territory codes.");
const QString kTerritory = QStringLiteral("Use Apple's three-letter territory codes, separated by commas.");
const QString kLimit = QStringLiteral(
    "A total redemption limit applies only to reusable custom codes and must be between one and 1,000,000.");
const QString kExpiry = QStringLiteral("Use an expiration date in YYYY-MM-DD format.");
const QString kSandboxCustom = QStringLiteral("Sandbox supports one-time test codes, not reusable custom codes.");
const QString kNoCurrency = QStringLiteral("Choose a currency for the prices, or leave unknown prices blank.");
const QString kCurrency = QStringLiteral("Use a three-letter currency code, such as USD.");
const QString kRegular = QStringLiteral("The regular price must be a positive number or zero.");
const QString kOffer = QStringLiteral("The offer price must be a positive number or zero.");
const QString kRenewalOnly =
    QStringLiteral("Renewal and introductory-offer settings apply only to auto-renewable subscriptions.");
const QString kIntro = QStringLiteral("Choose how this offer works with introductory offers.");
const QString kNoRenewFree = QStringLiteral("An offer without automatic renewal must be a free subscription offer.");
const QString kNoRenewStack =
    QStringLiteral("An offer without automatic renewal cannot combine with introductory offers.");
const QString kOfferType = QStringLiteral("Choose a valid offer type.");
const QString kDuration = QStringLiteral("Choose a valid subscription duration.");
const QString kAppDownload = QStringLiteral(
    "App-download promo codes are production one-time codes. Choose One-time codes and Production, or select the "
    "in-app purchase this code unlocks.");
const QString kMissingExpiry =
    QStringLiteral("Enter the expiration date shown in App Store Connect. Apple requires one for this code type.");

// The list repeats a single code, so the row with 250 entries also shows that duplicates are
// accepted.
QStringList territories(int count, const QString &code = QStringLiteral("USA"))
{
    return QStringList(count, code);
}
} // namespace

// QVariant, which carries the test data, needs this to hold an Edit. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class TestOfferDetails : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detailsValidation_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("expected"); // empty: no message
        // The parameter type turns each lambda into an Edit. Streaming a lambda straight into the
        // row would store its own closure type, which does not match the column.
        auto row = [](const char *name, Edit e, const QString &m) { QTest::newRow(name) << e << m; };
        // An untouched record passes, so the message in every other row comes from that row's
        // edit.
        row("new record", [](auto &) {}, QString());
        // A wrong schema version gives the same message as a wrong product kind.
        row("schema 2", [](auto &d) { d.schemaVersion = 2; }, kUnlocks);
        // Names are matched by exact case, here and in the environment row below.
        row("App with a capital", [](auto &d) { d.productKind = "App"; }, kUnlocks);
        row("Production with a capital", [](auto &d) { d.environment = "Production"; }, kKindEnv);
        row("unknown code kind", [](auto &d) { d.codeKind = "reusable"; }, kKindEnv);
        // Each group just has to be a known one; naming it twice is accepted.
        row("eligibility repeated", [](auto &d) { d.customerEligibility = QStringList{"newCustomers", "newCustomers"}; }, QString());
        row("eligibility lower case", [](auto &d) { d.customerEligibility = QStringList{"newcustomers"}; }, kEligible);
        row("250 territories", [](auto &d) { d.territoryCodes = territories(250); }, QString());
        // Both rules are broken, as "us" is malformed too. The count message wins, so the length
        // is checked before the codes.
        row("251 territories, malformed", [](auto &d) { d.territoryCodes = territories(251, "us"); }, kTerritoryCount);
        row("lower-case territory", [](auto &d) { d.territoryCodes = QStringList{"usa"}; }, kTerritory);
        row("two-letter territory", [](auto &d) { d.territoryCodes = QStringList{"US"}; }, kTerritory);
        // In a regular expression, $ also matches before a final line break, so a pattern ending
        // that way would accept this text. The match has to cover the whole string.
        row("territory with line break", [](auto &d) { d.territoryCodes = QStringList{"USA\n"}; }, kTerritory);
        row("empty territory list", [](auto &d) { d.territoryCodes = QStringList{}; }, QString());
        // Both ends of the range are allowed: 1 and 1,000,000 pass, while 0 and 1,000,001 fail.
        row("limit 1 on custom", [](auto &d) { d.codeKind = "custom"; d.redemptionLimit = 1; }, QString());
        row("limit 1,000,000 on custom", [](auto &d) { d.codeKind = "custom"; d.redemptionLimit = 1000000; }, QString());
        row("limit 0", [](auto &d) { d.codeKind = "custom"; d.redemptionLimit = 0; }, kLimit);
        row("limit 1,000,001", [](auto &d) { d.codeKind = "custom"; d.redemptionLimit = 1000001; }, kLimit);
        // Ten is within the range, but the code kind is still one-time, so the limit is refused
        // for that reason.
        row("limit on one-time codes", [](auto &d) { d.redemptionLimit = 10; }, kLimit);
        // A day that does not exist and a day without its padding zero give the same message.
        row("30 February", [](auto &d) { d.expiresOn = "2025-02-30"; }, kExpiry);
        row("unpadded month", [](auto &d) { d.expiresOn = "2025-2-03"; }, kExpiry);
        row("valid expiry", [](auto &d) { d.expiresOn = "2024-02-29"; }, QString());
        row("sandbox custom", [](auto &d) { d.codeKind = "custom"; d.environment = "sandbox"; }, kSandboxCustom);
        // One price is enough to require a currency, and this is reported ahead of the currency's
        // own format.
        row("price without currency, bad currency later",
            [](auto &d) { d.dealPrice = 1; }, kNoCurrency);
        // A currency is checked even when there is no price for it to apply to.
        row("lower-case currency without prices", [](auto &d) { d.currencyCode = "usd"; }, kCurrency);
        row("negative regular price", [](auto &d) { d.currencyCode = "USD"; d.originalPrice = -1; }, kRegular);
        // Infinity is not below zero, and NaN compares false with every number, so a plain "less
        // than zero" test would let this row and the next one pass.
        row("infinite offer price",
            [](auto &d) { d.currencyCode = "USD"; d.dealPrice = std::numeric_limits<double>::infinity(); }, kOffer);
        row("NaN offer price",
            [](auto &d) { d.currencyCode = "USD"; d.dealPrice = std::nan(""); }, kOffer);
        // Negative zero equals zero in floating-point comparison and is accepted; a test of the
        // sign bit would refuse it.
        row("negative zero prices",
            [](auto &d) { d.currencyCode = "USD"; d.originalPrice = -0.0; d.dealPrice = -0.0; }, QString());
        // The value itself is valid, as a later row shows for a subscription; it is the product
        // kind that rules it out.
        row("intro choice on consumable",
            [](auto &d) { d.productKind = "consumable"; d.introOfferEligibility = "replaceIntroOffers"; }, kRenewalOnly);
        row("unknown intro choice",
            [](auto &d) { d.productKind = "autoRenewableSubscription"; d.introOfferEligibility = "both"; }, kIntro);
        row("no renewal, paid up front", [](auto &d) {
            d.productKind = "autoRenewableSubscription"; d.autoRenewEnabled = false; d.offerKind = "payUpFront";
        }, kNoRenewFree);
        // The offer kind stays unset here, and the row still expects the stacking message and not
        // the one about free offers.
        row("no renewal, stacking", [](auto &d) {
            d.productKind = "autoRenewableSubscription"; d.autoRenewEnabled = false;
            d.introOfferEligibility = "stackWithIntroOffers";
        }, kNoRenewStack);
        // This is the permitted combination without renewal: a free offer that replaces
        // introductory offers.
        row("no renewal, free, replacing", [](auto &d) {
            d.productKind = "autoRenewableSubscription"; d.autoRenewEnabled = false; d.offerKind = "free";
            d.introOfferEligibility = "replaceIntroOffers";
        }, QString());
        row("unknown offer kind", [](auto &d) { d.offerKind = "Free"; }, kOfferType);
        row("unknown duration", [](auto &d) { d.subscriptionDuration = "oneDay"; }, kDuration);
        // The offer duration is free text, unlike the subscription duration above, which must be
        // one of the known names.
        row("offer duration not a label", [](auto &d) { d.offerDuration = "forever"; }, QString());
    }
    void detailsValidation()
    {
        QFETCH(Edit, edit);
        QFETCH(QString, expected);
        // Each row starts from a new record, so no edit carries over to the next.
        WharfenPromoDetails d;
        edit(d);
        QCOMPARE(d.detailsValidationMessage().value_or(QString()), expected);
    }

    void validationAddsAppleRules_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *name, Edit e, const QString &m) { QTest::newRow(name) << e << m; };
        // The capital letter makes the environment invalid, and the record is not a production one
        // either. The structural message comes first.
        row("structural first", [](auto &d) { d.productKind = "app"; d.environment = "Sandbox"; }, kKindEnv);
        row("app in sandbox", [](auto &d) { d.productKind = "app"; d.environment = "sandbox"; }, kAppDownload);
        // An app code has to be both one-time and in production; breaking either rule gives the
        // same message.
        row("app custom", [](auto &d) { d.productKind = "app"; d.codeKind = "custom"; }, kAppDownload);
        // detailsValidationMessage() does not ask for a missing date: it accepts a subscription
        // without one in the rows above. The demand is added by validationMessage().
        row("app without expiry", [](auto &d) { d.productKind = "app"; }, kMissingExpiry);
        row("app with expiry", [](auto &d) { d.productKind = "app"; d.expiresOn = "2025-03-07"; }, QString());
        // A new record names no product kind, so no date is required yet.
        row("unspecified without expiry", [](auto &) {}, QString());
    }
    void validationAddsAppleRules()
    {
        QFETCH(Edit, edit);
        QFETCH(QString, expected);
        WharfenPromoDetails d;
        edit(d);
        QCOMPARE(d.validationMessage().value_or(QString()), expected);
    }

    void jsonForm()
    {
        // Unset optional fields are left out of the JSON, so a new record writes just its four
        // required keys.
        const WharfenPromoDetails fresh;
        QCOMPARE(json::encode(fresh).keys(),
                 (QStringList{"codeKind", "environment", "productKind", "schemaVersion"}));

        WharfenPromoDetails full;
        full.referenceName = "Spring";
        full.iapName = "Pro";
        full.iapProductId = "com.example.pro";
        full.productKind = "autoRenewableSubscription";
        full.subscriptionDuration = "oneMonth";
        full.offerKind = "free";
        full.offerDuration = "3 Days";
        full.originalPrice = 4.99;
        // Zero is a real price. It must be written out and not dropped as if the field were
        // absent.
        full.dealPrice = 0;
        full.currencyCode = "USD";
        full.expiresOn = "2025-03-07";
        full.customerEligibility = QStringList{"newSubscribers"};
        full.territoryCodes = QStringList{"USA", "CAN"};
        // This is 2^53 + 1, the first whole number a double cannot hold; passing through one would
        // turn the final 3 into a 2. It also exceeds the limit allowed by validation, so decoding
        // does not apply that rule.
        full.redemptionLimit = 9007199254740993LL;
        full.autoRenewEnabled = true;
        full.introOfferEligibility = "replaceIntroOffers";
        // The 16 fields set above and the defaults for schemaVersion, codeKind and environment
        // make 19 keys. A field the encoder forgot would lower the count.
        QCOMPARE(json::encode(full).size(), 19);
        QCOMPARE(json::decode<WharfenPromoDetails>(json::encodeBytes(full)), full);

        const auto decoded = json::decode<WharfenPromoDetails>(
            R"({"schemaVersion":1,"productKind":"app","codeKind":"oneTime","environment":"production",
                "territoryCodes":null,"futureKey":[1]})");
        // An explicit null reads as unset, and the unknown key in the input is ignored, not
        // treated as an error.
        QVERIFY(!decoded.territoryCodes);
        QCOMPARE(decoded.productKind, QStringLiteral("app"));

        // Required keys and types.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<WharfenPromoDetails>(
            R"({"schemaVersion":1,"productKind":"app","codeKind":"oneTime"})"));
        // A number written as text is refused, not converted.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<WharfenPromoDetails>(
            R"({"schemaVersion":1,"productKind":"app","codeKind":"oneTime","environment":"production","dealPrice":"1"})"));
        // The schema version must be a whole number; 1.5 is not cut down to 1.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<WharfenPromoDetails>(
            R"({"schemaVersion":1.5,"productKind":"app","codeKind":"oneTime","environment":"production"})"));

        // The link may be null, but the code may not be left out, as the last check shows.
        const auto custom = json::decode<WharfenCustomCode>(R"({"id":"c1","code":"SPRING","redeemUrl":null})");
        QCOMPARE(custom, (WharfenCustomCode{"c1", "SPRING", std::nullopt}));
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<WharfenCustomCode>(R"({"id":"c1"})"));
    }

    void equalityIsFieldByFieldInOrder()
    {
        // Lists are compared in order, so the same two territories the other way round make the
        // records differ.
        WharfenPromoDetails a, b;
        a.territoryCodes = QStringList{"USA", "CAN"};
        b.territoryCodes = QStringList{"CAN", "USA"};
        QVERIFY(a != b);
        b.territoryCodes = a.territoryCodes;
        QVERIFY(a == b);
        b.dealPrice = 0;
        QVERIFY(a != b); // absent is not zero
    }
};

QTEST_GUILESS_MAIN(TestOfferDetails)
#include "tst_offer_details.moc"

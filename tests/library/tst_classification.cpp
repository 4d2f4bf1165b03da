/*
 * Exercises the import form's value type and the price helpers beside it. Tests fill
 * OfferClassifyFields by hand, change it through setProductKind and setOfferKind, and check which
 * dependent fields survive. They then follow the form into WharfenPromoDetails and
 * ImportClassification, and from details back into a form. The default QLocale is shared by the
 * whole process, so a test that changes it must put en_US back before it can fail.
 */
#include "library/importing/OfferClassifyFields.h"
#include "library/importing/Price.h"

#include <QLocale>
#include <QTest>

using namespace kippet;

namespace {

// The default name passes validation, so a test built on this form meets no message but the one
// caused by the field it changes.
OfferClassifyFields named(const QString &name = QStringLiteral("Spring"))
{
    OfferClassifyFields f;
    f.name = name;
    return f;
}

// Order matters here. Setting the product kind clears dependent fields, so it comes first. The
// length is a plain field and must be in place before setOfferKind, which may derive an offer
// duration from it: oneYear with payAsYouGo comes out as "1 Year".
OfferClassifyFields subscription(AppleSubscriptionDuration length, AppleOfferKind kind)
{
    OfferClassifyFields f = named();
    f.setProductKind(AppleIAPType::autoRenewableSubscription);
    f.subscriptionDuration = length;
    f.setOfferKind(kind);
    return f;
}

} // namespace

// QTest finds the private slots through the meta-object, runs initTestCase first, and calls a slot
// named with the suffix _data to fill the rows for the test of the same name.
class TestClassification : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Price parsing follows the default locale, so without this the results would depend on the
    // machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    // An empty message column means that the form is accepted. The rows with two faults or
    // borderline input fix the order of the checks.
    void validationReportsTheFirstProblem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("regular");
        QTest::addColumn<QString>("offer");
        QTest::addColumn<int>("kind"); // -1: none, else AppleOfferKind
        QTest::addColumn<QString>("codeKind");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("expires");
        QTest::addColumn<QString>("message");
        const QString name = QStringLiteral("Enter the public offer name that people should see.");
        const QString length = QStringLiteral("Use a public offer name of at most 160 characters.");
        const QString regular = QStringLiteral("Enter a valid regular price or leave it blank.");
        const QString offer = QStringLiteral("Enter a valid offer price or leave it blank.");
        const QString limit = QStringLiteral("Enter a whole-number Apple redemption limit or leave it blank.");
        const QString date = QStringLiteral("Use a valid expiration date in MM/DD/YYYY format.");
        const QString range = QStringLiteral("A total redemption limit applies only to reusable custom codes and must be between one and 1,000,000.");
        const QString currency = QStringLiteral("Choose a currency for the prices, or leave unknown prices blank.");
        const int none = -1;
        const int free = int(AppleOfferKind::free);
        // Trimming leaves 159 x plus one accented letter, 160 characters, though the raw text is
        // longer. The row passes if the limit is applied after trimming and counts characters,
        // since the UTF-8 bytes come to more than 160.
        const QString n160 = QStringLiteral("  ") + QString(159, QLatin1Char('x')) + QStringLiteral("é  ");
        QTest::newRow("only spaces") << "   " << "" << "" << none << "oneTime" << "" << "" << name;
        QTest::newRow("160 characters") << n160 << "" << "" << none << "oneTime" << "" << "" << "";
        QTest::newRow("161 characters") << QString(161, QLatin1Char('x')) << "" << "" << none << "oneTime" << "" << "" << length;
        QTest::newRow("name before price") << "" << "abc" << "" << none << "oneTime" << "" << "" << name;
        QTest::newRow("unreadable regular price") << "N" << "1.2.3" << "" << none << "oneTime" << "" << "" << regular;
        QTest::newRow("negative offer price") << "N" << "" << "-4" << none << "oneTime" << "" << "" << offer;
        // The offer kind is set before the price text, so "abc" replaces the "$0" that
        // setOfferKind wrote and is really in the field when validation skips it.
        QTest::newRow("free ignores the offer price") << "N" << "" << "abc" << free << "oneTime" << "" << "" << "";
        QTest::newRow("limit in words, one-time") << "N" << "" << "" << none << "oneTime" << "ten" << "" << "";
        QTest::newRow("limit in words, custom") << "N" << "" << "" << none << "custom" << "ten" << "" << limit;
        // "-5" reads as a whole number, so it gets past the format check and is stopped by the
        // range of one to 1,000,000.
        QTest::newRow("signed limit passes, range judged later") << "N" << "" << "" << none << "custom" << "-5" << "" << range;
        QTest::newRow("plus sign") << "N" << "" << "" << none << "custom" << "+5" << "" << "";
        // This is 2^63, one more than a signed 64-bit integer holds. Reading it fails, hence the
        // format message and not the range one.
        QTest::newRow("limit beyond 64 bits") << "N" << "" << "" << none << "custom" << "9223372036854775808" << "" << limit;
        QTest::newRow("impossible day") << "N" << "" << "" << none << "oneTime" << "" << "2025-02-30" << date;
        // The field holds year-month-day text, although the message speaks of the form's
        // MM/DD/YYYY. Text in that display format must be converted before it reaches this field.
        QTest::newRow("form text not converted") << "N" << "" << "" << none << "oneTime" << "" << "03/07/2025" << date;
        QTest::newRow("structural check last") << "N" << "4.99" << "" << none << "oneTime" << "" << "2025-03-07" << currency;
    }
    void validationReportsTheFirstProblem()
    {
        QFETCH(QString, name);
        QFETCH(QString, regular);
        QFETCH(QString, offer);
        QFETCH(int, kind);
        QFETCH(QString, codeKind);
        QFETCH(QString, limit);
        QFETCH(QString, expires);
        QFETCH(QString, message);
        OfferClassifyFields f = named(name);
        f.originalPriceText = regular;
        // This has to come before the offer price is assigned, because setOfferKind may rewrite
        // dealPriceText.
        if (kind >= 0)
            f.setOfferKind(AppleOfferKind(kind));
        f.dealPriceText = offer;
        f.codeKind = codeKind;
        f.redemptionLimitText = limit;
        f.expiresOn = expires;
        QCOMPARE(f.validationMessage().value_or(QString()), message);
        // Conversion must succeed exactly when validation has nothing to report, so the two cannot
        // drift apart.
        QCOMPARE(ImportClassification::fromFields(f).has_value(), message.isEmpty());
    }

    // Choosing free writes "$0" into the price, and leaving free takes it out again. A price typed
    // by hand survives a change between two kinds that both cost money.
    void offerKindKeepsThePriceConsistent()
    {
        OfferClassifyFields f = named();
        f.setProductKind(AppleIAPType::consumable);
        f.setOfferKind(AppleOfferKind::free);
        QCOMPARE(f.dealPriceText, QStringLiteral("$0"));
        f.setOfferKind(AppleOfferKind::paid);
        QCOMPARE(f.dealPriceText, QString());

        OfferClassifyFields g = subscription(AppleSubscriptionDuration::oneMonth, AppleOfferKind::payUpFront);
        g.dealPriceText = QStringLiteral("2.99");
        g.setOfferKind(AppleOfferKind::paid);
        QCOMPARE(g.dealPriceText, QStringLiteral("2.99"));
    }

    // A change of product kind drops answers that make no sense for the new kind and keeps the
    // ones it admits.
    void productKindResetsWhatDependsOnIt()
    {
        OfferClassifyFields f = subscription(AppleSubscriptionDuration::threeMonths, AppleOfferKind::payAsYouGo);
        f.offerDuration = QStringLiteral("3 Months");
        f.customerEligibility = {QStringLiteral("newSubscribers")};
        f.autoRenewEnabled = true;
        f.introOfferEligibility = QStringLiteral("stackWithIntroOffers");
        f.setProductKind(AppleIAPType::consumable);
        QCOMPARE(f.subscriptionDuration, std::nullopt);
        QCOMPARE(f.offerKind, std::nullopt);
        QCOMPARE(f.offerDuration, std::nullopt);
        QCOMPARE(f.autoRenewEnabled, std::nullopt);
        QCOMPARE(f.introOfferEligibility, std::nullopt);
        QVERIFY(f.customerEligibility.isEmpty());

        f.iapName = QStringLiteral("Coins");
        f.iapProductId = QStringLiteral("coins.100");
        f.customerEligibility = {QStringLiteral("newCustomers")};
        f.setOfferKind(AppleOfferKind::paid);
        f.setProductKind(AppleIAPType::app);
        QVERIFY(f.iapName.isEmpty() && f.iapProductId.isEmpty() && f.customerEligibility.isEmpty());
        QCOMPARE(f.offerKind, std::optional<AppleOfferKind>(AppleOfferKind::paid)); // app admits paid

        // With no product kind set, the known eligibility values remain whichever kind they belong
        // to, and the unknown "bogus" is dropped. The offer kind is cleared.
        f.customerEligibility = {QStringLiteral("newCustomers"), QStringLiteral("expiredSubscribers"), QStringLiteral("bogus")};
        f.setProductKind(std::nullopt);
        QCOMPARE(f.customerEligibility, (QSet<QString>{"newCustomers", "expiredSubscribers"}));
        QCOMPARE(f.offerKind, std::nullopt);
    }

    void offerDurationFollowsTheSubscriptionLength()
    {
        OfferClassifyFields f = subscription(AppleSubscriptionDuration::oneYear, AppleOfferKind::payAsYouGo);
        QCOMPARE(f.offerDuration, std::optional<QString>(QStringLiteral("1 Year")));
        // Writing subscriptionDuration directly triggers nothing, so reconcileOfferDuration must
        // be called afterwards. "1 Year" is not valid for a monthly subscription and is cleared,
        // while "3 Months" is among the 12 choices and stays.
        f.subscriptionDuration = AppleSubscriptionDuration::oneMonth;
        f.reconcileOfferDuration();
        QCOMPARE(f.offerDuration, std::nullopt);
        QCOMPARE(f.offerDurationChoices().size(), 12);
        f.offerDuration = QStringLiteral("3 Months");
        f.reconcileOfferDuration();
        QCOMPARE(f.offerDuration, std::optional<QString>(QStringLiteral("3 Months")));
        f.setOfferKind(AppleOfferKind::paid);
        QVERIFY(f.offerDurationChoices().isEmpty());
        QCOMPARE(f.offerDuration, std::nullopt);
    }

    void detailsFromTheForm()
    {
        OfferClassifyFields f = named();
        f.setProductKind(AppleIAPType::consumable);
        f.setOfferKind(AppleOfferKind::free);
        // Commas, semicolons, spaces and line breaks all separate codes. Empty pieces vanish,
        // letters become upper case, the repeated usa counts once, and the result is sorted: CAN,
        // DEU, FRA, USA.
        f.territoryCodesText = QStringLiteral(" usa,CAN;;usa   deu\nfra ");
        // The form keeps eligibility in an unordered set. The details list it sorted, so equal
        // forms give equal details.
        f.customerEligibility = {QStringLiteral("pastPurchasers"), QStringLiteral("newCustomers")};
        f.referenceName = QStringLiteral("  ");
        f.redemptionLimitText = QStringLiteral("5"); // one-time codes carry no limit
        WharfenPromoDetails d = f.promoDetails();
        QCOMPARE(d.dealPrice, std::nullopt); // free without a currency
        QCOMPARE(d.territoryCodes, std::optional<QStringList>({"CAN", "DEU", "FRA", "USA"}));
        QCOMPARE(d.customerEligibility, std::optional<QStringList>({"newCustomers", "pastPurchasers"}));
        QCOMPARE(d.referenceName, std::nullopt);
        QCOMPARE(d.redemptionLimit, std::nullopt);
        QCOMPARE(d.productKind, QStringLiteral("consumable"));
        const ImportClassification c = *ImportClassification::fromFields(f);
        // The classification carries the zero price even without a currency, whereas the details
        // leave the price out until a currency is known.
        QCOMPARE(c.dealPrice, std::optional<double>(0.0));
        QCOMPARE(c.details, d);

        f.currencyCode = QStringLiteral(" usd ");
        QCOMPARE(f.promoDetails().dealPrice, std::optional<double>(0.0));
        QCOMPARE(f.promoDetails().currencyCode, std::optional<QString>(QStringLiteral("USD")));
        // Text made of separators alone gives a list that is present but empty, unlike the blank
        // reference name, which becomes no value.
        f.territoryCodesText = QStringLiteral(",;");
        QCOMPARE(f.promoDetails().territoryCodes, std::optional<QStringList>(QStringList{}));
    }

    void formFromDetails()
    {
        WharfenPromoDetails d;
        d.productKind = QStringLiteral("Consumable"); // not a raw value
        d.originalPrice = 5;
        d.dealPrice = 4.99;
        d.territoryCodes = QStringList{"USA", "CAN"};
        d.redemptionLimit = 12;
        d.codeKind = QStringLiteral("custom");
        d.customerEligibility = QStringList{"newCustomers", "newCustomers"};
        // The last argument supplies starting values for a form without details. Here details
        // exist, so the price 5 becomes "5.0" instead of the fallback "9", and the unreadable
        // product kind becomes unspecified instead of app.
        const OfferClassifyFields f(QStringLiteral("Public"), d, {AppleIAPType::app, {}, {}, {}, QStringLiteral("9"), {}});
        QCOMPARE(f.name, QStringLiteral("Public"));
        QCOMPARE(f.productKind, std::optional<AppleIAPType>(AppleIAPType::unspecified));
        QCOMPARE(f.originalPriceText, QStringLiteral("5.0"));
        QCOMPARE(f.dealPriceText, QStringLiteral("4.99"));
        QCOMPARE(f.territoryCodesText, QStringLiteral("USA, CAN"));
        QCOMPARE(f.redemptionLimitText, QStringLiteral("12"));
        QCOMPARE(f.codeKind, QStringLiteral("custom"));
        QCOMPARE(f.customerEligibility, QSet<QString>{"newCustomers"});

        // Without details the fallback price text is taken as it stands, "9" and not "9.0", and
        // the code kind starts as oneTime.
        const OfferClassifyFields fallback(QStringLiteral("P"), std::nullopt, {AppleIAPType::app, {}, {}, {}, QStringLiteral("9"), {}});
        QCOMPARE(fallback.productKind, std::optional<AppleIAPType>(AppleIAPType::app));
        QCOMPARE(fallback.originalPriceText, QStringLiteral("9"));
        QCOMPARE(fallback.codeKind, QStringLiteral("oneTime"));
    }

    void prices_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value"); // negative: none
        QTest::newRow("dollar amount") << "en_US" << " $4.99 " << 4.99;
        QTest::newRow("thousands comma") << "en_US" << "1,234.50" << 1234.5;
        // The comma is a decimal point under de_DE but a thousands separator under en_US, as in
        // the row above.
        QTest::newRow("decimal comma and euro") << "de_DE" << "4,99 €" << 4.99;
        QTest::newRow("letters around digits") << "en_US" << "USD 7" << 7.0;
        QTest::newRow("negative") << "en_US" << "-4.99" << -1.0;
        QTest::newRow("letters alone") << "en_US" << "abc" << -1.0;
        QTest::newRow("two decimal points") << "en_US" << "1.2.3" << -1.0;
        QTest::newRow("empty") << "en_US" << "  " << -1.0;
        QTest::newRow("zero") << "en_US" << "0" << 0.0;
    }
    void prices()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(double, value);
        QLocale::setDefault(QLocale(locale));
        const std::optional<double> parsed = parsePrice(text);
        // Restored before the comparison because a failing QCOMPARE returns at once and would
        // leave the German locale to the tests that follow.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        if (value < 0)
            QCOMPARE(parsed, std::nullopt);
        else
            QCOMPARE(parsed, std::optional<double>(value));
    }

    // The plain form is the shortest text that reads back as the same double, so 0.1 + 0.2 needs
    // all 17 digits, and a whole number keeps ".0". The currency form drops that ".0" and does not
    // pad to cents: 4.5 gives "$4.5".
    void decimalTexts()
    {
        QCOMPARE(shortestDecimalText(4.99), QStringLiteral("4.99"));
        QCOMPARE(shortestDecimalText(5), QStringLiteral("5.0"));
        QCOMPARE(shortestDecimalText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
        QCOMPARE(shortestDecimalText(1e16), QStringLiteral("1e+16"));
        QCOMPARE(shortestDecimalText(0.00001), QStringLiteral("1e-05"));
        QCOMPARE(currencyPriceText(0), QStringLiteral("$0"));
        QCOMPARE(currencyPriceText(4.5), QStringLiteral("$4.5"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestClassification)
#include "tst_classification.moc"

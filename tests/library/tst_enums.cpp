/*
 * Checks the Apple product, duration and offer enums through the free functions that serve them:
 * listing cases, converting to and from raw strings, labelling, and choosing offer kinds and
 * durations. Raw strings are what JSON carries, so their spelling is compared literally, along
 * with the order of the cases. A separate test keeps display labels and other near misses from
 * being read as raw values.
 */
#include "library/offer/AppleEnums.h"
#include "platform/json/JsonRecord.h"

#include <QTest>

using namespace kippet;

namespace {
// Gives the enum a JSON field to live in. Its default, oneWeek, is not a value the JSON test
// expects, so a field left undecoded would fail the comparison.
struct Holder {
    AppleSubscriptionDuration duration = AppleSubscriptionDuration::oneWeek;
    static auto jsonFields() { return std::make_tuple(json::field("duration", &Holder::duration)); }
};

// Keeps the order of allCases, so comparing the list checks order, spelling and completeness at
// once.
template <class E>
QStringList rawValues()
{
    QStringList out;
    for (E e : allCases<E>())
        out.append(toRawValue(e));
    return out;
}
} // namespace

class TestEnums : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void casesInOrderWithLabels()
    {
        QCOMPARE(rawValues<AppleIAPType>(),
                 (QStringList{"app", "unspecified", "consumable", "nonConsumable", "autoRenewableSubscription",
                              "nonRenewingSubscription"}));
        QCOMPARE(rawValues<AppleSubscriptionDuration>(),
                 (QStringList{"oneWeek", "oneMonth", "twoMonths", "threeMonths", "sixMonths", "oneYear"}));
        QCOMPARE(rawValues<AppleOfferKind>(), (QStringList{"payAsYouGo", "payUpFront", "free", "paid"}));

        QStringList labels;
        for (AppleIAPType t : allCases<AppleIAPType>())
            labels.append(title(t));
        QCOMPARE(labels, (QStringList{"App download", "Not specified", "Consumable", "Non-Consumable",
                                      "Auto-Renewable Subscription", "Non-Renewing Subscription"}));
        labels.clear();
        for (AppleSubscriptionDuration d : allCases<AppleSubscriptionDuration>())
            labels.append(title(d));
        QCOMPARE(labels, (QStringList{"1 Week", "1 Month", "2 Months", "3 Months", "6 Months", "1 Year"}));

        // Every raw value reads back as its own case.
        for (AppleIAPType t : allCases<AppleIAPType>())
            QCOMPARE(fromRawValue<AppleIAPType>(toRawValue(t)), t);
        for (AppleOfferKind k : allCases<AppleOfferKind>())
            QCOMPARE(fromRawValue<AppleOfferKind>(toRawValue(k)), k);
    }

    // Each text is tried against all three enums, so it has to be a raw value of none of them.
    // Matching is exact, with no trimming or change of case, which is why Free, the label of free,
    // fails.
    void nearMissesConstructNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("capital first letter") << "App";
        QTest::newRow("all capitals") << "CONSUMABLE";
        QTest::newRow("leading space") << " app";
        QTest::newRow("trailing space") << "oneWeek ";
        QTest::newRow("empty") << "";
        QTest::newRow("label instead of raw value") << "Free";
    }
    void nearMissesConstructNothing()
    {
        QFETCH(QString, text);
        QVERIFY(!fromRawValue<AppleIAPType>(text));
        QVERIFY(!fromRawValue<AppleSubscriptionDuration>(text));
        QVERIFY(!fromRawValue<AppleOfferKind>(text));
    }

    void jsonIsTheRawValueString()
    {
        Holder h;
        h.duration = AppleSubscriptionDuration::threeMonths;
        QCOMPARE(json::encode(h).value("duration").toString(), QStringLiteral("threeMonths"));
        QCOMPARE(json::decode<Holder>(R"({"duration":"sixMonths"})").duration, AppleSubscriptionDuration::sixMonths);
        // Differs from a valid value only in the capital S, and decoding must throw instead of
        // falling back to the default.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<Holder>(R"({"duration":"SixMonths"})"));
        // A number is refused too, although threeMonths sits at index 3 of the case list.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<Holder>(R"({"duration":3})"));
    }

    void offerKindLabelAndChoicesDependOnProductKind()
    {
        // For an auto-renewable subscription free is labelled Free; for the other kinds tried
        // below it is Free Offer.
        QCOMPARE(title(AppleOfferKind::free, AppleIAPType::autoRenewableSubscription), QStringLiteral("Free"));
        for (AppleIAPType t : {AppleIAPType::nonRenewingSubscription, AppleIAPType::consumable, AppleIAPType::app,
                               AppleIAPType::unspecified})
            QCOMPARE(title(AppleOfferKind::free, t), QStringLiteral("Free Offer"));
        QCOMPARE(title(AppleOfferKind::payAsYouGo, AppleIAPType::unspecified), QStringLiteral("Pay as you go"));
        QCOMPARE(title(AppleOfferKind::payUpFront, AppleIAPType::unspecified), QStringLiteral("Pay up front"));
        QCOMPARE(title(AppleOfferKind::paid, AppleIAPType::consumable), QStringLiteral("Paid Offer"));

        using K = AppleOfferKind;
        QCOMPARE(offerKindChoices(AppleIAPType::autoRenewableSubscription),
                 (QList<K>{K::payAsYouGo, K::payUpFront, K::free}));
        QCOMPARE(offerKindChoices(AppleIAPType::nonRenewingSubscription), (QList<K>{K::paid, K::free}));
        // Without a product kind the choices are those of a non-renewing subscription, not the pay
        // modes of an auto-renewable one.
        QCOMPARE(offerKindChoices(std::nullopt), (QList<K>{K::paid, K::free}));
    }

    // Pay as you go offers whole multiples of the subscription length, up to twelve weeks or
    // twelve months: twoMonths steps through 2, 4, 6, 8, 10 and 12. Month lengths keep counting in
    // months, so sixMonths ends at 12 Months, not 1 Year.
    void offerDurationChoices_data()
    {
        QTest::addColumn<QString>("kind");     // raw value or "" for none
        QTest::addColumn<QString>("duration"); // raw value or "" for none
        QTest::addColumn<QStringList>("expected");
        const QStringList free{"3 Days", "1 Week", "2 Weeks", "1 Month", "2 Months", "3 Months", "6 Months", "1 Year"};
        QTest::newRow("no kind") << "" << "oneMonth" << QStringList{};
        QTest::newRow("paid") << "paid" << "oneMonth" << QStringList{};
        QTest::newRow("pay up front") << "payUpFront" << ""
                                      << QStringList{"1 Month", "2 Months", "3 Months", "6 Months", "1 Year"};
        // Free does not need a length; the weekly row below expects the same list.
        QTest::newRow("free, no length") << "free" << "" << free;
        QTest::newRow("free, weekly") << "free" << "oneWeek" << free;
        // There is nothing to multiply without a length, so the list is empty.
        QTest::newRow("pay as you go, no length") << "payAsYouGo" << "" << QStringList{};
        QTest::newRow("pay as you go, weekly")
            << "payAsYouGo" << "oneWeek"
            << QStringList{"1 Week", "2 Weeks", "3 Weeks", "4 Weeks", "5 Weeks", "6 Weeks",
                           "7 Weeks", "8 Weeks", "9 Weeks", "10 Weeks", "11 Weeks", "12 Weeks"};
        QTest::newRow("pay as you go, monthly")
            << "payAsYouGo" << "oneMonth"
            << QStringList{"1 Month", "2 Months", "3 Months", "4 Months", "5 Months", "6 Months",
                           "7 Months", "8 Months", "9 Months", "10 Months", "11 Months", "12 Months"};
        QTest::newRow("pay as you go, two months")
            << "payAsYouGo" << "twoMonths"
            << QStringList{"2 Months", "4 Months", "6 Months", "8 Months", "10 Months", "12 Months"};
        QTest::newRow("pay as you go, quarterly") << "payAsYouGo" << "threeMonths"
                                                  << QStringList{"3 Months", "6 Months", "9 Months", "12 Months"};
        QTest::newRow("pay as you go, half-yearly") << "payAsYouGo" << "sixMonths"
                                                    << QStringList{"6 Months", "12 Months"};
        QTest::newRow("pay as you go, yearly") << "payAsYouGo" << "oneYear" << QStringList{"1 Year"};
    }
    void offerDurationChoices()
    {
        QFETCH(QString, kind);
        QFETCH(QString, duration);
        QFETCH(QStringList, expected);
        // The kippet:: prefix is needed because this slot has the same name and would hide the
        // free function. Empty table cells match no raw value, so they arrive as an absent kind or
        // length.
        QCOMPARE(kippet::offerDurationChoices(fromRawValue<AppleOfferKind>(kind),
                                              fromRawValue<AppleSubscriptionDuration>(duration)),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestEnums)
#include "tst_enums.moc"

/*
 * Fixes the time rules for Apple batch verification records and their JSON form. Records are built
 * with times relative to kNow, and the same kNow is passed to the calls, so results do not depend
 * on the real clock. A batch answers two questions, whether its activation end is still ahead and
 * whether Apple should be asked again; an offer gathers the batches that are still activating. The
 * JSON test encodes and decodes the same types and shows which gaps are tolerated and which make
 * decoding throw.
 */
#include "library/offer/AppleVerification.h"
#include "platform/time/DateTime.h"
#include "tests/library/FixedNow.h"

#include <QTest>
#include <QTimeZone>

using namespace kippet;
using kippet::verificationtest::at;
using kippet::verificationtest::kNow;

namespace {

// Builds a batch that passes the scope and id rules, with an end counted in seconds from kNow,
// negative for the past. The rows below change one field at a time, so a different result points
// to that field.
WharfenAppleBatchVerification batchEnding(const QString &status, qint64 endsInSeconds)
{
    WharfenAppleBatchVerification b;
    b.scope = "batchMetadata";
    b.status = status;
    b.batchId = "123456789";
    b.activationEndsAt = at(endsInSeconds);
    return b;
}
} // namespace


class TestVerification : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void activationRules_data()
    {
        QTest::addColumn<WharfenAppleBatchVerification>("b");
        QTest::addColumn<bool>("pending");
        // The result with false as second argument of needsActivationRecheck; the next column
        // holds the result with true.
        QTest::addColumn<bool>("recheck");
        QTest::addColumn<bool>("recheckOverdue");

        QTest::newRow("activating, ten minutes left") << batchEnding("activating", 600) << true << true << true;
        auto verified = batchEnding("activating", 600);
        // Individually verified codes settle the matter: no activation end is reported and no
        // recheck is due.
        verified.individualRedemptionVerified = true;
        QTest::newRow("individually verified") << verified << false << false << false;
        auto otherScope = batchEnding("activating", 600);
        otherScope.scope = "offerMetadata";
        QTest::newRow("other scope") << otherScope << false << false << false;
        auto longId = batchEnding("activating", 600);
        // Digits are accepted as an id, as the nine of the baseline show, but 31 are too many.
        longId.batchId = QString(31, u'1');
        QTest::newRow("31-digit batch id") << longId << false << false << false;
        auto uuidId = batchEnding("activating", 600);
        uuidId.batchId = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
        QTest::newRow("UUID batch id") << uuidId << true << true << true;
        QTest::newRow("inactive") << batchEnding("inactive", 600) << false << false << false;
        auto unreadableExpiry = batchEnding("activating", 600);
        // An expiry that cannot be read counts as no expiry, so the result equals the baseline
        // row.
        unreadableExpiry.expiresAt = "next week";
        QTest::newRow("unreadable expiry") << unreadableExpiry << true << true << true;
        auto expired = batchEnding("activating", 600);
        // An expiry equal to the current time already counts as expired, which overrides the ten
        // minutes left.
        expired.expiresAt = at(0);
        QTest::newRow("expired at now") << expired << false << false << false;
        auto fractional = batchEnding("activating", 0);
        fractional.activationEndsAt = "2025-06-01T12:10:00.250Z";
        QTest::newRow("end with fractional seconds") << fractional << true << true << true;
        auto noZone = batchEnding("activating", 0);
        // Without a zone the end is not a definite moment, so it is treated as unreadable and the
        // batch is neither pending nor due for a recheck.
        noZone.activationEndsAt = "2025-06-01T12:10:00";
        QTest::newRow("end without zone") << noZone << false << false << false;
        // An end this far ahead is still reported as pending but asks for no recheck. The next row
        // shows that 65 minutes is still inside the limit, which activationMinutesLeft shares.
        QTest::newRow("end 66 minutes ahead") << batchEnding("activating", 66 * 60) << true << false << false;
        QTest::newRow("end 65 minutes ahead") << batchEnding("activating", 65 * 60) << true << true << true;

        auto activeCheckedBefore = batchEnding("active", -3600);
        // The check came 100 seconds before the end, so "active" has not been confirmed since the
        // wait ran out and a recheck is due.
        activeCheckedBefore.checkedAt = at(-3700);
        QTest::newRow("active, checked before the end") << activeCheckedBefore << false << true << true;
        auto activeCheckedAfter = batchEnding("active", -3600);
        // A check at the very moment of the end is late enough to settle it.
        activeCheckedAfter.checkedAt = at(-3600);
        QTest::newRow("active, checked at the end") << activeCheckedAfter << false << false << false;
        auto activeUnreadableCheck = batchEnding("active", -3600);
        // An unreadable check time counts as no check at all.
        activeUnreadableCheck.checkedAt = "yesterday";
        QTest::newRow("active, unreadable check") << activeUnreadableCheck << false << true << true;
        // Three hours after the end the ordinary recheck has lapsed; passing true still asks for
        // one. In the next row, two hours after the end, it is due either way.
        QTest::newRow("activating, ended 3 hours ago") << batchEnding("activating", -3 * 3600) << false << false << true;
        QTest::newRow("recheck, ended 2 hours ago") << batchEnding("recheck", -7200) << false << true << true;
        // At the exact end the batch stops being pending and becomes due for a recheck, so the two
        // states meet without a gap.
        QTest::newRow("ends exactly now") << batchEnding("activating", 0) << false << true << true;
    }
    void activationRules()
    {
        QFETCH(WharfenAppleBatchVerification, b);
        QFETCH(bool, pending);
        QFETCH(bool, recheck);
        QFETCH(bool, recheckOverdue);
        QCOMPARE(b.pendingActivationEnd(kNow).has_value(), pending);
        QCOMPARE(b.needsActivationRecheck(kNow, false), recheck);
        QCOMPARE(b.needsActivationRecheck(kNow, true), recheckOverdue);
    }

    void minutesLeft()
    {
        // Part of a minute counts as a whole one: 30 seconds give 1 and 3601 seconds give 61. The
        // result is empty when the end is not after now or lies more than 3900 seconds ahead.
        QCOMPARE(activationMinutesLeft(kNow.addSecs(30), kNow), 1);
        QCOMPARE(activationMinutesLeft(kNow.addSecs(3600), kNow), 60);
        QCOMPARE(activationMinutesLeft(kNow.addSecs(3601), kNow), 61);
        QCOMPARE(activationMinutesLeft(kNow.addSecs(3900), kNow), 65);
        QVERIFY(!activationMinutesLeft(kNow, kNow));
        QVERIFY(!activationMinutesLeft(kNow.addSecs(3901), kNow));
        QVERIFY(!activationMinutesLeft(kNow.addSecs(-60), kNow));
    }

    void offerRollUp()
    {
        WharfenAppleOfferVerification offer;
        offer.scope = "batchMetadata";
        offer.status = "partial";
        // The middle batch is active and past its end, so it is left out. The others keep their
        // order, each paired with its end as a parsed time.
        offer.batches = {batchEnding("activating", 600), batchEnding("active", -600), batchEnding("activating", 1200)};
        const auto activating = offer.activatingBatches(kNow);
        QCOMPARE(activating.size(), 2);
        QCOMPARE(activating[0].second, kNow.addSecs(600));
        QCOMPARE(activating[1].second, kNow.addSecs(1200));

        // The offer's own status comes first: once it has expired, its batches are not listed
        // although two of them are still activating.
        offer.status = "expired";
        QVERIFY(offer.activatingBatches(kNow).isEmpty());
        offer.status = "partial";
        offer.individualRedemptionVerified = true;
        QVERIFY(offer.activatingBatches(kNow).isEmpty());
    }

    void jsonRecords()
    {
        // The key "unknown" has no matching field and is ignored when decoding.
        const QByteArray batchJson = R"({"scope":"batchMetadata","status":"active","batchId":"42",
            "checkedAt":"2025-06-01T12:00:00Z","numberOfCodes":500,"individualRedemptionVerified":false,
            "activationIsEstimate":true,"unknown":1})";
        const auto b = json::decode<WharfenAppleBatchVerification>(batchJson);
        QCOMPARE(b.numberOfCodes, 500);
        QCOMPARE(b.activationIsEstimate, true);
        QCOMPARE(json::decode<WharfenAppleBatchVerification>(json::encodeBytes(b)), b);
        // A field that is not set is left out of the output instead of being written as null.
        QVERIFY(!json::encode(b).contains("codeCount"));
        // Scope, status and id are not enough. Decoding throws instead of returning a partly
        // filled record.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<WharfenAppleBatchVerification>(
            R"({"scope":"batchMetadata","status":"active","batchId":"42"})"));

        // The batch text from above is placed inside the array, so the nested batch has to equal
        // the one decoded on its own.
        const auto response = json::decode<WharfenAppleVerificationResponse>(
            R"({"appleVerification":{"scope":"batchMetadata","status":"unverified","totalCodes":3,
                "verifiedCodes":0,"unverifiedCodes":3,"batches":[)" + batchJson + R"(],
                "individualRedemptionVerified":false}})");
        QCOMPARE(response.appleVerification.batches, QList<WharfenAppleBatchVerification>{b});
        QCOMPARE(json::decode<WharfenAppleOfferVerification>(json::encodeBytes(response.appleVerification)),
                 response.appleVerification);

        // All four members are optional, so an empty object is a valid resolution.
        const auto empty = json::decode<WharfenBatchResolution>("{}");
        QVERIFY(!empty.match && !empty.reason && !empty.message && !empty.verification);
        const auto resolution = json::decode<WharfenBatchResolution>(
            R"({"match":{"productId":"p1","publicName":"Spring","details":{"schemaVersion":1,"productKind":"app",
                "codeKind":"oneTime","environment":"production"},"numberOfCodes":10},"reason":null})");
        QCOMPARE(resolution.match->details.productKind, QStringLiteral("app"));
        // This match has neither details nor numberOfCodes. The failure inside it reaches the
        // caller instead of turning into an empty match.
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, json::decode<WharfenBatchResolution>(
            R"({"match":{"productId":"p1","publicName":"Spring"}})"));

        const WharfenActivationTiming timing{at(-600), at(3000), QString("wharfenGeneration"), false};
        QCOMPARE(json::decode<WharfenActivationTiming>(json::encodeBytes(timing)), timing);
        QCOMPARE(json::encode(WharfenActivationTiming{}).size(), 0);

        const auto saved = json::decode<WharfenPromoDetailsResponse>(
            R"({"offerId":"o1","publicName":"Spring","details":{"schemaVersion":1,"productKind":"app",
                "codeKind":"oneTime","environment":"production"},"detailsUpdatedAt":"2025-06-01T12:00:00.123456Z"})");
        // The six decimals show that the text is not converted to a date and back, since QDateTime
        // keeps milliseconds.
        QCOMPARE(saved.detailsUpdatedAt, QStringLiteral("2025-06-01T12:00:00.123456Z")); // kept as received
    }
};

QTEST_GUILESS_MAIN(TestVerification)
#include "tst_verification.moc"

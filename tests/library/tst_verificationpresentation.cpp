/*
 * Pins the title, symbol and detail text that AppleVerificationPresentation gives for a
 * verification record at a given moment. batchMetadata words a bare status, activationStatus words
 * a countdown, batchStatus weighs expiry, window and last check for one batch, and offerStatus
 * combines the batches with the offer's own status. The helpers build otherwise valid records with
 * times relative to kNow, which is also passed as the current time. Long sentences shared by
 * several texts are kept as constants and joined in the order the code under test uses.
 */
#include "library/verification/AppleVerificationPresentation.h"
#include "platform/time/DateTime.h"
#include "tests/library/FixedNow.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace kippet;
using kippet::verificationtest::at;
using kippet::verificationtest::kNow;

namespace {


// Starts with a space because it is joined directly to the period of the sentence before it. The
// next constant does the same.
const QString kClosing =
    " This does not verify individual code readiness, prior redemption, or customer eligibility. Each customer can "
    "redeem only one code per Apple offer; a new batch does not reset that limit. Mark handed-out codes used in "
    "Kippet.";
const QString kNewlyCreated =
    " Newly created codes can take up to an hour to become redeemable, even when Apple reports the batch active.";

// endsIn counts forward from now, and a negative value lies in the past. checkedAgo counts
// backward, so -300 with 600 means that the window ended 5 minutes ago and the check was made 10
// minutes ago, before that end. Left out, a time stays unset, which is not the same as zero.
WharfenAppleBatchVerification batch(const QString &status, std::optional<qint64> endsIn = {},
                                    std::optional<qint64> checkedAgo = {})
{
    WharfenAppleBatchVerification b;
    b.scope = "batchMetadata";
    b.status = status;
    b.batchId = "6712345678";
    if (endsIn)
        b.activationEndsAt = at(*endsIn);
    if (checkedAgo)
        b.checkedAt = at(-*checkedAgo);
    return b;
}

// unverifiedCodes matters even when the batches look complete: above zero it makes a countdown
// speak of "some codes".
WharfenAppleOfferVerification offer(const QString &status, QList<WharfenAppleBatchVerification> batches,
                                    qint64 unverifiedCodes = 0)
{
    WharfenAppleOfferVerification o;
    o.scope = "batchMetadata";
    o.status = status;
    o.batches = std::move(batches);
    o.unverifiedCodes = unverifiedCodes;
    return o;
}

} // namespace

// Lets these types travel through the columns of the test tables. The macro has to stand at global
// scope and before the first use of the type in a column.
Q_DECLARE_METATYPE(WharfenAppleOfferVerification)
Q_DECLARE_METATYPE(WharfenActivationTiming)

class TestVerificationPresentation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Has to run before any time is converted, since the zone may be read once and kept. In
    // another zone the check time expected as 9:05 below would be shifted.
    void initTestCase()
    {
        // Dates in the texts follow the current locale and the system time zone.
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    void batchMetadataTexts()
    {
        const auto active = AppleVerificationPresentation::batchMetadata("active", std::nullopt);
        QCOMPARE(active.title, "Apple batch active");
        QCOMPARE(active.symbol, "info.circle");
        // The title is repeated in lower case inside the sentence, which is why "apple" has a
        // small letter here.
        QCOMPARE(active.detail, "Apple batch metadata: apple batch active." + kNewlyCreated + kClosing);
        // A status alone says nothing about timing, so no window is given.
        QVERIFY(!active.activationWindow);

        // Only active and activating carry the newly-created sentence.
        const auto inactive = AppleVerificationPresentation::batchMetadata("inactive", std::nullopt);
        QCOMPARE(inactive.symbol, "xmark.circle");
        QCOMPARE(inactive.detail, "Apple batch metadata: apple inactive." + kClosing);

        // A readable check time sits between the status sentence and the rest.
        const auto checked = AppleVerificationPresentation::batchMetadata("recheck", QString("2025-03-01T09:05:00.5Z"));
        QCOMPARE(checked.title, "Check Apple again");
        // The date and the time are checked separately because the characters between and after
        // them depend on the locale data.
        QVERIFY2(checked.detail.startsWith("Apple batch metadata: check apple again. Last checked Mar 1, 2025"),
                 qPrintable(checked.detail));
        QVERIFY2(checked.detail.contains("9:05"), qPrintable(checked.detail));
        QVERIFY(checked.detail.endsWith("." + kClosing));
        // A date without a time of day is not a readable check time, so the "Last checked"
        // sentence is left out altogether.
        const auto unreadable = AppleVerificationPresentation::batchMetadata("expired", QString("2025-03-01"));
        QCOMPARE(unreadable.symbol, "clock.badge.exclamationmark");
        QCOMPARE(unreadable.detail, "Apple batch metadata: expired." + kClosing);

        // Statuses are exact texts.
        QCOMPARE(AppleVerificationPresentation::batchMetadata("Active", std::nullopt),
                 AppleVerificationPresentation::notVerified());
        QCOMPARE(AppleVerificationPresentation::notVerified().symbol, "questionmark.circle");
    }

    void activationCountdown_data()
    {
        QTest::addColumn<WharfenActivationTiming>("timing");
        QTest::addColumn<QString>("title");
        // Zero can stand for "no window" because no row has a window that starts exactly now.
        QTest::addColumn<qint64>("windowStart"); // seconds from now; 0: no window

        // Without a generation time the window is taken as the hour before the end: 1800 - 3600 =
        // -1800 seconds.
        QTest::newRow("30 minutes left, window of one hour")
            << WharfenActivationTiming{std::nullopt, at(1800), std::nullopt, std::nullopt}
            << QString("Activating \u00B7 ~30 min left") << qint64(-1800);
        // A known generation time becomes the start of the window, which is then 1200 + 1800 =
        // 3000 seconds long. The minutes left depend on the end alone and stay at 30.
        QTest::newRow("generated 50 minutes before the end")
            << WharfenActivationTiming{at(-1200), at(1800), QString("wharfenGeneration"), true}
            << QString("Activating \u00B7 ~30 min left") << qint64(-1200);
        // A start after the end would give a negative window, so the one-hour rule applies again.
        QTest::newRow("generatedAt after the end is ignored")
            << WharfenActivationTiming{at(2000), at(1800), std::nullopt, std::nullopt}
            << QString("Activating \u00B7 ~30 min left") << qint64(-1800);
        // The title rounds up but the window keeps its seconds and starts 3570 seconds before now.
        QTest::newRow("30 seconds round up to a minute")
            << WharfenActivationTiming{std::nullopt, at(30), std::nullopt, std::nullopt}
            << QString("Activating \u00B7 ~1 min left") << qint64(30 - 3600);
        // An end 70 minutes away lies beyond the 65 minutes for which a countdown is given, so the
        // title admits doubt instead of showing a number.
        QTest::newRow("70 minutes ahead: time uncertain")
            << WharfenActivationTiming{std::nullopt, at(4200), std::nullopt, std::nullopt}
            << QString("Activation time uncertain") << qint64(0);
        // At the exact end the wait counts as over; there is no "0 min left".
        QTest::newRow("end now: window elapsed")
            << WharfenActivationTiming{std::nullopt, at(0), std::nullopt, std::nullopt}
            << QString("Activation window elapsed") << qint64(0);
        // An end that cannot be read leaves nothing to count towards, so the result is the general
        // fallback and not "uncertain".
        QTest::newRow("end without zone: not verified")
            << WharfenActivationTiming{std::nullopt, QString("2025-06-01T12:30:00"), std::nullopt, std::nullopt}
            << QString("Not verified") << qint64(0);
    }

    void activationCountdown()
    {
        QFETCH(WharfenActivationTiming, timing);
        QFETCH(QString, title);
        QFETCH(qint64, windowStart);
        const auto p = AppleVerificationPresentation::activationStatus(timing, kNow);
        QCOMPARE(p.title, title);
        QVERIFY(!p.partialActivation);
        // The symbol and the sentences checked below belong to a running countdown, so rows
        // without a window stop here.
        if (windowStart == 0) {
            QVERIFY(!p.activationWindow);
            return;
        }
        QVERIFY(p.activationWindow);
        QCOMPARE(p.activationWindow->start, kNow.addSecs(windowStart));
        // Both values can be dereferenced here: rows with a window have an end that can be parsed.
        QCOMPARE(p.activationWindow->end, *datetime::parseInternetDateTime(*timing.activationEndsAt));
        QCOMPARE(p.symbol, "clock");
        QVERIFY(p.detail.startsWith("Apple can take up to an hour to make newly generated codes redeemable. "
                                    "Estimated window ends "));
        // An unset timingSource compares unequal to the text, so those rows expect the wording
        // about the recorded creation time.
        QVERIFY(p.detail.contains(timing.timingSource == u"wharfenGeneration"
                                      ? ". Based on when Wharfen generated this batch. This countdown"
                                      : ". Based on the recorded batch creation time. This countdown"));
    }

    void batchBadge_data()
    {
        QTest::addColumn<WharfenAppleBatchVerification>("b");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");

        QTest::newRow("activating, 20 minutes left")
            << batch("activating", 1200) << QString("Activating \u00B7 ~20 min left") << QString("clock");
        // Apple was asked after the end and still said "activating". The window is over all the
        // same, so the badge suggests another check.
        QTest::newRow("activating, window ended 5 minutes ago, checked after")
            << batch("activating", -300, 60) << QString("Activation window elapsed")
            << QString("arrow.clockwise.circle");
        // "Active" was reported 10 minutes ago, but the window ended 5 minutes ago. An answer from
        // before the end is not taken as proof.
        QTest::newRow("active, window ended, checked before the end")
            << batch("active", -300, 600) << QString("Activation window elapsed") << QString("arrow.clockwise.circle");
        // A batch that was never checked is treated like one checked too early.
        QTest::newRow("active, window ended, never checked")
            << batch("active", -300) << QString("Activation window elapsed") << QString("arrow.clockwise.circle");
        // The check 60 seconds ago falls after the end 300 seconds ago, so Apple's answer now
        // stands.
        QTest::newRow("active, checked after the end")
            << batch("active", -300, 60) << QString("Apple batch active") << QString("info.circle");
        auto pastExpiry = batch("active");
        // One second past the expiry is enough to overrule the status Apple reported.
        pastExpiry.expiresAt = at(-1);
        QTest::newRow("past expiresAt though Apple says active")
            << pastExpiry << QString("Expired") << QString("clock.badge.exclamationmark");
        auto expiredCounting = batch("activating", 1200);
        // Expiry is tested ahead of the countdown, and an expiry equal to now already counts, so
        // the 20 minutes left do not show.
        expiredCounting.expiresAt = at(0);
        QTest::newRow("expired batch shows no countdown")
            << expiredCounting << QString("Expired") << QString("clock.badge.exclamationmark");
        // The end time has no effect on an inactive batch; a countdown would promise codes that
        // Apple has turned off.
        QTest::newRow("inactive with a running window")
            << batch("inactive", 1200) << QString("Apple inactive") << QString("xmark.circle");
        auto verified = batch("activating", 1200);
        verified.individualRedemptionVerified = true;
        QTest::newRow("individually verified") << verified << QString("Not verified") << QString("questionmark.circle");
        auto badId = batch("active");
        // Neither a row of digits nor a UUID, so the record is not accepted and its "active"
        // status is not shown.
        badId.batchId = "batch-1";
        QTest::newRow("invalid batch id") << badId << QString("Not verified") << QString("questionmark.circle");
        QTest::newRow("unknown status") << batch("pending") << QString("Not verified")
                                        << QString("questionmark.circle");
    }

    void batchBadge()
    {
        QFETCH(WharfenAppleBatchVerification, b);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        const auto p = AppleVerificationPresentation::batchStatus(b, kNow);
        QCOMPARE(p.title, title);
        QCOMPARE(p.symbol, symbol);
    }

    void elapsedWaitSentence()
    {
        // Once the window is over and a later check confirms it, the title is the plain status,
        // but the detail still opens with the note about the wait.
        const auto p = AppleVerificationPresentation::batchStatus(batch("active", -300, 60), kNow);
        QVERIFY(p.detail.startsWith("The estimated activation wait has elapsed. Apple batch metadata: apple batch "
                                    "active. Last checked "));
        // Without an end time there was no known wait, so the opening note is left out.
        const auto plain = AppleVerificationPresentation::batchStatus(batch("active", std::nullopt, 60), kNow);
        QVERIFY(plain.detail.startsWith("Apple batch metadata: "));
    }

    void offerBadge_data()
    {
        QTest::addColumn<WharfenAppleOfferVerification>("o");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("partial");

        // One batch is confirmed and the other is still waiting, so the countdown applies to part
        // of the codes and the title says so.
        QTest::newRow("one of two batches activating")
            << offer("partial", {batch("active", -3600, 60), batch("activating", 1200)})
            << QString("Some codes activating \u00B7 ~20 min left") << true;
        QTest::newRow("only batch activating") << offer("active", {batch("activating", 1200)})
                                               << QString("Activating \u00B7 ~20 min left") << false;
        // The one batch is activating, but four codes belong to no confirmed batch, so the
        // countdown cannot speak for the whole offer.
        QTest::newRow("only batch activating, unverified codes")
            << offer("active", {batch("activating", 1200)}, 4) << QString("Some codes activating \u00B7 ~20 min left")
            << true;
        // The ends are 10 and 40 minutes away. The later one is shown, because before that some
        // codes may still not work.
        QTest::newRow("two activating: the latest end")
            << offer("active", {batch("activating", 600), batch("activating", 2400)})
            << QString("Activating \u00B7 ~40 min left") << false;
        // The flag marks a partial countdown, not a partial status, so it stays false when no
        // batch is activating.
        QTest::newRow("partial without activation") << offer("partial", {batch("active")}, 3)
                                                    << QString("Partially verified") << false;
        // The offer's own "unverified" is not lifted by an active batch.
        QTest::newRow("unverified") << offer("unverified", {batch("active")}) << QString("Not verified") << false;
        QTest::newRow("inactive offer ignores its batches")
            << offer("inactive", {batch("activating", 1200)}) << QString("Apple inactive") << false;
        // When the batches all come to the same result, that result is shown for the offer.
        QTest::newRow("all batches agree") << offer("active", {batch("active"), batch("active")})
                                           << QString("Apple batch active") << false;
        auto expired = batch("active");
        // One batch is active and one has expired, so there is no common result and the offer's
        // own "recheck" decides.
        expired.expiresAt = at(-60);
        QTest::newRow("batches disagree: the offer's own status")
            << offer("recheck", {batch("active"), expired}) << QString("Check Apple again") << false;
        // With no batches to compare, the offer's status is used directly.
        QTest::newRow("no batches") << offer("active", {}) << QString("Apple batch active") << false;
        auto otherScope = offer("active", {batch("active")});
        otherScope.scope = "offerMetadata";
        QTest::newRow("other scope") << otherScope << QString("Not verified") << false;
    }

    void offerBadge()
    {
        QFETCH(WharfenAppleOfferVerification, o);
        QFETCH(QString, title);
        QFETCH(bool, partial);
        const auto p = AppleVerificationPresentation::offerStatus(o, kNow);
        QCOMPARE(p.title, title);
        QCOMPARE(p.partialActivation, partial);
        // Comparing the two booleans checks both directions: the opening sentence must be there
        // for a partial countdown and must be absent otherwise.
        QCOMPARE(p.detail.startsWith("Some codes in this offer are still within the estimated activation window; "
                                     "other batches may have different or unknown status. Apple can take"),
                 partial);
    }

    void partialDetail()
    {
        const auto p = AppleVerificationPresentation::offerStatus(offer("partial", {batch("active")}, 3), kNow);
        QCOMPARE(p.symbol, "circle.lefthalf.filled");
        // The number comes from unverifiedCodes, 3 here, and not from the number of batches, which
        // is 1.
        QCOMPARE(p.detail, "This offer contains batches with different or unconfirmed Apple statuses. 3 codes have no "
                           "confirmed batch metadata. Check again for the latest status. Individual code redemption "
                           "is not verified.");
    }
};

// Symbols are compared by name and no picture is drawn, so the tests run without a GUI
// application.
QTEST_GUILESS_MAIN(TestVerificationPresentation)
#include "tst_verificationpresentation.moc"

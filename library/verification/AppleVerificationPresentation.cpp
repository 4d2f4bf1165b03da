/*
 * Turns recorded Apple status of batches and offers into a title, a symbol and an explanation for
 * the user. offerStatus chooses a batch or an offer-wide text; batchStatus handles one batch and
 * passes on to activationStatus while the activation window is open, or to batchMetadata for the
 * recorded status. The current time comes in as a parameter and is handed down, so one call judges
 * all its batches at the same instant. Times are stored as text, and one that does not parse is
 * treated like a missing one. Records that fail the scope checks end at notVerified.
 */
#include "library/verification/AppleVerificationPresentation.h"

#include "library/import/PromoCSVParser.h"
#include "platform/locale/LocaleFormat.h"
#include "platform/time/DateTime.h"

#include <QTimeZone>

namespace kippet {

namespace {

QString dateTimeText(const QDateTime &instant)
{
    return locale::formatDateTime(instant, QTimeZone::systemTimeZone(), locale::DateStyle::abbreviated,
                                  locale::TimeStyle::shortened);
}

// For texts without a countdown: no activation window, and not marked as partial.
AppleVerificationPresentation fixed(const QString &title, const QString &symbol, const QString &detail)
{
    return AppleVerificationPresentation{title, symbol, detail, std::nullopt, false};
}

// Built on first use and returned by reference; callers that return by value hand out a copy.
const AppleVerificationPresentation &windowElapsed()
{
    static const AppleVerificationPresentation value = fixed(
        QStringLiteral("Activation window elapsed"), QStringLiteral("arrow.clockwise.circle"),
        QStringLiteral("The estimated one-hour wait has elapsed. Imported batch status is rechecked automatically "
                       "while Kippet is open. Only the App Store redemption flow can confirm that this code works "
                       "for this customer. This does not verify individual code readiness, prior redemption, "
                       "territory, or eligibility. Each customer can redeem only one code per Apple offer."));
    return value;
}

const AppleVerificationPresentation &timeUncertain()
{
    static const AppleVerificationPresentation value = fixed(
        QStringLiteral("Activation time uncertain"), QStringLiteral("clock"),
        QStringLiteral("The recorded activation time cannot be compared reliably with this device\u2019s clock. "
                       "Check the device date and time, or refresh Apple\u2019s batch status. This does not verify "
                       "individual code readiness."));
    return value;
}

} // namespace

const AppleVerificationPresentation &AppleVerificationPresentation::notVerified()
{
    static const AppleVerificationPresentation value =
        fixed(QStringLiteral("Not verified"), QStringLiteral("questionmark.circle"),
              QStringLiteral("Apple has not confirmed this batch. This does not mean the codes are inactive. You can "
                             "enter the offer details and check again later."));
    return value;
}

AppleVerificationPresentation AppleVerificationPresentation::batchMetadata(const QString &status,
                                                                           const std::optional<QString> &checkedAt)
{
    QString title;
    QString symbol;
    if (status == u"active") {
        title = QStringLiteral("Apple batch active");
        symbol = QStringLiteral("info.circle");
    } else if (status == u"activating") {
        title = QStringLiteral("Activation pending");
        symbol = QStringLiteral("clock");
    } else if (status == u"inactive") {
        title = QStringLiteral("Apple inactive");
        symbol = QStringLiteral("xmark.circle");
    } else if (status == u"expired") {
        title = QStringLiteral("Expired");
        symbol = QStringLiteral("clock.badge.exclamationmark");
    } else if (status == u"recheck") {
        title = QStringLiteral("Check Apple again");
        symbol = QStringLiteral("arrow.clockwise.circle");
    } else {
        // Any other status, including an empty one, is treated as not verified, so a new status
        // needs its own branch above.
        return notVerified();
    }

    // The title is reused in lower case: "Activation pending" gives "Apple batch metadata:
    // activation pending."
    QString detail = QStringLiteral("Apple batch metadata: ") + title.toLower() + u'.';
    // Without a readable check time the sentence is left out and the rest of the text still holds.
    if (const auto checked = datetime::parseOptionalInternetDateTime(checkedAt))
        detail += QStringLiteral(" Last checked ") + dateTimeText(*checked) + u'.';
    if (status == u"active" || status == u"activating")
        detail += QStringLiteral(" Newly created codes can take up to an hour to become redeemable, even when Apple "
                                 "reports the batch active.");
    detail += QStringLiteral(" This does not verify individual code readiness, prior redemption, or customer "
                             "eligibility. Each customer can redeem only one code per Apple offer; a new batch does "
                             "not reset that limit. Mark handed-out codes used in Kippet.");
    return AppleVerificationPresentation{title, symbol, detail, std::nullopt, false};
}

AppleVerificationPresentation AppleVerificationPresentation::activationStatus(const WharfenActivationTiming &timing,
                                                                              const QDateTime &now)
{
    // The end of the window is the one time this needs; without it there is no countdown to show.
    const auto end = datetime::parseOptionalInternetDateTime(timing.activationEndsAt);
    if (!end)
        return notVerified();
    // An end equal to now already counts as elapsed. Testing this first means that only a future
    // end reaches the minute calculation.
    if (*end <= now)
        return windowElapsed();
    const auto minutes = activationMinutesLeft(*end, now);
    if (!minutes)
        return timeUncertain(); // more than 65 minutes ahead: the clocks disagree

    // Any source other than "wharfenGeneration" gets the batch creation wording, an empty one
    // included.
    const QString note = timing.timingSource == u"wharfenGeneration"
        ? QStringLiteral(" Based on when Wharfen generated this batch.")
        : QStringLiteral(" Based on the recorded batch creation time.");
    const auto generated = datetime::parseOptionalInternetDateTime(timing.generatedAt);
    // Keeps the start before the end. With an end of 15:00, a generation time of 14:05 is used as
    // it is; one of 15:10, or none, gives 14:00, an hour before the end.
    const QDateTime start = generated && *generated < *end ? *generated : end->addSecs(-3600);

    AppleVerificationPresentation out;
    out.title = QStringLiteral("Activating \u00B7 ~") + QString::number(*minutes) + QStringLiteral(" min left");
    out.symbol = QStringLiteral("clock");
    out.detail = QStringLiteral("Apple can take up to an hour to make newly generated codes redeemable. Estimated "
                                "window ends ")
        + dateTimeText(*end) + u'.' + note
        + QStringLiteral(" This countdown is an estimate, not a live redemption test. It does not verify individual "
                         "code readiness, prior redemption, territory, or customer eligibility. Each customer can "
                         "redeem only one code per Apple offer.");
    out.activationWindow = ActivationWindow{start, *end};
    return out;
}

AppleVerificationPresentation AppleVerificationPresentation::batchStatus(const WharfenAppleBatchVerification &batch,
                                                                         const QDateTime &now)
{
    // The texts speak only about batch metadata, so a record with another scope, a claim of
    // individual redemption or a malformed batch id is not interpreted.
    if (batch.scope != u"batchMetadata" || batch.individualRedemptionVerified || !isValidOfferIdentifier(batch.batchId))
        return notVerified();

    // A working copy, because a passed expiry overrides the recorded status. It also skips the
    // activation block below, so an expired batch shows no countdown.
    QString status = batch.status;
    if (const auto expires = datetime::parseOptionalInternetDateTime(batch.expiresAt); expires && *expires <= now)
        status = QStringLiteral("expired");

    const auto end = datetime::parseOptionalInternetDateTime(batch.activationEndsAt);
    if (status != u"expired" && status != u"inactive" && end) {
        // An open window takes precedence over the recorded status: even an "active" batch shows
        // the countdown until its end.
        if (*end > now)
            return activationStatus(
                WharfenActivationTiming{batch.generatedAt, batch.activationEndsAt, batch.timingSource,
                                        batch.activationIsEstimate},
                now);
        // The window has passed but the record still says "activating", so the record is out of
        // date.
        if (status == u"activating")
            return windowElapsed();
        const auto checked = datetime::parseOptionalInternetDateTime(batch.checkedAt);
        // A status checked before the window ended says nothing about the time after it. With an
        // end of 15:00, a check at 14:50 gives the elapsed text, while one at 15:05 lets the
        // recorded status through.
        if (!checked || *checked < *end)
            return windowElapsed();
    }

    AppleVerificationPresentation out = batchMetadata(status, batch.checkedAt);
    // A batch gets here with a past end only if it was checked at or after that end, so the added
    // sentence agrees with the check time shown.
    if (status == u"active" && end && *end <= now)
        out.detail.prepend(QStringLiteral("The estimated activation wait has elapsed. "));
    return out;
}

AppleVerificationPresentation AppleVerificationPresentation::offerStatus(const WharfenAppleOfferVerification &offer,
                                                                         const QDateTime &now)
{
    if (offer.scope != u"batchMetadata" || offer.individualRedemptionVerified)
        return notVerified();
    // An ended offer is settled before its batches are looked at, so an open batch window cannot
    // bring back a countdown.
    if (offer.status == u"inactive" || offer.status == u"expired")
        return batchMetadata(offer.status, offer.checkedAt);

    const auto activating = offer.activatingBatches(now);
    if (!activating.isEmpty()) {
        // Picks the batch with the greatest time, so the countdown covers the longest wait. On a
        // tie the earlier entry in the list stays.
        qsizetype latest = 0;
        for (qsizetype i = 1; i < activating.size(); ++i)
            if (activating[i].second > activating[latest].second)
                latest = i;
        AppleVerificationPresentation out = batchStatus(activating[latest].first, now);
        // The countdown speaks for the whole offer only if every batch is activating and no code
        // is unverified.
        if (activating.size() != offer.batches.size() || offer.unverifiedCodes >= 1) {
            // Relies on the title text from activationStatus: "Activating · ~12 min left" becomes
            // "Some codes activating · ~12 min left". A title without that word stays as it is.
            out.title.replace(QStringLiteral("Activating"), QStringLiteral("Some codes activating"));
            out.partialActivation = true;
            out.detail.prepend(QStringLiteral("Some codes in this offer are still within the estimated activation "
                                              "window; other batches may have different or unknown status. "));
        }
        return out;
    }

    // Comes after the countdown, so an unverified offer with a batch still activating shows the
    // remaining time instead.
    if (offer.status == u"unverified")
        return notVerified();
    if (offer.status == u"partial")
        return AppleVerificationPresentation{
            QStringLiteral("Partially verified"), QStringLiteral("circle.lefthalf.filled"),
            QStringLiteral("This offer contains batches with different or unconfirmed Apple statuses. ")
                + QString::number(offer.unverifiedCodes)
                + QStringLiteral(" codes have no confirmed batch metadata. Check again for the latest status. "
                                 "Individual code redemption is not verified."),
            std::nullopt, false};

    if (!offer.batches.isEmpty()) {
        // When all batches lead to the same title, the first one's presentation stands for the
        // offer, with its own check time in the detail. Only titles are compared, and the loop
        // stops at the first difference.
        const AppleVerificationPresentation first = batchStatus(offer.batches.first(), now);
        bool allSame = true;
        for (qsizetype i = 1; i < offer.batches.size() && allSame; ++i)
            allSame = batchStatus(offer.batches[i], now).title == first.title;
        if (allSame)
            return first;
    }
    // Reached when the batches disagree or there are none; the offer's own status then decides.
    return batchMetadata(offer.status, offer.checkedAt);
}

} // namespace kippet

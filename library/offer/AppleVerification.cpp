/*
 * Decides from received batch records whether a code batch is still activating and whether to ask
 * about it again. The batch rules first drop batches that are not trusted or have expired, then
 * read the activation end and compare it with the caller's now, so no clock is read here.
 */
#include "library/offer/AppleVerification.h"

#include "library/import/PromoCSVParser.h"
#include "platform/time/DateTime.h"

#include <cmath>

namespace kippet {

namespace {
constexpr qint64 kTrustedActivationAheadMs = 3900 * 1000; // 65 minutes
constexpr qint64 kOverdueAfterMs = 7200 * 1000;           // two hours

bool isTrustedBatch(const WharfenAppleBatchVerification &b)
{
    return b.scope == u"batchMetadata" && !b.individualRedemptionVerified && isValidOfferIdentifier(b.batchId)
        && b.status != u"inactive" && b.status != u"expired";
}

// A missing or unreadable expiry counts as not expired, and an expiry equal to now counts as
// expired.
bool hasExpired(const WharfenAppleBatchVerification &b, const QDateTime &now)
{
    const auto expires = datetime::parseOptionalInternetDateTime(b.expiresAt);
    return expires && *expires <= now;
}
} // namespace

std::optional<QDateTime> WharfenAppleBatchVerification::pendingActivationEnd(const QDateTime &now) const
{
    if (!isTrustedBatch(*this) || hasExpired(*this, now))
        return std::nullopt;
    const auto end = datetime::parseOptionalInternetDateTime(activationEndsAt);
    if (!end || *end <= now)
        return std::nullopt;
    return end;
}

bool WharfenAppleBatchVerification::needsActivationRecheck(const QDateTime &now, bool includeOverdue) const
{
    if (!isTrustedBatch(*this) || hasExpired(*this, now))
        return false;
    const auto end = datetime::parseOptionalInternetDateTime(activationEndsAt);
    if (!end)
        return false;
    // Negative once the end has passed: an end three hours ago gives -10,800,000, which is more
    // than two hours overdue and stops the recheck unless includeOverdue is set.
    const qint64 aheadMs = now.msecsTo(*end);
    if (aheadMs > kTrustedActivationAheadMs)
        return false; // an end that far ahead is not trusted
    if (!includeOverdue && -aheadMs > kOverdueAfterMs)
        return false;
    if (*end > now)
        return true; // still activating
    if (status != u"active")
        return true;
    // An active status settles the matter only if it was checked at or after the end.
    const auto checked = datetime::parseOptionalInternetDateTime(checkedAt);
    return !checked || *checked < *end;
}

QList<std::pair<WharfenAppleBatchVerification, QDateTime>>
WharfenAppleOfferVerification::activatingBatches(const QDateTime &now) const
{
    QList<std::pair<WharfenAppleBatchVerification, QDateTime>> out;
    if (scope != u"batchMetadata" || individualRedemptionVerified || status == u"inactive" || status == u"expired")
        return out;
    for (const WharfenAppleBatchVerification &batch : batches)
        if (const auto end = batch.pendingActivationEnd(now))
            out.append({batch, *end});
    return out;
}

std::optional<int> activationMinutesLeft(const QDateTime &end, const QDateTime &now)
{
    if (!end.isValid() || !now.isValid())
        return std::nullopt;
    const qint64 ms = now.msecsTo(end);
    // pendingActivationEnd has no upper limit, so a batch can be listed as activating and still
    // get no minute count.
    if (ms <= 0 || ms > kTrustedActivationAheadMs)
        return std::nullopt;
    // 61,000 ms is just over one minute and gives 2, and the limit of 3,900,000 gives 65.
    return int(std::ceil(double(ms) / 60000.0));
}

} // namespace kippet

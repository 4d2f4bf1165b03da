/*
 * Judges whether a check of an App Store app is recent enough to rely on, and which of two checks
 * to keep. Both merges let the app id decide first, then the parsed check times, and turn to the
 * status when the times are equal. The purchase merge runs the pricing merge inside it and puts
 * that result into the record it keeps, so status and pricing may come from different answers.
 */
#include "api/records/PurchaseAvailability.h"

#include "platform/time/DateTime.h"

namespace kippet {

namespace {
constexpr qint64 freshAheadSeconds = 300;
constexpr qint64 freshAgeSeconds = 86400;

bool belongsTo(const std::optional<QString> &appleAppId, const QString &appStoreId)
{
    return appleAppId.has_value() && *appleAppId == appStoreId;
}
} // namespace

std::optional<QDateTime> purchaseCheckTime(const std::optional<QString> &checkedAt)
{
    if (!checkedAt)
        return std::nullopt;
    return datetime::parseInternetDateTime(*checkedAt);
}

bool WharfenDownloadPricing::isFresh(const QString &expectedStatus, const QString &expectedAppleAppId,
                                     const QDateTime &now) const
{
    const std::optional<QDateTime> checked = purchaseCheckTime(checkedAt);
    if (!checked)
        return false;
    // Millisecond precision: the service writes fractional seconds.
    const qint64 aheadMs = checked->toMSecsSinceEpoch() - now.toMSecsSinceEpoch();
    // A check 200 seconds ahead gives 200000 and passes; one 400 seconds ahead gives 400000, above
    // the limit of 300000, and is refused.
    if (aheadMs > freshAheadSeconds * 1000)
        return false;
    // Exactly one day old still passes, since 86400000 is not greater than the limit; one
    // millisecond more fails.
    if (-aheadMs > freshAgeSeconds * 1000)
        return false;
    return status == expectedStatus && belongsTo(appleAppId, expectedAppleAppId) && !stale && !error.has_value();
}

std::optional<WharfenDownloadPricing> mergedDownloadPricing(const std::optional<WharfenDownloadPricing> &incoming,
                                                            const std::optional<WharfenDownloadPricing> &current,
                                                            const QString &appStoreId)
{
    // A current record without an app id counts as foreign too. The incoming one is returned
    // unexamined here, so the result can be none.
    if (!current || !belongsTo(current->appleAppId, appStoreId))
        return incoming;
    // From here on the current record is known to belong to the app, so an absent or foreign
    // incoming one cannot displace it.
    if (!incoming || !belongsTo(incoming->appleAppId, appStoreId))
        return current;
    const std::optional<QDateTime> currentTime = purchaseCheckTime(current->checkedAt);
    if (!currentTime)
        return incoming;
    const std::optional<QDateTime> incomingTime = purchaseCheckTime(incoming->checkedAt);
    if (!incomingTime)
        return incoming;
    if (*incomingTime < *currentTime)
        return current;
    if (*incomingTime == *currentTime) {
        // A paid answer is not overturned by a free one of the same moment
        // unless the free one is clean.
        const bool keepCurrent = current->status == QLatin1String("paid") && incoming->status == QLatin1String("free")
                                 && !current->stale && !incoming->stale && !incoming->error.has_value();
        return keepCurrent ? current : incoming;
    }
    return incoming;
}

std::optional<WharfenPurchaseAvailability>
mergedPurchaseAvailability(const std::optional<WharfenPurchaseAvailability> &incoming,
                           const std::optional<WharfenPurchaseAvailability> &current,
                           const std::optional<QString> &appStoreId)
{
    // Without an app id there is nothing to match against, so the incoming answer passes through
    // whole, its pricing unmerged.
    if (!appStoreId || appStoreId->isEmpty())
        return incoming;
    if (!current || !belongsTo(current->appleAppId, *appStoreId))
        return incoming;
    if (!incoming || !belongsTo(incoming->appleAppId, *appStoreId))
        return current;

    // Merged before either record is chosen, because each return below needs it: an older
    // availability can still carry the newer pricing.
    const std::optional<WharfenDownloadPricing> pricing =
        mergedDownloadPricing(incoming->downloadPricing, current->downloadPricing, *appStoreId);
    auto withPricing = [&pricing](WharfenPurchaseAvailability record) {
        record.downloadPricing = pricing;
        return record;
    };

    const QString &incomingStatus = incoming->status;
    const QString &currentStatus = current->status;
    // Tested before the times, so even a later "unknown" loses. With "none" from 10:00 and
    // "unknown" from 11:00, the result is "none", still dated 10:00 and marked stale.
    if (incomingStatus == QLatin1String("unknown")
        && (currentStatus == QLatin1String("hasPurchases") || currentStatus == QLatin1String("none"))) {
        // A check that gave no answer does not wipe a known one; it only
        // marks it stale and carries its error.
        WharfenPurchaseAvailability kept = withPricing(*current);
        kept.stale = true;
        kept.error = incoming->error;
        return kept;
    }

    const std::optional<QDateTime> currentTime = purchaseCheckTime(current->checkedAt);
    if (!currentTime)
        return withPricing(*incoming);
    const std::optional<QDateTime> incomingTime = purchaseCheckTime(incoming->checkedAt);
    if (!incomingTime)
        return withPricing(*current);
    if (*incomingTime < *currentTime)
        return withPricing(*current);
    if (*incomingTime > *currentTime)
        return withPricing(*incoming);
    // Equal times: a current "hasPurchases" withstands an incoming "none", while in the reverse
    // case, or with equal statuses, the incoming record is taken.
    const bool keepCurrent =
        currentStatus == QLatin1String("hasPurchases") && incomingStatus != QLatin1String("hasPurchases");
    return withPricing(keepCurrent ? *current : *incoming);
}

} // namespace kippet

/*
 * Answers from the app's saved download pricing while that is fresh, and otherwise awaits the App
 * Store lookup.
 */
#include "generation/PaidDownloadCheck.h"

#include "platform/Clock.h"

namespace kippet {

QCoro::Task<bool> productHasPaidDownload(WharfenPromoProduct product, QDateTime now,
                                         AppStoreLookupConnection connection, CancellationToken token)
{
    const QString appStoreId = product.appStoreId.value_or(QString());
    if (appStoreId.isEmpty())
        co_return false;
    if (product.purchaseAvailability && product.purchaseAvailability->downloadPricing) {
        const WharfenDownloadPricing &pricing = *product.purchaseAvailability->downloadPricing;
        // Paid and free are asked separately, because a failed test for one does not prove the
        // other; when both fail, the lookup decides.
        if (pricing.isFresh(QStringLiteral("paid"), appStoreId, now))
            co_return true;
        if (pricing.isFresh(QStringLiteral("free"), appStoreId, now))
            co_return false;
    }
    co_return co_await isPaidOnAppStore(appStoreId, std::move(connection), std::move(token));
}

PaidDownloadCheck paidDownloadCheck(std::shared_ptr<const Clock> clock, AppStoreLookupConnection connection)
{
    if (!clock)
        clock = std::make_shared<SystemClock>();
    // This lambda is no coroutine: it passes the product on by value, so the task does not depend
    // on the caller's reference.
    return [clock, connection](const WharfenPromoProduct &product) {
        return productHasPaidDownload(product, clock->now(), connection);
    };
}

} // namespace kippet

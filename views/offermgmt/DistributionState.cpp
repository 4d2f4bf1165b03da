/*
 * Holds the edits to how many of an offer's codes go on the web page and whether the offer is
 * enabled there. load() fetches the saved distribution and copies its values into the editable
 * fields, the setters change those, and canSave() compares the two. save() sends the edits and
 * requests closing on success. Until a load has succeeded there is nothing to compare with, so
 * both canSave() and save() refuse.
 */
#include "views/offermgmt/DistributionState.h"

#include "views/offermgmt/OfferActionRouting.h"

namespace kippet::offermgmt {

DistributionState::DistributionState(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
                                     bool embedded, QObject *parent)
    : QObject(parent), m_sync(&sync), m_product(std::move(product)), m_pool(std::move(pool)), m_embedded(embedded)
{
    connect(&sync, &WharfenSyncController::productsChanged, this, &DistributionState::changed);
    connect(&sync, &WharfenSyncController::isWorkingChanged, this, &DistributionState::changed);
    connect(&m_error, &OperationError::changed, this, &DistributionState::changed);
}

// Falls back to the pool given at construction when the controller is gone or has no live one, so
// callers always get a pool.
WharfenPromoPool DistributionState::currentPool() const
{
    if (m_sync) {
        if (auto live = liveOfferActionPool(*m_sync, m_product.id, m_pool.id))
            return *live;
    }
    return m_pool;
}

bool DistributionState::canShowOnPage() const
{
    const WharfenPromoPool pool = currentPool();
    return !pool.details || !m_sync || pool.details->isRedeemableNow(m_sync->clock().now());
}

qint64 DistributionState::stepperMaximum() const
{
    // Never below 1, even with no codes available. A count of 1 chosen then is still refused by
    // canSave(), as 1 exceeds 0.
    return std::max<qint64>(1, m_distribution ? m_distribution->availableCount : 0);
}

bool DistributionState::canSave() const
{
    if (!m_distribution || !m_sync || m_sync->isWorking())
        return false;
    if (m_webCount < 0 || m_webCount > m_distribution->availableCount)
        return false;
    // Only the enabled state needs a redeemable offer, so one that has expired can still be
    // switched off and saved.
    if (m_enabled && !canShowOnPage())
        return false;
    // Saving needs a real change. With 10 available and 4 saved, 4 is refused unless the enabled
    // flag differs, 5 is accepted, and 11 was already rejected above.
    return m_webCount != m_distribution->webCodeCount || m_enabled != m_distribution->enabled;
}

void DistributionState::setWebCount(qint64 count)
{
    if (m_webCount == count)
        return;
    m_webCount = count;
    Q_EMIT changed();
}

void DistributionState::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT changed();
}

QCoro::Task<void> DistributionState::load()
{
    QPointer<DistributionState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    if (!sync)
        co_return;
    m_loading = true;
    Q_EMIT changed();
    auto running = m_error.run(
        [sync, productID = m_product.id, offerID = m_pool.id] { return sync->loadDistribution(productID, offerID); });
    const std::optional<WharfenPromoDistribution> loaded = co_await std::move(running);
    if (!self)
        co_return;
    // A failed load keeps the earlier distribution and the user's edits; a successful one
    // overwrites both.
    if (loaded) {
        m_distribution = loaded;
        m_webCount = loaded->webCodeCount;
        m_enabled = loaded->enabled;
    }
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<bool> DistributionState::save()
{
    if (!m_distribution || !m_sync)
        co_return false;
    QPointer<DistributionState> self(this);
    QPointer<WharfenSyncController> sync = m_sync;
    // The edits are captured by value along with the updatedAt of the distribution they were based
    // on.
    auto running = m_error.run([sync, productID = m_product.id, offerID = m_pool.id, webCount = m_webCount,
                                enabled = m_enabled, updatedAt = m_distribution->updatedAt] {
        return sync->saveDistribution(productID, offerID, webCount, enabled, updatedAt);
    });
    const bool saved = co_await std::move(running);
    if (!self)
        co_return saved;
    Q_EMIT changed();
    if (saved)
        Q_EMIT dismissRequested();
    co_return saved;
}

} // namespace kippet::offermgmt

#include "moc_DistributionState.cpp"

// App icons of the live app list: what the icon view shows, loading one
// icon when the saved copy is missing, stale or from another address, and
// the warm-up that loads every listed icon after a new live app list.
//
// Nothing here reports to the user: a failure leaves the previous icon (or
// the view's placeholder) in place, and the next load tries again.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"

#include <algorithm>
#include <vector>

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

const QString signedOutTaskPrefix = QStringLiteral("signed-out:");
const QString noCurrentURL = QStringLiteral("no-current-url");

QString absoluteText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

bool isFresh(const WharfenIconStore::Icon &icon, const QString &sourceText, const QDateTime &now)
{
    if (icon.sourceURL != sourceText || !icon.savedAt.isValid())
        return false;
    const qint64 ageMs = icon.savedAt.msecsTo(now);
    return ageMs >= 0 && ageMs < WharfenSyncController::iconFreshSeconds * 1000;
}

QCoro::Task<void> warmIcon(QPointer<WharfenSyncController> controller, QUuid generation, WharfenPromoProduct product,
                           CancellationToken token)
{
    if (token.isCancelled() || !controller || controller->generation() != generation)
        co_return;
    auto loading = controller->loadIcon(std::move(product), token);
    co_await std::move(loading);
}

} // namespace

std::optional<QByteArray> WharfenSyncController::iconData(const WharfenPromoProduct &product)
{
    if (!m_session)
        return std::nullopt;
    const QString key = WharfenIconStore::memoryKey(*m_session, product.id);
    const auto cached = m_iconCache.constFind(key);
    if (cached != m_iconCache.constEnd())
        return cached.value();
    const std::optional<WharfenIconStore::Icon> saved = m_iconStore.icon(product.id, *m_session);
    if (!saved)
        return std::nullopt;
    return saved->data;
}

QString WharfenSyncController::iconTaskID(const WharfenPromoProduct &product) const
{
    if (!m_session)
        return signedOutTaskPrefix + product.id;
    const std::optional<QUrl> url = product.iconURL(m_session->baseURL);
    return WharfenIconStore::memoryKey(*m_session, product.id) + QLatin1Char('|')
           + (url ? absoluteText(*url) : noCurrentURL);
}

QCoro::Task<void> WharfenSyncController::loadIcon(WharfenPromoProduct product, CancellationToken token)
{
    if (!m_session || !isSignedIn() || !m_hasLoadedCatalog || m_offlineStorageError)
        co_return;
    const WharfenMemberSession session = *m_session;
    // The live app decides which icon to load, not the copy passed in.
    const WharfenPromoProduct *live = findProduct(m_products, product.id);
    if (!live)
        co_return;
    const std::optional<QUrl> url = live->iconURL(session.baseURL);
    if (!url)
        co_return;
    const QString sourceText = absoluteText(*url);
    const QString key = WharfenIconStore::memoryKey(session, product.id);
    const std::optional<WharfenIconStore::Icon> saved = m_iconStore.icon(product.id, session);
    if (saved && isFresh(*saved, sourceText, m_clock->now()))
        co_return;

    const QString loadID = key + QLatin1Char('|') + sourceText;
    if (m_loadingIcons.contains(loadID))
        co_return; // another caller fetches the same icon
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    TextSet loading = m_loadingIcons;
    loading.insert(loadID);
    setLoadingIcons(loading);

    // A free slot among this generation's fetches.
    while (m_iconLoadsInFlight.value(generation, 0) >= iconFetchLimit) {
        if (m_generation != generation || token.isCancelled()) {
            finishIconLoad(generation, loadID);
            co_return;
        }
        try {
            auto waiting = cancellableSleep(iconSlotPoll, token);
            co_await std::move(waiting);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (token.isCancelled()) {
            finishIconLoad(generation, loadID);
            co_return;
        }
    }
    if (m_generation != generation || token.isCancelled()) {
        finishIconLoad(generation, loadID);
        co_return;
    }
    IconLoadCounts counts = m_iconLoadsInFlight;
    counts[generation] = counts.value(generation, 0) + 1;
    setIconLoadsInFlight(counts);

    std::optional<QByteArray> bytes;
    try {
        auto fetching = m_api->fetchIcon(*url, session, token);
        bytes = co_await std::move(fetching);
    } catch (...) {
    }
    if (!self)
        co_return;
    // Dropped after a failure, a sign-out, or when the app left the list or
    // its icon moved meanwhile.
    const WharfenPromoProduct *current = findProduct(m_products, product.id);
    const std::optional<QUrl> currentURL = current ? current->iconURL(session.baseURL) : std::nullopt;
    if (bytes && m_generation == generation && currentURL && absoluteText(*currentURL) == sourceText) {
        try {
            m_iconStore.save(*bytes, *url, product.id, session, m_clock->now());
        } catch (...) {
            // Still shown for the rest of the sign-in.
        }
        IconBytes cache = m_iconCache;
        cache.insert(key, *bytes);
        setIconCache(cache);
    }
    releaseIconLoadSlot(generation);
    finishIconLoad(generation, loadID);
}

void WharfenSyncController::finishIconLoad(const QUuid &generation, const QString &loadID)
{
    // After a sign-out the set was emptied already.
    if (m_generation != generation)
        return;
    TextSet loading = m_loadingIcons;
    loading.remove(loadID);
    setLoadingIcons(loading);
}

void WharfenSyncController::releaseIconLoadSlot(const QUuid &generation)
{
    // Runs whatever the current generation: an old generation's counts
    // drain away as its fetches end.
    IconLoadCounts counts = m_iconLoadsInFlight;
    const qint64 running = counts.value(generation, 1);
    if (running <= 1)
        counts.remove(generation);
    else
        counts[generation] = running - 1;
    setIconLoadsInFlight(counts);
}

void WharfenSyncController::startIconWarmup()
{
    const QUuid generation = m_generation;
    if (!isSignedIn() || !m_hasLoadedCatalog || m_offlineStorageError)
        return;
    if (m_iconWarmupTask && m_iconWarmupGeneration == generation) {
        // The running warm-up is followed by one over the then-current list.
        setIconWarmupRefreshPending(true);
        return;
    }
    if (m_iconWarmupTask)
        m_iconWarmupTask->cancel();
    setIconWarmupRefreshPending(false);
    setIconWarmupGeneration(generation);
    m_iconWarmupTask.emplace();
    // Runs on by itself; it holds the controller weakly.
    QCoro::Task<void> running = runIconWarmup(this, generation, m_products, m_iconWarmupTask->token());
    Q_UNUSED(running);
}

QCoro::Task<void> WharfenSyncController::runIconWarmup(QPointer<WharfenSyncController> controller, QUuid generation,
                                                       PromoProducts products, CancellationToken token)
{
    if (!controller)
        co_return;
    for (qsizetype start = 0; start < products.size(); start += iconFetchLimit) {
        if (token.isCancelled() || !controller || controller->generation() != generation)
            break;
        std::vector<QCoro::Task<void>> batch;
        const qsizetype end = std::min(products.size(), start + iconFetchLimit);
        for (qsizetype i = start; i < end; ++i)
            batch.push_back(warmIcon(controller, generation, products.at(i), token));
        for (QCoro::Task<void> &child : batch)
            co_await std::move(child);
    }
    if (controller)
        controller->finishIconWarmup(generation);
}

void WharfenSyncController::finishIconWarmup(const QUuid &generation)
{
    if (m_generation != generation || m_iconWarmupGeneration != generation)
        return;
    m_iconWarmupTask.reset();
    if (m_iconWarmupRefreshPending)
        startIconWarmup();
}

} // namespace kippet

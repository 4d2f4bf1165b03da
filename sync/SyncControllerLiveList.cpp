// The live app list: downloading it, folding it into the controller's state
// without losing local knowledge, and the questions operations ask of it.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"

namespace kippet {

namespace {

// Downloads the live list and swaps it into the controller, putting the old state back if the new
// one cannot be saved. refreshCatalog drops an answer that was overtaken, then sets products,
// handoffs and prepared ids in that order, because each step reads the ones before it.
// mergingLocalMetadata keeps local changes made during the download, and relabelingHandoff keeps
// names that the new list no longer supplies. canUseOffer answers from the list held at the moment
// of the call.
const QString poolPrefix = QStringLiteral("pool:");

// Products that fail this test never reach m_products, so handoffs of a paused app, for example,
// find no live entry and fall back to older names.
bool isLiveApp(const WharfenPromoProduct &product)
{
    return product.type == QLatin1String("app") && product.status == QLatin1String("active");
}

// The key moved while a read was under way: present on one side only, or
// with another value.
bool changedDuringRead(const MetadataRevisions &atStart, const MetadataRevisions &now, const QString &key)
{
    const auto before = atStart.constFind(key);
    const auto after = now.constFind(key);
    if ((before == atStart.constEnd()) != (after == now.constEnd()))
        return true;
    // Here the key is on both sides or on neither; the first test keeps a missing key from being
    // dereferenced. Values 3 and 3 give false, 3 and 4 give true.
    return before != atStart.constEnd() && before.value() != after.value();
}

} // namespace

QCoro::Task<void> WharfenSyncController::refreshCatalog(memberauth::WharfenMemberSession session, QUuid generation)
{
    QPointer<WharfenSyncController> self(this);
    // If two reads start from 5, they take 6 and 7; when the first answer arrives the member holds
    // 7, so that answer is dropped and the newer read decides.
    const quint64 sequence = m_catalogReadSequence + 1; // wraps
    setCatalogReadSequence(sequence);
    // Copied before the await, so that local edits made during the download show up as differences
    // afterwards.
    const MetadataRevisions revisionsAtStart = m_metadataRevisions;

    WharfenPromoCall call;
    call.method = QStringLiteral("GET");
    const WharfenCatalogResponse answer = co_await m_api->request<WharfenCatalogResponse>(std::move(call), session);
    if (!self || self->m_generation != generation || self->m_catalogReadSequence != sequence)
        co_return; // a sign-out or a newer read came in between
    WharfenSyncController &c = *self;
    // This coroutine reaches the controller directly and not through Operation::resume(), so it
    // has to drain the queued saves itself.
    c.drainSaves();
    // Thrown before the first setter below, so an unexpected version leaves the held list as it
    // was.
    if (answer.catalogVersion != WharfenOfflineSnapshot::loadedCatalogVersion)
        throw WharfenPromoAPIError(0, liveListUnavailableMessage);

    // These copies serve as the source for merging, as the comparison that decides whether to
    // save, and as the state to restore if saving fails.
    const PromoProducts previousProducts = c.m_products;
    const Handoffs previousHandoffs = c.m_handoffs;
    const PreparedCodeIDs previousPrepared = c.m_preparedIDs;
    const OptionalInteger previousBankSyncVersion = c.m_bankSyncVersion;
    const bool previousLoaded = c.m_hasLoadedCatalog;
    const OptionalPromoPolicy previousPolicy = c.m_policy;

    // A missing or unacceptable policy clears the previous one; it does not linger.
    c.setPolicy(answer.policy && isAcceptedPolicy(*answer.policy) ? answer.policy : std::nullopt);
    // A bankSnapshotVersion of 2 overrides whatever bankSyncVersion the answer carries.
    c.setBankSyncVersion(answer.bankSnapshotVersion == 2 ? OptionalInteger(2) : answer.bankSyncVersion);
    PromoProducts products;
    products.reserve(answer.products.size());
    for (const WharfenPromoProduct &product : answer.products) {
        if (isLiveApp(product))
            products.append(c.mergingLocalMetadata(product, previousProducts, revisionsAtStart));
    }
    c.setProducts(products);
    Handoffs handoffs;
    handoffs.reserve(previousHandoffs.size());
    // Must follow setProducts: relabelingHandoff takes the live names from m_products and the old
    // ones from previousProducts.
    for (const WharfenHandoff &handoff : previousHandoffs)
        handoffs.append(c.relabelingHandoff(handoff, previousProducts));
    c.setHandoffs(handoffs);
    c.setHasLoadedCatalog(true);
    PreparedCodeIDs prepared;
    for (auto it = previousPrepared.constBegin(); it != previousPrepared.constEnd(); ++it) {
        // Judged against the new products and handoffs, so prepared ids of an offer that left the
        // list are dropped.
        if (c.canKeepPrepared(it.key()))
            prepared.insert(it.key(), it.value());
    }
    c.setPreparedIDs(prepared);

    // The same list again changes nothing on disk; the guard still refuses
    // while a snapshot that could not be read stands.
    const bool changed = c.m_products != previousProducts || c.m_handoffs != previousHandoffs
                         || c.m_preparedIDs != previousPrepared || c.m_bankSyncVersion != previousBankSyncVersion
                         || c.m_hasLoadedCatalog != previousLoaded || c.m_policy != previousPolicy;
    if (changed || c.m_offlineStorageError) {
        try {
            c.persistOfflineState();
        } catch (...) {
            // All six values go back together, so memory does not run ahead of the disk.
            // m_lastSyncedAt is still unset after a failed first sync, which lets
            // refreshCatalogIfIdle try again.
            c.setProducts(previousProducts);
            c.setHandoffs(previousHandoffs);
            c.setHasLoadedCatalog(previousLoaded);
            c.setPolicy(previousPolicy);
            c.setPreparedIDs(previousPrepared);
            c.setBankSyncVersion(previousBankSyncVersion);
            throw;
        }
    }
    c.setLastSyncedAt(c.m_clock->now());
    // Comes after the new list is in place, because the warm-up takes its own copy of m_products
    // when it starts.
    c.startIconWarmup();
    CoordinatorCompanion &coordinator = c.kippetPreferences();
    coordinator.updateSession(session);
    coordinator.scheduleStartupWork();
}

QCoro::Task<bool> WharfenSyncController::refreshCatalogIfIdle()
{
    // An earlier sync is enough, whatever its age; no request is made.
    if (m_lastSyncedAt)
        co_return true;
    if (!isReady())
        co_return false;
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    try {
        co_await refreshCatalog(*m_session, generation);
    } catch (...) {
        co_return false;
    }
    // refreshCatalog also returns normally when its answer was overtaken, so success is read from
    // the sync time and not from the absence of an exception.
    co_return self && self->m_generation == generation && self->m_lastSyncedAt.has_value();
}

WharfenPromoProduct WharfenSyncController::mergingLocalMetadata(const WharfenPromoProduct &product,
                                                                const PromoProducts &previous,
                                                                const MetadataRevisions &revisionsAtStart) const
{
    // Both ids must match: a product that now points at another App Store entry inherits nothing
    // from the saved one.
    const auto saved = std::find_if(previous.begin(), previous.end(), [&](const WharfenPromoProduct &candidate) {
        return candidate.id == product.id && candidate.appStoreId == product.appStoreId;
    });
    if (saved == previous.end())
        return product;
    WharfenPromoProduct merged = product;
    // The argument order flips: the saved value goes first if it changed during the download,
    // since the answer may predate that change, and otherwise the answer goes first.
    if (changedDuringRead(revisionsAtStart, m_metadataRevisions, QStringLiteral("purchase:") + product.id))
        merged.purchaseAvailability =
            mergedPurchaseAvailability(saved->purchaseAvailability, product.purchaseAvailability, product.appStoreId);
    else
        merged.purchaseAvailability =
            mergedPurchaseAvailability(product.purchaseAvailability, saved->purchaseAvailability, product.appStoreId);
    for (WharfenPromoPool &offer : merged.offers) {
        // Unlike the purchase data, this is replaced outright and only after a change during the
        // read. If the saved product lacks the offer, the answer's value stays.
        if (!changedDuringRead(revisionsAtStart, m_metadataRevisions,
                               QStringLiteral("apple:") + offerKey(product.id, offer.id)))
            continue;
        if (const WharfenPromoPool *savedOffer = findOffer(&*saved, offer.id))
            offer.appleVerification = savedOffer->appleVerification;
    }
    return merged;
}

WharfenHandoff WharfenSyncController::relabelingHandoff(const WharfenHandoff &handoff,
                                                        const PromoProducts &previous) const
{
    WharfenHandoff relabeled = handoff;
    relabeled.details = offerDetails(handoff);
    const WharfenPromoProduct *live = findProduct(m_products, handoff.productId);
    const WharfenPromoProduct *old = findProduct(previous, handoff.productId);
    // The live name wins, then the name the handoff already has, then the one from the previous
    // list. The offer name below follows the same order.
    if (live)
        relabeled.productName = live->name;
    else if (!handoff.productName)
        relabeled.productName = old ? std::optional<QString>(old->name) : std::nullopt;
    if (const WharfenPromoPool *offer = findOffer(live, handoff.offerId))
        relabeled.offerName = offer->name;
    else if (!handoff.offerName) {
        const WharfenPromoPool *oldOffer = findOffer(old, handoff.offerId);
        relabeled.offerName = oldOffer ? std::optional<QString>(oldOffer->name) : std::nullopt;
    }
    return relabeled;
}

std::optional<WharfenPromoDetails> WharfenSyncController::offerDetails(const WharfenHandoff &handoff) const
{
    const WharfenPromoPool *offer = findOffer(findProduct(m_products, handoff.productId), handoff.offerId);
    // A live offer without details does not erase those saved with the handoff.
    if (offer && offer->details)
        return offer->details;
    return handoff.details;
}

bool WharfenSyncController::canKeepPrepared(const QString &key) const
{
    for (const WharfenHandoff &handoff : m_handoffs) {
        // A matching handoff settles the answer at once, even when its offer cannot be used.
        if (handoff.id == key)
            return canUseOffer(handoff.productId, handoff.offerId);
    }
    if (!key.startsWith(poolPrefix))
        return false;
    // "pool:" + product id + ":" + offer id of a listed offer.
    const QStringView rest = QStringView(key).mid(poolPrefix.size());
    for (const WharfenPromoProduct &product : m_products) {
        // The size test keeps the index in range, and the colon test stops product p1 from
        // claiming "pool:p12:o3".
        if (rest.size() <= product.id.size() || !rest.startsWith(product.id) || rest[product.id.size()] != u':')
            continue;
        // For "pool:p1:o7" and product p1 this leaves "o7". If p1 has no such offer the loop goes
        // on, since a longer product id containing a colon may still match.
        const QString offerID = rest.mid(product.id.size() + 1).toString();
        if (findOffer(&product, offerID))
            return canUseOffer(product.id, offerID);
    }
    return false;
}

bool WharfenSyncController::canUseOffer(const QString &productID, const QString &offerID) const
{
    if (!isReady() || !findOffer(findProduct(m_products, productID), offerID))
        return false;
    // Only a queued deletion of the whole offer blocks it; one that removes single codes leaves
    // the offer usable.
    return std::none_of(m_pendingDeletions.begin(), m_pendingDeletions.end(), [&](const WharfenPendingDeletion &d) {
        return d.productID == productID && d.offerID == offerID && d.deleteOffer;
    });
}

} // namespace kippet

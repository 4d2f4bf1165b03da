// The offline snapshot: the controller's state in file form, the one
// guarded writer, the save-first helper, and loading an account's state.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "sync/SyncWorker.h"

namespace kippet {

WharfenOfflineSnapshot WharfenSyncController::makeOfflineSnapshot() const
{
    WharfenOfflineSnapshot snapshot;
    snapshot.products = m_products;
    if (m_hasLoadedCatalog)
        snapshot.catalogVersion = WharfenOfflineSnapshot::loadedCatalogVersion;
    snapshot.bankSnapshotVersion = m_bankSyncVersion;
    snapshot.handoffs = m_handoffs;
    snapshot.pending = m_pending;
    snapshot.reservations = m_pendingReservations;
    snapshot.prepared = m_preparedIDs;
    snapshot.policy = m_policy;
    snapshot.pausedTopUps = QList<QString>(m_pausedTopUps.begin(), m_pausedTopUps.end());
    snapshot.deletions = m_pendingDeletions;
    snapshot.masterCopies = m_masterCopies;
    snapshot.personalRedemptions = m_personalRedemptions;
    return snapshot;
}

void WharfenSyncController::writeOfflineSnapshot(const WharfenOfflineSnapshot &snapshot)
{
    // A snapshot that could not be read must never be overwritten.
    if (m_offlineStorageError)
        throw WharfenPromoAPIError(0, *m_offlineStorageError);
    if (!m_session)
        return;
    m_offline.save(snapshot, m_session->identity.memberID, m_session->identity.workspaceID, m_snapshotText.get());
}

void WharfenSyncController::persistOfflineState()
{
    writeOfflineSnapshot(makeOfflineSnapshot());
}

void WharfenSyncController::saveFirst(const std::function<void(WharfenOfflineSnapshot &)> &change,
                                      const std::function<void()> &apply)
{
    WharfenOfflineSnapshot snapshot = makeOfflineSnapshot();
    change(snapshot);
    writeOfflineSnapshot(snapshot);
    apply();
}

QCoro::Task<void> WharfenSyncController::loadOfflineState(QString memberID, QString workspaceID, QUuid generation)
{
    // Without a device id that lasts, the account's files cannot be found
    // again: the account stays blocked like one with an unreadable snapshot.
    if (m_offline.deviceIDError) {
        setOfflineStorageError(*m_offline.deviceIDError);
        throw WharfenPromoAPIError(0, *m_offline.deviceIDError);
    }
    QPointer<WharfenSyncController> self(this);
    const WharfenOfflineStore store = m_offline;
    std::optional<WharfenOfflineSnapshot> loaded;
    bool readable = true;
    try {
        // Reading and decoding a large snapshot stays off the main thread.
        auto reading = onWorker([store, memberID, workspaceID] { return store.load(memberID, workspaceID); });
        loaded = co_await std::move(reading);
    } catch (...) {
        readable = false;
    }
    if (!self || self->m_generation != generation)
        throw StaleGenerationError();
    // Applied only to the account it was read for.
    if (!self->m_session || self->m_session->identity.memberID != memberID
        || self->m_session->identity.workspaceID != workspaceID)
        throw StaleGenerationError();
    if (!readable) {
        self->setOfflineStorageError(unreadableSnapshotMessage);
        throw WharfenPromoAPIError(0, unreadableSnapshotMessage);
    }
    const WharfenOfflineSnapshot snapshot = loaded.value_or(WharfenOfflineSnapshot{});

    const bool catalogLoaded = snapshot.catalogVersion == WharfenOfflineSnapshot::loadedCatalogVersion;
    self->setHasLoadedCatalog(catalogLoaded);
    self->setBankSyncVersion(snapshot.bankSnapshotVersion);
    PromoProducts products;
    if (catalogLoaded) {
        products.reserve(snapshot.products.size());
        for (const WharfenPromoProduct &product : snapshot.products) {
            if (product.type == QLatin1String("app") && product.status == QLatin1String("active"))
                products.append(product);
        }
    }
    self->setProducts(products);
    self->setHandoffs(snapshot.handoffs);
    self->setPending(snapshot.pending);
    self->setPendingReservations(snapshot.reservations);
    self->setPreparedIDs(snapshot.prepared);
    self->setPendingDeletions(snapshot.deletions);
    self->setMasterCopies(snapshot.masterCopies);
    self->setPersonalRedemptions(snapshot.personalRedemptions);
    self->setPolicy(snapshot.policy && isAcceptedPolicy(*snapshot.policy) ? snapshot.policy : std::nullopt);
    self->setPausedTopUps(TextSet(snapshot.pausedTopUps.begin(), snapshot.pausedTopUps.end()));
    if (self->m_session)
        self->kippetPreferences().updateSession(*self->m_session);
}

} // namespace kippet

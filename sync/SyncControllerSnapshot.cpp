// The offline snapshot: the controller's state in file form, the one
// guarded writer, the save-first helper, and loading an account's state.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "sync/SyncWorker.h"

#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>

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
    // One writer at a time: a queued save on the disk finishes first.
    drainSaves();
    m_offline.save(snapshot, m_session->identity.memberID, m_session->identity.workspaceID, m_snapshotText.get());
}

void WharfenSyncController::persistOfflineState()
{
    drainSaves();
    writeOfflineSnapshot(makeOfflineSnapshot());
}

void WharfenSyncController::saveFirst(const std::function<void(WharfenOfflineSnapshot &)> &change,
                                      const std::function<void()> &apply)
{
    drainSaves();
    WharfenOfflineSnapshot snapshot = makeOfflineSnapshot();
    change(snapshot);
    writeOfflineSnapshot(snapshot);
    apply();
}

void WharfenSyncController::saveFirst(const SaveStep &step)
{
    WharfenOfflineSnapshot saved;
    saveFirst(
        [&](WharfenOfflineSnapshot &snapshot) {
            step.change(snapshot);
            saved = snapshot;
        },
        [&] { step.apply(saved); });
}

// A queued save: its write runs on a thread of its own; the main thread
// settles it once, after the write, applying it when it succeeded and the
// account is still the one it was made for.
struct WharfenSyncController::SaveJob {
    QUuid generation;
    std::function<void(const WharfenOfflineSnapshot &)> apply;
    std::unique_ptr<QThread> thread;
    // Written by the worker; read on the main thread after the thread ended.
    std::shared_ptr<WharfenOfflineSnapshot> snapshot;
    std::shared_ptr<std::exception_ptr> error;
    bool settled = false;
};

void WharfenSyncController::settleSave(const std::shared_ptr<SaveJob> &job)
{
    if (job->settled)
        return;
    job->thread->wait();
    job->settled = true;
    if (m_savingJob == job)
        m_savingJob.reset();
    if (!*job->error && job->generation == m_generation)
        job->apply(*job->snapshot);
}

void WharfenSyncController::drainSaves()
{
    if (m_savingJob) {
        const std::shared_ptr<SaveJob> job = m_savingJob;
        settleSave(job);
    }
}

QCoro::Task<void> WharfenSyncController::queuedSavesSettled()
{
    QFuture<void> end = m_saveQueueEnd;
    if (!end.isFinished())
        co_await end;
}

void WharfenSyncController::finishSaveOnDisk()
{
    if (m_savingJob)
        m_savingJob->thread->wait();
}

namespace {

// Finishes a save's place in the queue however its coroutine ends.
struct SaveQueuePlace {
    QPromise<void> settled;
    SaveQueuePlace() { settled.start(); }
    ~SaveQueuePlace() { settled.finish(); }
    SaveQueuePlace(const SaveQueuePlace &) = delete;
    SaveQueuePlace &operator=(const SaveQueuePlace &) = delete;
};

} // namespace

QCoro::Task<void> WharfenSyncController::saveFirstQueued(std::function<std::optional<SaveStep>()> compute)
{
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    SaveQueuePlace place;
    QFuture<void> earlier = std::exchange(m_saveQueueEnd, place.settled.future());
    if (!earlier.isFinished())
        co_await earlier;
    if (!self || self->m_generation != generation)
        throw StaleGenerationError();
    WharfenSyncController &c = *self;
    // Saves outside the queue may have been written in between; none is on
    // the disk now.
    c.drainSaves();

    std::optional<SaveStep> step = compute();
    if (!step)
        co_return;
    if (c.m_offlineStorageError)
        throw WharfenPromoAPIError(0, *c.m_offlineStorageError);

    auto job = std::make_shared<SaveJob>();
    job->generation = generation;
    job->apply = std::move(step->apply);
    job->snapshot = std::make_shared<WharfenOfflineSnapshot>(c.makeOfflineSnapshot());
    job->error = std::make_shared<std::exception_ptr>();
    if (!c.m_session) {
        // Signed out: nothing is written, the change still applies.
        step->change(*job->snapshot);
        job->apply(*job->snapshot);
        co_return;
    }
    QPromise<void> writing;
    QFuture<void> written = writing.future();
    job->thread.reset(QThread::create(
        [writing = std::move(writing), change = std::move(step->change), snapshot = job->snapshot,
         error = job->error, store = c.m_offline, kept = c.m_snapshotText,
         memberID = c.m_session->identity.memberID, workspaceID = c.m_session->identity.workspaceID]() mutable {
            writing.start();
            try {
                change(*snapshot);
                store.save(*snapshot, memberID, workspaceID, kept.get());
            } catch (...) {
                *error = std::current_exception();
            }
            writing.finish();
        }));
    c.m_savingJob = job;
    job->thread->start();
    co_await written;

    if (self)
        self->settleSave(job);
    else
        job->thread->wait();
    if (*job->error)
        std::rethrow_exception(*job->error);
    if (!self || self->m_generation != generation)
        throw StaleGenerationError();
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

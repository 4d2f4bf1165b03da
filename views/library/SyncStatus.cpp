/*
 * Turns the signals of the sync controller and the coordinator into a few facts and the words a
 * status bar can show. Plain functions map one SyncStatusFacts value to the text, the second line
 * and the icon, each with its own order of precedence. SidebarSyncStatusState listens to both
 * sources, gathers the facts afresh on each signal and passes on a change only when the facts
 * differ. It also starts a sync on request, without waiting for its end.
 */
#include "views/library/SyncStatus.h"

#include "coordinator/WharfenKippetCoordinator.h"
#include "platform/locale/LocaleFormat.h"
#include "sync/WharfenSyncController.h"

#include <QTimeZone>

namespace kippet {

namespace {

// The QPointer is a by-value parameter, so it is copied into the coroutine and stays valid after
// the state that called is gone.
QCoro::Task<void> runSyncNow(QPointer<WharfenSyncController> sync)
{
    if (sync)
        co_await sync->syncNow();
}

} // namespace

qint64 syncWaitingCount(qint64 pendingHandouts, qint64 pendingReturns, qint64 queuedVisibilityChanges,
                        const QList<WharfenPendingDeletion> &pendingDeletions)
{
    qint64 count = pendingHandouts + pendingReturns + queuedVisibilityChanges;
    // A deletion without codes still counts as one. With 2 handouts, 1 return, no visibility
    // changes and deletions of 3 and 0 codes the count is 3 + 3 + 1 = 7.
    for (const WharfenPendingDeletion &deletion : pendingDeletions)
        count += std::max<qint64>(1, deletion.codeIDs.size());
    return count;
}

bool syncStatusIsBusy(const SyncStatusFacts &facts)
{
    return facts.isWorking || facts.hasPurchaseTask || facts.hasActivationTask || facts.recheckingActivation
        || facts.isSyncingVisibility;
}

QString syncStatusText(const SyncStatusFacts &facts)
{
    // The first match wins, so running work hides what is waiting, and waiting changes come before
    // an error: 3 waiting and an error read "3 waiting to sync", while the second line carries the
    // error.
    if (facts.isWorking)
        return QStringLiteral("Syncing\u2026");
    if (facts.purchaseProgress)
        return QStringLiteral("Checking purchases\u2026");
    if (facts.hasActivationTask || facts.recheckingActivation)
        return QStringLiteral("Checking Apple status\u2026");
    if (facts.isSyncingVisibility)
        return QStringLiteral("Syncing hidden apps\u2026");
    if (facts.waitingCount > 0)
        return QString::number(facts.waitingCount) + QStringLiteral(" waiting to sync");
    if (facts.errorMessage)
        return QStringLiteral("Couldn\u2019t sync");
    if (!facts.lastSyncedAt)
        return QStringLiteral("Waiting to sync");
    return QStringLiteral("Up to date");
}

std::optional<QString> syncStatusDetail(const SyncStatusFacts &facts)
{
    if (facts.purchaseProgress)
        return facts.purchaseProgress->title();
    // An error from an earlier run is held back while a new one works; the time of the last sync
    // shows instead, if there is one.
    if (facts.errorMessage && !facts.isWorking)
        return *facts.errorMessage;
    if (!facts.lastSyncedAt)
        return std::nullopt;
    return QStringLiteral("Updated ")
        + locale::formatDateTime(*facts.lastSyncedAt, QTimeZone::systemTimeZone(), locale::DateStyle::none,
                                 locale::TimeStyle::shortened);
}

SyncStatusIcon syncStatusIcon(const SyncStatusFacts &facts)
{
    if (syncStatusIsBusy(facts))
        return SyncStatusIcon::busy;
    // Here the error comes before the waiting count, unlike in syncStatusText, so both can be seen
    // at once: the warning symbol beside the number.
    if (facts.errorMessage)
        return SyncStatusIcon::failed;
    if (facts.waitingCount < 1)
        return SyncStatusIcon::synced;
    return SyncStatusIcon::waiting;
}

QString syncStatusSymbol(SyncStatusIcon icon, bool compact)
{
    switch (icon) {
    case SyncStatusIcon::busy:
        return {};
    case SyncStatusIcon::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case SyncStatusIcon::synced:
        return compact ? QStringLiteral("checkmark.circle") : QStringLiteral("checkmark.circle.fill");
    case SyncStatusIcon::waiting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    }
    return {};
}

SidebarSyncStatusState::SidebarSyncStatusState(WharfenSyncController *sync, QObject *parent)
    : QObject(parent), m_sync(sync)
{
    // Without a controller nothing is connected and the facts keep their defaults.
    if (!m_sync)
        return;
    // Gives null when the preferences object is of another type; the state then follows the
    // controller alone.
    m_coordinator = qobject_cast<WharfenKippetCoordinator *>(m_sync->kippetPreferences().object());
    const auto follow = [this](auto signal) { connect(m_sync, signal, this, &SidebarSyncStatusState::refresh); };
    follow(&WharfenSyncController::isWorkingChanged);
    follow(&WharfenSyncController::errorMessageChanged);
    follow(&WharfenSyncController::lastSyncedAtChanged);
    follow(&WharfenSyncController::pendingDeletionsChanged);
    follow(&WharfenSyncController::pendingChanged);
    if (m_coordinator) {
        const auto followCoordinator = [this](auto signal) {
            connect(m_coordinator, signal, this, &SidebarSyncStatusState::refresh);
        };
        followCoordinator(&WharfenKippetCoordinator::stateChanged);
        followCoordinator(&WharfenKippetCoordinator::purchaseProgressChanged);
        followCoordinator(&WharfenKippetCoordinator::purchaseTaskChanged);
        followCoordinator(&WharfenKippetCoordinator::activationTaskChanged);
        followCoordinator(&WharfenKippetCoordinator::recheckingActivationChanged);
        followCoordinator(&WharfenKippetCoordinator::isSyncingVisibilityChanged);
    }
    refresh();
}

void SidebarSyncStatusState::refresh()
{
    SyncStatusFacts facts = gatherFacts();
    // One action can set off several signals; comparing keeps those that alter nothing from
    // redrawing the bar.
    if (facts == m_facts)
        return;
    // Stored before the signal, since the slots read the new facts back through this object.
    m_facts = std::move(facts);
    Q_EMIT changed();
}

SyncStatusFacts SidebarSyncStatusState::gatherFacts() const
{
    SyncStatusFacts facts;
    if (m_sync) {
        facts.isWorking = m_sync->isWorking();
        facts.errorMessage = m_sync->errorMessage();
        facts.lastSyncedAt = m_sync->lastSyncedAt();
    }
    qint64 visibilityChanges = 0;
    if (m_coordinator) {
        facts.hasPurchaseTask = m_coordinator->hasPurchaseTask();
        facts.hasActivationTask = m_coordinator->hasActivationTask();
        facts.recheckingActivation = m_coordinator->recheckingActivation();
        facts.isSyncingVisibility = m_coordinator->isSyncingVisibility();
        facts.purchaseProgress = m_coordinator->purchaseProgress();
        visibilityChanges = m_coordinator->state().visibility.size();
    }
    if (m_sync)
        facts.waitingCount = syncWaitingCount(m_sync->pendingHandouts(), m_sync->pendingReturns(), visibilityChanges,
                                              m_sync->pendingDeletions());
    return facts;
}

void SidebarSyncStatusState::syncNow()
{
    if (!m_sync)
        return;
    // Runs on by itself: the sync finishes even when the bar goes away.
    QCoro::Task<void> running = runSyncNow(m_sync);
    Q_UNUSED(running);
}

} // namespace kippet

#include "moc_SyncStatus.cpp"

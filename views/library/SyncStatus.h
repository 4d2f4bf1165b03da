#pragma once

// The sidebar's sync status bar: one answer to "is everything synced?" made
// from the sync controller and the availability coordinator: an icon, a
// status text with an optional second line, and "Sync Now".
//
// SyncStatusFacts is what the bar reads; the rules that turn it into texts
// and an icon are pure. SidebarSyncStatusState gathers the facts from the
// controllers whenever one of the observed properties changes.

#include "coordinator/PurchaseScanProgress.h"
#include "sync/records/OfflineSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace kippet {

class WharfenSyncController;
class WharfenKippetCoordinator;

struct SyncStatusFacts {
    // The sync controller.
    bool isWorking = false;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> lastSyncedAt;
    // The coordinator.
    bool hasPurchaseTask = false;
    bool hasActivationTask = false;
    bool recheckingActivation = false;
    bool isSyncingVisibility = false;
    std::optional<WharfenPurchaseScanProgress> purchaseProgress;
    // Both.
    qint64 waitingCount = 0;

    bool operator==(const SyncStatusFacts &) const = default;
};

enum class SyncStatusIcon {
    busy,    // a small spinner
    failed,  // "exclamationmark.triangle.fill", warning
    synced,  // "checkmark.circle.fill", success
    waiting, // "arrow.triangle.2.circlepath", warning
};

// Changes waiting to sync: queued hand-outs and returns (codes), queued
// hidden-app changes, and each queued deletion by its code count (at least
// 1: an offer deleted whole counts once).
qint64 syncWaitingCount(qint64 pendingHandouts, qint64 pendingReturns, qint64 queuedVisibilityChanges,
                        const QList<WharfenPendingDeletion> &pendingDeletions);

// Something runs: a sync, a purchase scan, an activation re-check, or the
// hidden-app sync.
bool syncStatusIsBusy(const SyncStatusFacts &facts);
// "Syncing…", "Checking purchases…", ..., "Up to date".
QString syncStatusText(const SyncStatusFacts &facts);
// The second line: the scan's title, the error while nothing syncs, or
// "Updated " and the time of the last sync; none before the first sync.
std::optional<QString> syncStatusDetail(const SyncStatusFacts &facts);
SyncStatusIcon syncStatusIcon(const SyncStatusFacts &facts);
// The symbol name and its tint for an icon (none for the spinner); the
// compact form mutes them.
QString syncStatusSymbol(SyncStatusIcon icon, bool compact);

class SidebarSyncStatusState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(std::optional<QString> detailText READ detailText NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool canSyncNow READ canSyncNow NOTIFY changed)

public:
    // Reads the sync controller's coordinator (made on first use) when it
    // is the availability coordinator; other companions count as idle.
    explicit SidebarSyncStatusState(WharfenSyncController *sync, QObject *parent = nullptr);

    const SyncStatusFacts &facts() const { return m_facts; }
    QString statusText() const { return syncStatusText(m_facts); }
    std::optional<QString> detailText() const { return syncStatusDetail(m_facts); }
    bool isBusy() const { return syncStatusIsBusy(m_facts); }
    SyncStatusIcon icon() const { return syncStatusIcon(m_facts); }
    // Disabled only while the sync controller works (a busy coordinator
    // leaves it enabled).
    bool canSyncNow() const { return !m_facts.isWorking; }

    // Starts a full sync; the bar follows it through the observed
    // properties. The sync controller refuses a second one while one runs.
    void syncNow();

    // Reads the controllers again (each observed change does).
    void refresh();

Q_SIGNALS:
    void changed();

protected:
    // What the controllers hold now.
    virtual SyncStatusFacts gatherFacts() const;

private:
    QPointer<WharfenSyncController> m_sync;
    QPointer<WharfenKippetCoordinator> m_coordinator;
    SyncStatusFacts m_facts;
};

} // namespace kippet

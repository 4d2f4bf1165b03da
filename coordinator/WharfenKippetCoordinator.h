#pragma once

// The availability coordinator: runs beside the sync engine and keeps three
// duties for the signed-in account.
//
// - Hidden apps: the user's wish is saved on this device first, queued as
//   one revision-checked change per app and sent to the service one change
//   at a time; a change made on another device first wins.
// - Purchase availability: while the main window is in the foreground, one
//   app at a time, the service is asked whether each live app sells in-app
//   purchases; answers go into the live app list through the sync
//   controller.
// - Activation re-checks: new Apple offer-code batches are verified again
//   shortly before, right after and (while they stay inactive) every few
//   minutes after their estimated activation end.
//
// Durable state lives in one preferences file per account scope; it is
// written before it is published, and a file that cannot be read is never
// overwritten: the coordinator then reports its storage error and starts
// none of its duties until the account changes.
//
// Everything runs on the main thread. The scan and the re-check are tasks
// of their own that hold the coordinator weakly; leaving the foreground
// cancels both, and a reset (sign-out, account change) cancels both and
// replaces the epoch, so that work begun earlier drops its results.

#include "api/records/LiveAppRecords.h"
#include "coordinator/KippetPreferences.h"
#include "coordinator/PurchaseScanProgress.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/async/Cancellation.h"
#include "sync/SyncCompanions.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace kippet {

class WharfenKippetCoordinator : public QObject, public CoordinatorCompanion {
    Q_OBJECT
    Q_PROPERTY(WharfenKippetPreferences state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QString> storageError READ storageError NOTIFY storageErrorChanged)
    Q_PROPERTY(std::optional<QString> visibilityError READ visibilityError NOTIFY visibilityErrorChanged)
    Q_PROPERTY(bool isSyncingVisibility READ isSyncingVisibility NOTIFY isSyncingVisibilityChanged)
    Q_PROPERTY(std::optional<WharfenPurchaseScanProgress> purchaseProgress READ purchaseProgress NOTIFY
                   purchaseProgressChanged)
    Q_PROPERTY(std::optional<QString> scope READ scope NOTIFY scopeChanged)
    Q_PROPERTY(QString epoch READ epoch NOTIFY epochChanged)
    Q_PROPERTY(bool foreground READ foreground NOTIFY foregroundChanged)
    Q_PROPERTY(bool hasPurchaseTask READ hasPurchaseTask NOTIFY purchaseTaskChanged)
    Q_PROPERTY(bool hasActivationTask READ hasActivationTask NOTIFY activationTaskChanged)
    Q_PROPERTY(bool recheckingActivation READ recheckingActivation NOTIFY recheckingActivationChanged)

public:
    using Session = memberauth::WharfenMemberSession;

    static const QString storageErrorMessage;
    // Hidden-app messages.
    static const QString visibilitySaveFailedPrefix;
    static const QString visibilityConflictMessage;
    static const QString visibilityRefreshMessage;
    static const QString visibilityWaitingMessage;
    static const QString visibilityProgressSaveFailedMessage;
    // The error kept in a purchase availability that could not be refreshed.
    static const QString purchaseRefreshFailedMessage;

    static constexpr int maximumVisibilityRequests = 50;
    static constexpr qint64 purchaseSpacingSeconds = 300;
    static constexpr double purchaseRequestTimeout = 30;
    static constexpr qint64 activationSpacingSeconds = 300;
    static constexpr qint64 activationOverdueSeconds = 7200;
    static constexpr int activationRequestsPerRun = 2;

    explicit WharfenKippetCoordinator(CoordinatorDependencies dependencies, QObject *parent = nullptr);
    ~WharfenKippetCoordinator() override;

    // ---- CoordinatorCompanion
    void updateSession(const Session &session) override;
    void reset() override;
    QCoro::Task<void> syncVisibility() override;
    void scheduleStartupWork() override;
    void startPurchaseScan(bool force, std::optional<QString> productID) override;
    void recordActivationAttempt(const WharfenAppleBatchVerification &batch, const QDateTime &attemptAt) override;
    QObject *object() override { return this; }

    // ---- state, scope and lifecycle
    // Whether the main window is active; called at every change of its state
    // (invokable through object(), for the shell that holds only the interface).
    Q_INVOKABLE void setForeground(bool active);
    // Whether work begun under that epoch and session may still change the
    // coordinator: same epoch, and the session belongs to the loaded scope.
    bool isCurrent(const QString &epoch, const Session &session) const;
    // Writes the record as the scope's file, then publishes it. Throws a
    // WharfenPromoAPIError (status 0) while the file is unreadable, and
    // every write failure; `state` then keeps its old value.
    void saveState(const WharfenKippetPreferences &preferences, const Session &session);
    void finishVisibilitySync(const QString &epoch, const Session &session, const std::optional<QString> &message);

    // ---- hidden apps
    bool isHidden(const WharfenPromoProduct &product) const;
    // Saves the wish and sends the queue; true when the wish was saved.
    QCoro::Task<bool> setHidden(QString productID, bool hidden);

    // ---- purchase availability
    bool needsPurchaseCheck(const WharfenPromoProduct &product, bool force) const;
    bool shouldScanProduct(const WharfenPromoProduct &product, const QSet<QString> &attemptedKeys) const;
    static QString purchaseAttemptKey(const WharfenPromoProduct &product);

    // ---- activation re-checks
    void startActivationRecheck();
    bool shouldRecheckActivation(const WharfenAppleBatchVerification &batch, const QDateTime &now) const;

    // ---- observed state
    const WharfenKippetPreferences &state() const { return m_state; }
    const std::optional<QString> &storageError() const { return m_storageError; }
    const std::optional<QString> &visibilityError() const { return m_visibilityError; }
    bool isSyncingVisibility() const { return m_isSyncingVisibility; }
    const std::optional<WharfenPurchaseScanProgress> &purchaseProgress() const { return m_purchaseProgress; }
    const std::optional<QString> &scope() const { return m_scope; }
    const QString &epoch() const { return m_epoch; }
    bool foreground() const { return m_foreground; }
    bool hasPurchaseTask() const { return m_purchaseTask.has_value(); }
    bool hasActivationTask() const { return m_activationTask.has_value(); }
    bool recheckingActivation() const { return m_recheckingActivation; }

    // ---- working state (read by tests)
    const std::optional<Session> &session() const { return m_session; }
    bool didScheduleStartupScan() const { return m_didScheduleStartupScan; }
    bool forceNegativeScan() const { return m_forceNegativeScan; }
    const QSet<QString> &specificProducts() const { return m_specificProducts; }
    bool resumePurchaseScan() const { return m_resumePurchaseScan; }
    const QSet<QString> &overdueActivationAttempts() const { return m_overdueActivationAttempts; }

Q_SIGNALS:
    void stateChanged();
    void storageErrorChanged();
    void visibilityErrorChanged();
    void isSyncingVisibilityChanged();
    void purchaseProgressChanged();
    void scopeChanged();
    void epochChanged();
    void foregroundChanged();
    void purchaseTaskChanged();
    void activationTaskChanged();
    void recheckingActivationChanged();

private:
    using Self = QPointer<WharfenKippetCoordinator>;

    // A running task: its identity and the means to cancel it.
    struct TaskHandle {
        quint64 id = 0;
        CancellationSource cancellation;
    };

    template <class T>
    void assign(T &field, T value, void (WharfenKippetCoordinator::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    QDateTime now() const;
    QList<WharfenPromoProduct> catalog() const;
    bool canUseApp() const;
    bool canStartDuties() const;
    void replaceTask(std::optional<TaskHandle> &slot, std::optional<TaskHandle> task,
                     void (WharfenKippetCoordinator::*changed)());
    // Puts a new task's handle in the slot; its id and cancellation token.
    std::pair<quint64, CancellationToken> installTask(std::optional<TaskHandle> &slot,
                                                      void (WharfenKippetCoordinator::*changed)());
    // The slot still holds that task of that epoch.
    bool ownsTask(const std::optional<TaskHandle> &slot, const QString &epoch, quint64 taskID) const;
    void cancelTasks();

    void setState(WharfenKippetPreferences state) { assign(m_state, std::move(state), &WharfenKippetCoordinator::stateChanged); }
    void setVisibilityError(std::optional<QString> message)
    {
        assign(m_visibilityError, std::move(message), &WharfenKippetCoordinator::visibilityErrorChanged);
    }
    void setSyncingVisibility(bool on)
    {
        assign(m_isSyncingVisibility, on, &WharfenKippetCoordinator::isSyncingVisibilityChanged);
    }
    void setPurchaseProgress(std::optional<WharfenPurchaseScanProgress> progress)
    {
        assign(m_purchaseProgress, std::move(progress), &WharfenKippetCoordinator::purchaseProgressChanged);
    }
    void setRecheckingActivation(bool on)
    {
        assign(m_recheckingActivation, on, &WharfenKippetCoordinator::recheckingActivationChanged);
    }

    // ---- hidden apps
    static QCoro::Task<bool> setHiddenTask(Self self, QString productID, bool hidden);
    static QCoro::Task<void> visibilityRun(Self self);
    // Drops a change that another device overtook; the message to show, or
    // none when the run must stop.
    static QCoro::Task<std::optional<QString>> resolveConflict(Self self, QString epoch, Session session,
                                                              WharfenPendingVisibility change);
    void acceptVisibilityAnswer(const WharfenPendingVisibility &change, const WharfenKippetVisibilityResponse &answer,
                                const Session &session);

    // ---- purchase availability
    static QCoro::Task<void> purchaseTask(Self self, QString epoch, quint64 taskID, CancellationToken token);
    static QCoro::Task<void> runPurchaseScan(Self self, QString epoch, CancellationToken token);
    // Stores a checked answer; throws what applyAvailability throws.
    void applyPurchaseAnswer(const WharfenPromoProduct &product, const WharfenPurchaseAvailabilityResponse &answer,
                             qint64 &withPurchases, qint64 &withoutPurchases);
    void markPurchaseOutdated(const WharfenPromoProduct &product);

    // ---- activation re-checks
    static QCoro::Task<void> activationTask(Self self, QString epoch, quint64 taskID, CancellationToken token);
    static QCoro::Task<void> runActivationRecheck(Self self, CancellationToken token);

    WharfenPromoAPI *m_api;
    const WharfenOfflineStore m_store;
    const CoordinatorDependencies m_dependencies;

    WharfenKippetPreferences m_state;
    std::optional<QString> m_storageError;
    std::optional<QString> m_visibilityError;
    bool m_isSyncingVisibility = false;
    std::optional<WharfenPurchaseScanProgress> m_purchaseProgress;
    std::optional<Session> m_session;
    std::optional<QString> m_scope;
    QString m_epoch;
    bool m_foreground = false;
    bool m_didScheduleStartupScan = false;
    std::optional<TaskHandle> m_purchaseTask;
    std::optional<TaskHandle> m_activationTask;
    bool m_forceNegativeScan = false;
    QSet<QString> m_specificProducts;
    bool m_resumePurchaseScan = false;
    bool m_recheckingActivation = false;
    QSet<QString> m_overdueActivationAttempts;
    quint64 m_nextTaskID = 1;
};

// What the application's companion factory hands the sync controller.
std::unique_ptr<CoordinatorCompanion> makeCoordinatorCompanion(CoordinatorDependencies dependencies);

} // namespace kippet

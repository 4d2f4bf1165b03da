#pragma once

// The one hub between the application and the Wharfen service: it holds the
// member session, the live app list, this device's saved codes and
// everything queued for the service, keeps what must survive going offline
// in a per-account offline snapshot, and is the only place that talks to
// the member promo API about codes held on this device. Views observe its
// properties; each property notifies only when its value really changes.
//
// The methods live in several sources by concern (session, errors,
// snapshot, live list, companions, cycle, ...); later operations add files.
//
// Rules every asynchronous operation follows (see runOperation):
// - it refuses to start while its flag (isWorking, or its own) is set;
// - it remembers `generation` at its start and, after every suspension,
//   drops its results when a sign-out replaced it;
// - its failures go to reportError with that generation, and it ends
//   through finishOperation, so a stale operation never clears the flag of
//   a newer one.
// Offline state is written through one guarded writer: nothing is saved
// while a snapshot that could not be read stands (offlineStorageError).

#include "api/records/DeletionRecords.h"
#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "api/records/PolicyRecords.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/Clock.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/async/Cancellation.h"
#include "sync/ErrorKinds.h"
#include "sync/SyncCompanions.h"
#include "sync/SyncSignIn.h"
#include "sync/WharfenOfflineStore.h"
#include "sync/icons/WharfenIconStore.h"
#include "sync/records/HandoutRecords.h"
#include "sync/records/OfflineSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kippet {

class WharfenPromoAPI;

// The clear-app deletion that the user is reviewing.
struct WharfenAppDeletionReview {
    QUuid generation;
    memberauth::WharfenMemberIdentity identity;
    QString productID;
    QList<WharfenDeletionPreview> previews;

    bool operator==(const WharfenAppDeletionReview &) const = default;
};

// Types of observed properties, named once.
using OptionalMemberSession = std::optional<memberauth::WharfenMemberSession>;
using OptionalPromoPolicy = std::optional<WharfenPromoPolicy>;
using OptionalDeletionReview = std::optional<WharfenAppDeletionReview>;
using OptionalText = std::optional<QString>;
using OptionalTime = std::optional<QDateTime>;
using OptionalInteger = std::optional<qint64>;
using OptionalUuid = std::optional<QUuid>;
using TextSet = QSet<QString>;
using PromoProducts = QList<WharfenPromoProduct>;
using Handoffs = QList<WharfenHandoff>;
using PendingCompletions = QList<WharfenPendingCompletion>;
using PendingDeletions = QList<WharfenPendingDeletion>;
using PendingReservations = QMap<QString, WharfenPendingReservation>;
using PreparedCodeIDs = QMap<QString, QList<QString>>;
using MasterCopies = QMap<QString, WharfenMasterCopyState>;
using PersonalRedemptions = QMap<QString, WharfenPersonalRedemption>;
using MetadataRevisions = QMap<QString, quint64>;
using IconBytes = QMap<QString, QByteArray>;
using IconLoadCounts = QMap<QUuid, qint64>;

// Thrown inside an operation when a sign-out replaced the generation it
// started under; it counts as a cancellation, so nothing is shown.
class StaleGenerationError : public CancelledError {
public:
    const char *what() const noexcept override { return "stale generation"; }
};

// The user-facing description of any error the controller meets.
QString errorDescription(const std::exception_ptr &error);

// The id of the redemption's selected code is listed as deleted in the
// handoff, or the handoff holds no code with that id.
bool redemptionCodeWasRemoved(const WharfenPersonalRedemption &redemption, const WharfenHandoff &handoff);
// A deletion preview that belongs to the requested offer and is internally
// consistent (see SyncControllerHelpers.cpp).
bool isValidDeletionPreview(const WharfenDeletionPreview &preview, const QString &productID, const QString &offerID);
// Receipt id to the codes with that id, in input order. Callers check that
// every code has a receipt id.
QMap<QString, QList<WharfenSelectedCode>> groupSelectedCodesByReceipt(const QList<WharfenSelectedCode> &codes);
// The policy values this application works with: schema 1, 0 to 100
// offline codes per device, 0 to 100,000 Promo Page codes.
bool isAcceptedPolicy(const WharfenPromoPolicy &policy);
// "productID:offerID", the key of an offer in the controller's maps.
QString offerKey(const QString &productID, const QString &offerID);
// The code with the hand-out state that the queued completions will leave
// it in: the first completion listing it makes it "released" (action
// "release") or "completed" (any other action, or none).
WharfenPromoCode handoffStateAfterCompletion(const WharfenPromoCode &code, const QList<WharfenPendingCompletion> &completions);

// What the controller is built with.
struct WharfenSyncDependencies {
    // Required; kept for the controller's lifetime and handed to the
    // companions.
    WharfenPromoAPI *api = nullptr;
    // None: the application's sign-in (Secret Service and system browser).
    std::shared_ptr<WharfenSignIn> signIn;
    // None: the default folder and the device id of the application's settings.
    std::optional<WharfenOfflineStore> offline;
    // None: the default icon folder with a memory of 128 icons.
    std::optional<WharfenIconStore> iconStore;
    // None: the system clock.
    std::shared_ptr<Clock> clock;
    // None: companions that do nothing (tests that do not need them).
    std::shared_ptr<SyncCompanionFactory> companions;
    // Whether the application has a window for the sign-in to start from;
    // none: any top-level window of the GUI application.
    std::function<bool()> hasWindow;
    std::chrono::milliseconds importRetryPause{500}; // between the saved-import retry's checks for an idle controller
    std::shared_ptr<Pasteboard> pasteboard; // none: the desktop clipboard (systemPasteboard())
};

class WharfenSyncController : public QObject {
    Q_OBJECT
    Q_PROPERTY(kippet::OptionalMemberSession session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool hasLoadedCatalog READ hasLoadedCatalog WRITE setHasLoadedCatalog NOTIFY hasLoadedCatalogChanged)
    Q_PROPERTY(kippet::OptionalPromoPolicy policy READ policy WRITE setPolicy NOTIFY policyChanged)
    Q_PROPERTY(kippet::TextSet pausedTopUps READ pausedTopUps WRITE setPausedTopUps NOTIFY pausedTopUpsChanged)
    Q_PROPERTY(qint64 topUpCursor READ topUpCursor WRITE setTopUpCursor NOTIFY topUpCursorChanged)
    Q_PROPERTY(qint64 remainingTopUpOffers READ remainingTopUpOffers WRITE setRemainingTopUpOffers NOTIFY
                   remainingTopUpOffersChanged)
    Q_PROPERTY(kippet::PendingDeletions pendingDeletions READ pendingDeletions WRITE setPendingDeletions NOTIFY
                   pendingDeletionsChanged)
    Q_PROPERTY(kippet::OptionalInteger bankSyncVersion READ bankSyncVersion WRITE setBankSyncVersion NOTIFY
                   bankSyncVersionChanged)
    Q_PROPERTY(kippet::OptionalTime lastAutomaticAttempt READ lastAutomaticAttempt WRITE setLastAutomaticAttempt
                   NOTIFY lastAutomaticAttemptChanged)
    Q_PROPERTY(kippet::OptionalDeletionReview appDeletionReview READ appDeletionReview WRITE setAppDeletionReview
                   NOTIFY appDeletionReviewChanged)
    Q_PROPERTY(kippet::PromoProducts products READ products WRITE setProducts NOTIFY productsChanged)
    Q_PROPERTY(kippet::Handoffs handoffs READ handoffs WRITE setHandoffs NOTIFY handoffsChanged)
    Q_PROPERTY(bool isWorking READ isWorking WRITE setIsWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(kippet::TextSet checkingAppleOffers READ checkingAppleOffers WRITE setCheckingAppleOffers NOTIFY
                   checkingAppleOffersChanged)
    Q_PROPERTY(kippet::OptionalTime lastSyncedAt READ lastSyncedAt WRITE setLastSyncedAt NOTIFY lastSyncedAtChanged)
    Q_PROPERTY(kippet::OptionalText offlineStorageError READ offlineStorageError WRITE setOfflineStorageError NOTIFY
                   offlineStorageErrorChanged)
    Q_PROPERTY(kippet::OptionalText errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(kippet::OptionalText importNotice READ importNotice WRITE setImportNotice NOTIFY importNoticeChanged)
    Q_PROPERTY(kippet::OptionalText notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(kippet::OptionalUuid iconWarmupGeneration READ iconWarmupGeneration WRITE setIconWarmupGeneration
                   NOTIFY iconWarmupGenerationChanged)
    Q_PROPERTY(bool iconWarmupRefreshPending READ iconWarmupRefreshPending WRITE setIconWarmupRefreshPending NOTIFY
                   iconWarmupRefreshPendingChanged)
    Q_PROPERTY(kippet::IconLoadCounts iconLoadsInFlight READ iconLoadsInFlight WRITE setIconLoadsInFlight NOTIFY
                   iconLoadsInFlightChanged)
    Q_PROPERTY(kippet::IconBytes iconCache READ iconCache WRITE setIconCache NOTIFY iconCacheChanged)
    Q_PROPERTY(kippet::TextSet loadingIcons READ loadingIcons WRITE setLoadingIcons NOTIFY loadingIconsChanged)
    Q_PROPERTY(kippet::PendingCompletions pending READ pending WRITE setPending NOTIFY pendingChanged)
    Q_PROPERTY(kippet::PreparedCodeIDs preparedIDs READ preparedIDs WRITE setPreparedIDs NOTIFY preparedIDsChanged)
    Q_PROPERTY(kippet::MasterCopies masterCopies READ masterCopies WRITE setMasterCopies NOTIFY masterCopiesChanged)
    Q_PROPERTY(kippet::PersonalRedemptions personalRedemptions READ personalRedemptions WRITE setPersonalRedemptions
                   NOTIFY personalRedemptionsChanged)
    Q_PROPERTY(bool isRedeemingOne READ isRedeemingOne WRITE setIsRedeemingOne NOTIFY isRedeemingOneChanged)
    Q_PROPERTY(bool restored READ restored WRITE setRestored NOTIFY restoredChanged)
    Q_PROPERTY(QUuid generation READ generation WRITE setGeneration NOTIFY generationChanged)
    Q_PROPERTY(quint64 catalogReadSequence READ catalogReadSequence WRITE setCatalogReadSequence NOTIFY
                   catalogReadSequenceChanged)
    Q_PROPERTY(kippet::MetadataRevisions metadataRevisions READ metadataRevisions WRITE setMetadataRevisions NOTIFY
                   metadataRevisionsChanged)
    Q_PROPERTY(kippet::PendingReservations pendingReservations READ pendingReservations WRITE setPendingReservations
                   NOTIFY pendingReservationsChanged)
    Q_PROPERTY(kippet::TextSet automaticImportRetries READ automaticImportRetries WRITE setAutomaticImportRetries
                   NOTIFY automaticImportRetriesChanged)

public:
    // The workspace name shown when the session names none.
    static inline const QString defaultWorkspaceName = QStringLiteral("Wharfen workspace");
    static inline const QString noWindowMessage = QStringLiteral("Open a Kippet window to sign in to Wharfen.");
    static inline const QString sessionNotRemovedPrefix =
        QStringLiteral("Signed out here, but the saved session could not be removed: ");
    static inline const QString unreadableSnapshotMessage =
        QStringLiteral("Saved offline codes could not be read. Contact support before syncing or reserving more.");
    static inline const QString liveListUnavailableMessage =
        QStringLiteral("Wharfen\u2019s live app list is unavailable. Try syncing again.");

    explicit WharfenSyncController(WharfenSyncDependencies dependencies, QObject *parent = nullptr);
    ~WharfenSyncController() override;

    // ---- observed state ----
    const OptionalMemberSession &session() const { return m_session; }
    bool hasLoadedCatalog() const { return m_hasLoadedCatalog; }
    const OptionalPromoPolicy &policy() const { return m_policy; }
    const TextSet &pausedTopUps() const { return m_pausedTopUps; }
    qint64 topUpCursor() const { return m_topUpCursor; }
    qint64 remainingTopUpOffers() const { return m_remainingTopUpOffers; }
    const PendingDeletions &pendingDeletions() const { return m_pendingDeletions; }
    const OptionalInteger &bankSyncVersion() const { return m_bankSyncVersion; }
    const OptionalTime &lastAutomaticAttempt() const { return m_lastAutomaticAttempt; }
    const OptionalDeletionReview &appDeletionReview() const { return m_appDeletionReview; }
    const PromoProducts &products() const { return m_products; }
    const Handoffs &handoffs() const { return m_handoffs; }
    bool isWorking() const { return m_isWorking; }
    const TextSet &checkingAppleOffers() const { return m_checkingAppleOffers; }
    const OptionalTime &lastSyncedAt() const { return m_lastSyncedAt; }
    const OptionalText &offlineStorageError() const { return m_offlineStorageError; }
    const OptionalText &errorMessage() const { return m_errorMessage; }
    const OptionalText &importNotice() const { return m_importNotice; }
    const OptionalText &notice() const { return m_notice; }
    const OptionalUuid &iconWarmupGeneration() const { return m_iconWarmupGeneration; }
    bool iconWarmupRefreshPending() const { return m_iconWarmupRefreshPending; }
    const IconLoadCounts &iconLoadsInFlight() const { return m_iconLoadsInFlight; }
    const IconBytes &iconCache() const { return m_iconCache; }
    const TextSet &loadingIcons() const { return m_loadingIcons; }
    const PendingCompletions &pending() const { return m_pending; }
    const PreparedCodeIDs &preparedIDs() const { return m_preparedIDs; }
    const MasterCopies &masterCopies() const { return m_masterCopies; }
    const PersonalRedemptions &personalRedemptions() const { return m_personalRedemptions; }
    bool isRedeemingOne() const { return m_isRedeemingOne; }
    bool restored() const { return m_restored; }
    const QUuid &generation() const { return m_generation; }
    quint64 catalogReadSequence() const { return m_catalogReadSequence; }
    const MetadataRevisions &metadataRevisions() const { return m_metadataRevisions; }
    const PendingReservations &pendingReservations() const { return m_pendingReservations; }
    const TextSet &automaticImportRetries() const { return m_automaticImportRetries; }

    // ---- constants ----
    const WharfenOfflineStore &offline() const { return m_offline; }
    WharfenIconStore &iconStore() { return m_iconStore; }
    WharfenPromoAPI *api() const { return m_api; }
    WharfenSignIn &auth() const { return *m_signIn; }
    const Clock &clock() const { return *m_clock; }

    // ---- companions, made on first use (SyncControllerCompanions.cpp) ----
    CodeGenerationCompanion &codeGeneration();
    CoordinatorCompanion &kippetPreferences();
    // Merges an App Store purchase check into the live app and saves.
    void applyPurchaseAvailability(const QString &productID, const QString &appStoreID,
                                   const WharfenPurchaseAvailability &availability);
    // Ready, and the product is a live, active app.
    bool canAccessProduct(const QString &productID) const;

    // ---- queries ----
    bool isSignedIn() const { return m_session.has_value(); }
    QString workspaceName() const;
    // Signed in, live app list loaded and no offline-storage error.
    bool isReady() const;

    // ---- session (SyncControllerSession.cpp) ----
    QCoro::Task<void> signIn();
    void signOut();
    // Once per run: reads the stored session and its snapshot, holding
    // isWorking until the snapshot is applied; then, when signed in, runs
    // the sync cycle.
    QCoro::Task<void> restoreAndSync();
    // Clears every per-account part of the state; writes nothing.
    void resetAccountState();

    // ---- error handling (SyncControllerErrors.cpp) ----
    void reportError(const std::exception_ptr &error, const QUuid &generation);
    enum class OperationFlag { working, redeemingOne };
    // Clears the flag only when the generation is still the given one.
    void finishOperation(const QUuid &generation, OperationFlag flag);

    // ---- offline snapshot (SyncControllerSnapshot.cpp) ----
    // The current state in snapshot form (lists are shared, not copied).
    WharfenOfflineSnapshot makeOfflineSnapshot() const;
    // Writes the current state for the signed-in account. Throws the
    // offline-storage error while one stands; writes nothing signed out.
    void persistOfflineState();
    // Saves the snapshot with one change made to it, and only then lets
    // `apply` change the controller; a failed save changes nothing. Waits
    // first for a queued save that is being written, and applies it.
    void saveFirst(const std::function<void(WharfenOfflineSnapshot &)> &change, const std::function<void()> &apply);
    // One save-first change of the save queue. `change` runs on the save
    // worker on the state in snapshot form (pure data: it must not touch the
    // controller); `apply` runs on the main thread once the changed snapshot
    // is on disk, given that snapshot.
    struct SaveStep {
        std::function<void(WharfenOfflineSnapshot &)> change;
        std::function<void(const WharfenOfflineSnapshot &)> apply;
    };
    // Save-first through the queue: when the earlier queued saves are
    // written and applied, `compute` makes the step from the state as it is
    // then (none: nothing to save), the snapshot is encoded and written on a
    // worker, and the step is applied on the main thread. Saves reach the
    // disk one at a time, in order. Throws the write's error (nothing
    // applied), what `compute` throws, or StaleGenerationError when a
    // sign-out came in between (the write may have happened; nothing is
    // applied to the new account).
    QCoro::Task<void> saveFirstQueued(std::function<std::optional<SaveStep>()> compute);
    // A step saved first on the main thread, like saveFirst.
    void saveFirst(const SaveStep &step);
    // Ends once every save queued before it is written and applied (or
    // failed); the controller may be gone then.
    QCoro::Task<void> queuedSavesSettled();
    // Waits for the queued save being written, if any, and applies it.
    // Every synchronous change of the state calls it before reading the
    // state it changes; it blocks only while a queued write is on the disk.
    void drainSaves();
    // Replaces the account's offline state with its snapshot, read on a
    // worker. An unreadable snapshot, or a device id that the settings could
    // not keep, sets offlineStorageError and throws.
    // Throws StaleGenerationError when a sign-out came in between or the
    // session is no longer that account's.
    QCoro::Task<void> loadOfflineState(QString memberID, QString workspaceID, QUuid generation);

    // ---- live app list (SyncControllerLiveList.cpp) ----
    QCoro::Task<void> refreshCatalog(memberauth::WharfenMemberSession session, QUuid generation);
    // True when a sync has completed (lastSyncedAt is set) by the time it
    // returns; never throws.
    QCoro::Task<bool> refreshCatalogIfIdle();
    WharfenPromoProduct mergingLocalMetadata(const WharfenPromoProduct &product, const PromoProducts &previous,
                                             const MetadataRevisions &revisionsAtStart) const;
    WharfenHandoff relabelingHandoff(const WharfenHandoff &handoff, const PromoProducts &previous) const;
    std::optional<WharfenPromoDetails> offerDetails(const WharfenHandoff &handoff) const;
    bool canKeepPrepared(const QString &key) const;
    bool canUseOffer(const QString &productID, const QString &offerID) const;

    // ---- sync cycle and automatic sync (SyncControllerCycle.cpp) ----
    // Sessions expiring within this many seconds are renewed by the cycle.
    static constexpr double sessionRefreshWindowSeconds = 604800;
    static constexpr std::chrono::seconds forcedAutomaticGap{2};
    static constexpr std::chrono::seconds automaticGap{30};
    // Brings the account up to date: session, completions, hidden apps, live
    // app list, saved codes, refills. Reports its failures; never throws.
    QCoro::Task<void> syncCycle();
    // The throttled sync of the application's loop: forced on activation and
    // when the network returns, else every 30 seconds while ready. The gap
    // is measured on the monotonic clock; `lastAutomaticAttempt` shows when.
    QCoro::Task<void> syncAutomatically(bool force);
    // "Sync Now": the cycle, then the coordinator's forced purchase scan.
    QCoro::Task<void> syncNow();

protected:
    class Operation;
    QCoro::Task<void> syncCycleBody(Operation operation, memberauth::WharfenMemberSession startSession);

private:
    void stampAutomaticAttempt();
    std::optional<std::chrono::steady_clock::time_point> m_lastAutomaticMonotonic;

public:

    // ---- hand-out state and status lists (SyncControllerHandoutState.cpp) ----
    // True while the app's multi-offer copy is unfinished: a pending copy is
    // saved, or the last copied message is not marked used.
    bool hasOpenMasterCopy(const QString &productID) const;
    // The return of the handoff's codes still held here: reserved, not
    // waiting for a deletion, not deleted and not in `leaveOut`; ids in
    // ascending order, action "release", a new id. None when no code is left.
    std::optional<WharfenPendingCompletion> handoffCodeRecords(const WharfenHandoff &handoff,
                                                               const TextSet &leaveOut) const;
    // The same return with every id to leave out already gathered (queued,
    // waiting for a deletion, deleted), for callers that walk every handoff.
    static std::optional<WharfenPendingCompletion> releaseOfHandoff(const WharfenHandoff &handoff,
                                                                    const TextSet &excluded);
    // Codes of the outbox waiting to be reported handed out, and returned.
    qint64 pendingHandouts() const;
    qint64 pendingReturns() const;
    // Saved handoffs of apps or offers no longer listed that still hold
    // reserved codes, each narrowed to those codes.
    Handoffs unlistedBanks() const;

    // ---- queued deletions (SyncControllerDeletions.cpp) ----
    // Sends the queued deletions one at a time, in order, while the outbox is
    // empty; applies and saves each confirmed one; drops one the service
    // refuses as stale once the live list and saved codes were reloaded.
    QCoro::Task<void> syncPendingDeletions(memberauth::WharfenMemberSession session, QUuid generation);

    // ---- Return Codes and Sign Out (SyncControllerReturn.cpp) ----
    static inline const QString preparedHandoutsBlocker =
        QStringLiteral("Mark your prepared handouts handed out, or set them aside, first.");
    static inline const QString masterCopyBlocker = QStringLiteral("Finish your Copy Several Offers selection first.");
    static inline const QString deletionsBlocker = QStringLiteral("Wait for code deletions to finish syncing.");
    static inline const QString reservationsBlocker =
        QStringLiteral("Wait for offline codes to finish downloading.");
    // Codes that returnCodesAndSignOut would give back.
    qint64 returnableCodeCount() const;
    // Why codes cannot be returned yet, or none.
    OptionalText signOutBlocker() const;
    // Queues and saves a return of every code held here, sends the outbox,
    // then removes this account's snapshot file and signs out. True when
    // all of that happened.
    QCoro::Task<bool> returnCodesAndSignOut();

    // Product id, ":" and receipt id to the redemptions with that key.
    static QMap<QString, QList<WharfenPersonalRedemption>>
    groupRedemptionsByHandoff(const QList<WharfenPersonalRedemption> &redemptions);

    // ---- saved-code list and hand-off refresh (SyncControllerSavedCodes.cpp) ----
    static inline const QString incompleteSavedCodeListMessage = QStringLiteral(
        "Wharfen returned an incomplete saved-code list. Your saved codes are unchanged; try syncing again.");
    static inline const QString largeSavedCodeListMessage = QStringLiteral(
        "This saved-code list is unusually large. Your saved codes are unchanged; contact support.");
    static inline const QString unconfirmedSavedCodeListMessage = QStringLiteral(
        "Wharfen could not confirm the saved-code list. Your saved codes are unchanged; try syncing again.");
    static constexpr qsizetype savedCodePageLimit = 100;
    static constexpr int savedCodePageCountLimit = 1000;
    // Fails like an answer that cannot be parsed (url domain, -1017): for
    // answers that decode but contradict their request or their paging.
    [[noreturn]] static void throwUnparseableAnswer();
    // Downloads this device's saved-code list and makes it `handoffs`, with
    // prepared hand-outs and redemptions pruned to match; saved before it is
    // shown. On failure, or when the generation changed, nothing changes.
    QCoro::Task<void> refreshSavedCodes(memberauth::WharfenMemberSession session, QUuid generation,
                                        CancellationToken token = {});
    // The list in pages (bankSyncVersion 2 or more) or in one answer.
    QCoro::Task<Handoffs> downloadSavedCodeList(memberauth::WharfenMemberSession session, QUuid generation,
                                                CancellationToken token = {});
    // The current state of the hand-out that holds the redemption's code, a
    // stand-in for one the service no longer has (404), or none.
    QCoro::Task<std::optional<WharfenHandoff>> refreshHandoff(WharfenPersonalRedemption redemption,
                                                             memberauth::WharfenMemberSession session,
                                                             QUuid generation);
    // Downloaded hand-outs ready to show: the `pending` completions applied,
    // names filled in from `products` or from what this device showed
    // (`shownHandoffs`). Pure data: runs on the save worker.
    static Handoffs mergingFreshHandoffs(const Handoffs &downloaded, const PendingCompletions &pending,
                                         const PromoProducts &products, const Handoffs &shownHandoffs);
    // The hand-out without its deleted codes, each code showing the state a
    // queued completion (of `completions`, else of `pending`) will give it.
    WharfenHandoff applyingPendingCompletions(const WharfenHandoff &handoff,
                                              const std::optional<PendingCompletions> &completions = std::nullopt) const;
    // The same with the completions of this hand-out only; the hand-out
    // itself when they change none of its codes.
    static WharfenHandoff handoffApplyingOwnCompletions(const WharfenHandoff &handoff,
                                                        const PendingCompletions &ofThisHandoff);
    // Every held hand-out as applyingPendingCompletions shows it with `completions`.
    Handoffs handoffsApplying(const PendingCompletions &completions) const;
    // The prepared code ids, without every entry that holds one of `codeIDs`.
    PreparedCodeIDs preparedWithout(const TextSet &codeIDs) const;
    // Re-reads this device's hand-outs of one app and merges them into
    // `handoffs` (the whole saved-code list with bankSyncVersion 2 or more).
    QCoro::Task<void> refreshHandoffs(QString productID, memberauth::WharfenMemberSession session, QUuid generation);

    // ---- device stock of an offer (SyncControllerStock.cpp) ----
    static inline const QString stockIDPrefix = QStringLiteral("pool:");
    static inline const QString pendingDeletionBlocksStockMessage =
        QStringLiteral("Sync the pending deletion before preparing more codes.");
    // "pool:" and the offer key.
    static QString stockID(const QString &productID, const QString &offerID);
    // The app with this id in `products`, and the app's offer with this id;
    // nullptr when there is none (or no app is given).
    static const WharfenPromoProduct *findProduct(const PromoProducts &products, const QString &productID);
    static const WharfenPromoPool *findOffer(const WharfenPromoProduct *product, const QString &offerID);
    // Code ids named by queued deletions; code ids the hand-outs report deleted.
    TextSet pendingDeletionCodeIDs() const;
    TextSet deletedCodeIDs() const;
    // The codes of the offer this device may still hand out, as one
    // synthetic hand-out named by its stock id.
    WharfenHandoff poolStock(const QString &productID, const QString &offerID) const;
    // The number of codes of poolStock of every offer this device holds
    // hand-outs of, by offer key, from one walk of the hand-outs.
    QHash<QString, qint64> stockSizes() const;
    // Every offer of the live app list by offer key; valid until `products`
    // changes.
    QHash<QString, const WharfenPromoPool *> listedOffers() const;
    // The current form of a shown hand-out (stock or service hand-out), or
    // none when the hand-out is gone.
    std::optional<WharfenHandoff> poolStockForHandoff(const WharfenHandoff &handoff) const;
    // Codes held by saved multi-offer copies not yet marked handed out.
    TextSet masterCopyHeldCodeIDs() const;
    // Every code id of every prepared hand-out.
    TextSet allPreparedCodeIDs() const;
    // Stock codes outside `excluded`, each with the hand-out that holds it.
    QList<WharfenSelectedCode> unpreparedCodes(const QString &productID, const QString &offerID,
                                               const TextSet &excluded) const;
    // Reserves codes until `wanted` unprepared codes are in stock; two
    // reservations at most, each of at most 100 codes.
    QCoro::Task<void> ensureUnpreparedStock(QString productID, QString offerID, qint64 wanted, TextSet excluded,
                                            memberauth::WharfenMemberSession session, QUuid generation);

    // ---- completion outbox (SyncControllerOutbox.cpp) ----
    static inline const QString handoffsSyncedNotice = QStringLiteral("Handoffs synced with Wharfen.");
    static inline const QString signInAgainShortMessage = QStringLiteral("Sign in again.");
    // Records handed-out codes (one "complete" record per hand-out) and
    // updates everything that refers to them; saved before memory changes.
    void queueCompletion(const QList<WharfenSelectedCode> &codes, const std::optional<QString> &masterProductID,
                         const std::optional<WharfenPersonalRedemption> &redemption);
    // The same through the save queue: the main thread is not held while
    // the snapshot is written. Throws like queueCompletion.
    QCoro::Task<void> queueCompletionSaved(QList<WharfenSelectedCode> codes, std::optional<QString> masterProductID,
                                           std::optional<WharfenPersonalRedemption> redemption);
    // queueCompletion's change, made from the current state.
    SaveStep completionStep(const QList<WharfenSelectedCode> &codes, const std::optional<QString> &masterProductID,
                            const std::optional<WharfenPersonalRedemption> &redemption);
    // Sends every queued record once, applying each answer as it comes.
    QCoro::Task<void> syncCompletions(memberauth::WharfenMemberSession session, QUuid generation);
    // syncCompletions as an operation of its own; reports, never throws.
    QCoro::Task<void> pushCompletions(QUuid generation);

    // ---- reservations and automatic refills (SyncControllerReservations.cpp) ----
    static constexpr qint64 topUpGroupSize = 8;
    // One reservation, saved before it is sent and replayed with the same
    // request id until the service answers or refuses it.
    QCoro::Task<std::optional<WharfenHandoff>> reserveCodes(QString productID, QString offerID, qint64 target,
                                                            memberauth::WharfenMemberSession session,
                                                            QUuid generation);
    // Replays, with its saved request id, each reservation of an offer that
    // is no longer in the live list; the service's answer settles it, and
    // its refusal (a 4xx other than 408) drops it without a message. Any
    // other failure ends the replay and is passed on.
    QCoro::Task<void> replayUnlistedReservations(memberauth::WharfenMemberSession session, QUuid generation,
                                                 CancellationToken token = {});
    // The replay of unlisted reservations, then one refill pass over up to
    // eight eligible offers, round-robin.
    QCoro::Task<void> topUpOffers(memberauth::WharfenMemberSession session, QUuid generation, bool reloadHandoffs,
                                  CancellationToken token = {});
    // The offer still waits for a refill to `target` codes.
    bool needsTopUp(const QString &productID, const QString &offerID, qint64 target) const;
    // The same for a listed offer (none: not listed) whose stock is known.
    bool needsTopUp(const WharfenPromoPool *offer, const QString &key, qint64 stock, qint64 target) const;

    // ---- code policy and Promo Page (SyncControllerPolicy.cpp) ----
    // Saves the account's code policy (expected revision: the current
    // policy's when none is given), then lifts every refill pause and runs a
    // refill pass. True when the service took the policy and the account did
    // not change meanwhile; failures are reported, never thrown.
    QCoro::Task<bool> savePolicy(qint64 offlineCodesPerDevice, qint64 defaultWebCodes,
                                 std::optional<qint64> expectedRevision = std::nullopt);
    // One offer's Promo Page distribution, or none (failures are reported).
    // Runs beside other operations.
    QCoro::Task<std::optional<WharfenPromoDistribution>> loadDistribution(QString productID, QString offerID);
    // Saves one offer's distribution against the update stamp it was read
    // with, then reloads the live app list. True when the service took it
    // and the account did not change meanwhile.
    QCoro::Task<bool> saveDistribution(QString productID, QString offerID, qint64 webCodeCount, bool enabled,
                                       QString expectedUpdatedAt);

private:
    // Awaits a follow-up step of an operation whose own change already
    // stands (a refill or reload after a save): a failure of the step is
    // reported, never thrown.
    static QCoro::Task<void> reportingFailure(Operation operation, QCoro::Task<void> step);

public:

    // ---- icon loading and warm-up (SyncControllerIcons.cpp) ----
    static constexpr int iconFetchLimit = 4;
    static constexpr qint64 iconFreshSeconds = 86400;
    static constexpr std::chrono::milliseconds iconSlotPoll{20};
    // The icon to show for the app: fetched during this sign-in, else saved.
    std::optional<QByteArray> iconData(const WharfenPromoProduct &product);
    // Changes whenever the account, the app or its icon URL changes; the
    // icon view restarts its load when it does.
    QString iconTaskID(const WharfenPromoProduct &product) const;
    // Fetches the live app's icon unless the saved one is fresh (same URL,
    // less than a day old) or the same icon is already being fetched; at most
    // iconFetchLimit fetches run at once. Silent: failures leave the
    // previous icon in place.
    QCoro::Task<void> loadIcon(WharfenPromoProduct product, CancellationToken token = {});

private:
    void finishIconLoad(const QUuid &generation, const QString &loadID);
    void releaseIconLoadSlot(const QUuid &generation);
    void finishIconWarmup(const QUuid &generation);
    // Loads the icons of `products` in batches of iconFetchLimit, then
    // finishes the warm-up of `generation`.
    static QCoro::Task<void> runIconWarmup(QPointer<WharfenSyncController> controller, QUuid generation,
                                           PromoProducts products, CancellationToken token);

public:

    // ---- used-code history reset (SyncControllerHistoryReset.cpp) ----
    static inline const QString historyResetConfirmation = QStringLiteral("RESET IMPORT HISTORY");
    static inline const QString refreshBeforeHistoryResetMessage =
        QStringLiteral("Refresh Wharfen before resetting code history.");
    static inline const QString unconfirmedHistoryResetMessage =
        QStringLiteral("The history reset could not be confirmed. Retry to check the same request.");
    static inline const QString historyChangedMessage =
        QStringLiteral("Code history changed on another device. Review it and confirm the reset again.");
    static inline const QString historyResetNotice =
        QStringLiteral("Used-code history reset for all apps. Codes can be imported again.");
    // The used codes of every live app, as last downloaded.
    qint64 rememberedUsedCodeCount() const;
    // A readable reset request is saved for the signed-in account.
    bool hasSavedHistoryReset() const;
    // Ready, idle, and nothing queued for the service.
    bool canResetImportHistory() const;
    // Resets the used-code history of all apps: the request is saved before
    // it is first sent and sent unchanged until the service confirms or
    // refuses it. True when the service confirmed it and the account did
    // not change meanwhile.
    QCoro::Task<bool> resetImportHistory();

    // ---- redeem one code on this device (SyncControllerRedeem.cpp) ----
    static inline const QString offerUnavailableMessage = QStringLiteral("This offer is no longer available.");
    static inline const QString sandboxCodesMessage =
        QStringLiteral("Sandbox codes must be entered in your Sandbox Apple Account settings.");
    static inline const QString offerExpiredMessage = QStringLiteral("This offer has expired.");
    static inline const QString noUnpreparedCodesMessage =
        QStringLiteral("No unprepared codes are available. Sync online or finish a saved selection.");
    static inline const QString noRedemptionLinkMessage =
        QStringLiteral("No valid Apple redemption link is available.");
    static inline const QString syncInProgressMessage =
        QStringLiteral("Sync is in progress. Try again when codes are ready.");
    static inline const QString savedCodeChangedMessage =
        QStringLiteral("This saved code changed while it was being checked. No other code was used.");
    static inline const QString savedCodeRemovedMessage =
        QStringLiteral("This saved code was removed from Wharfen. No other code was used.");
    static inline const QString redemptionPageNotOpenedMessage =
        QStringLiteral("Apple\u2019s redemption page could not be opened. This exact code is saved; retry its link "
                       "without using another code.");
    // Asks the desktop to open a link; true when it did.
    using UrlOpener = std::function<bool(const QUrl &)>;
    // The redemption link of a code of an offer with these details (none for
    // sandbox or expired offers); only a link that passes the redemption-link
    // check is ever given.
    std::optional<QUrl> redemptionLink(const WharfenPromoCode &code, const std::optional<WharfenPromoDetails> &details,
                                       const std::optional<QString> &appStoreID) const;
    // Why no code of the offer can be redeemed on this device now, or none.
    OptionalText redeemOneBlocker(const QString &productID, const QString &offerID) const;
    // Records one code of the offer as handed out and as the offer's saved
    // redemption, then opens its link; a link that did not open is opened
    // again next time instead of another code. The saved redemption with its
    // `opened` flag, or none when nothing was opened. Reports; never throws.
    QCoro::Task<std::optional<WharfenPersonalRedemption>> redeemOne(QString productID, QString offerID,
                                                                    UrlOpener open);
private:
    QCoro::Task<std::optional<WharfenPersonalRedemption>> redeemOneBody(QString productID, QString offerID,
                                                                        UrlOpener open, QUuid generation);
public:

    // ---- Apple batch lookup and offer verification (SyncControllerApple.cpp) ----
    static inline const QString appleLookupUnavailableReason = QStringLiteral("unavailable");
    static inline const QString appleLookupUnavailableMessage =
        QStringLiteral("Could not reach App Store Connect. Try again or enter the details manually.");
    static constexpr double appleRequestTimeoutSeconds = 35;
    // Asks the service to look a batch of an App Store Connect export up.
    // None when not ready, when a sign-out came in between, or when the
    // match does not fit the request (another app, another batch, not from
    // App Store Connect, an invalid batch id); the local "unavailable"
    // answer when the lookup failed in any way. Takes no flag, sends once,
    // reports nothing and never throws.
    QCoro::Task<std::optional<WharfenBatchResolution>> resolveAppleBatch(QString productID, QString batchID);
    // Asks the service to check the offer's batches (all, or those named)
    // with Apple again, one request per usable batch id, and folds each
    // fresh answer into the live app list, saved. An answer is applied only
    // while the offer still looks as it did before the first request;
    // otherwise the check ends. An answer older than what is shown is
    // skipped. Each attempt is first recorded with the coordinator (at
    // `attemptAt`, else now). Failures are reported only with
    // `reportsErrors`. Returns the number of requests sent; never throws.
    QCoro::Task<int> verifyAppleOffer(QString productID, QString offerID, std::optional<QStringList> batchIDs,
                                      bool reportsErrors, std::optional<QDateTime> attemptAt = std::nullopt,
                                      CancellationToken token = {});
    // Ends an offer's check: removes its key from checkingAppleOffers unless
    // a sign-out replaced the generation.
    void finishAppleOfferCheck(const QUuid &generation, const QString &key);

    // Companion wiring (SyncControllerCompanions.cpp).
    static inline const QString offlineSyncBusyMessage =
        QStringLiteral("Wharfen is already syncing. Finish offline sync again when it completes.");
    static inline const QString newOfferNotListedMessage =
        QStringLiteral("The new offer is not in the live app list yet. Sync again.");
    // After the service saved generated codes into an offer: reloads the live
    // app list and, where this device keeps offline codes of the offer,
    // downloads its saved codes (when the service keeps them) and reserves
    // its stock, then reloads the list once more. Holds isWorking; fails
    // with CancelledError when not ready or signed out meanwhile, and
    // passes every other failure on.
    QCoro::Task<void> finishOfflineSync(QString productID, QString offerID);

private:
    // The requests of verifyAppleOffer once its key is marked; the number sent.
    // Every answer is compared with the offer as it was before the first
    // request (its app's App Store id, its code total, its verification).
    QCoro::Task<int> checkAppleBatches(QString productID, QString offerID, OptionalText startAppStoreID,
                                       qint64 startTotal, WharfenAppleOfferVerification startVerification,
                                       QList<WharfenAppleBatchVerification> batches, bool reportsErrors,
                                       OptionalTime attemptAt, QUuid generation, CancellationToken token);

public:

    // ---- publication (SyncControllerPublication*.cpp) ----
    static inline const QString otherAccountImportMessage =
        QStringLiteral("This CSV belongs to another Wharfen account. Import it again for the signed-in account.");
    static inline const QString otherAccountPublicationMessage =
        QStringLiteral("Sign in to the account where this publication started.");
    static inline const QString unsavedImportMessage =
        QStringLiteral("Save this import on the device before publishing it.");
    static inline const QString appNotLiveMessage =
        QStringLiteral("This app is no longer Live. New imports require a Live app in Wharfen.");
    static inline const QString syncBeforeImportMessage =
        QStringLiteral("Sync with Wharfen before importing these codes.");
    static inline const QString publicNameMessage =
        QStringLiteral("Enter a public offer name of at most 160 characters.");
    static inline const QString reusableCodeMessage =
        QStringLiteral("A reusable custom offer must contain exactly one unique code.");
    static inline const QString sandboxPromoPageMessage =
        QStringLiteral("Sandbox codes cannot appear on the production promo page.");
    static inline const QString expiredPromoPageMessage = QStringLiteral("This offer has expired. Keep it private.");
    static inline const QString promoPageQuantityMessage =
        QStringLiteral("Choose a Promo Page quantity between zero and the number of imported codes.");
    static inline const QString olderSavedImportMessage =
        QStringLiteral("This older saved import cannot be checked automatically. Keep it and contact Support.");
    static inline const QString noCompletedImportMessage =
        QStringLiteral("No completed import was found for this app. Its saved request is preserved. Make the app "
                       "Live in Wharfen to retry, or contact Support.");
    static inline const QString offerChangedMessage = QStringLiteral(
        "This offer changed before its details were saved. Review the synced offer before retrying.");
    static inline const QString unconfirmedImportMessage =
        QStringLiteral("The import acknowledgement could not be confirmed. Retry the same import.");
    static inline const QString importReplayedNotice =
        QStringLiteral("Import already completed. Synced current inventory.");
    static inline const QString reusablePublishedNotice = QStringLiteral("Reusable code published to Wharfen.");
    static inline const QString chooseAppMessage = QStringLiteral("Choose the app for this import.");
    static inline const QString otherAppStoreAppMessage =
        QStringLiteral("These codes belong to a different App Store app. Choose the matching app.");
    static inline const QString promoPageChoiceMessage =
        QStringLiteral("Choose a valid Promo Page quantity, or keep these codes private.");
    static inline const QString saveImportFirstMessage = QStringLiteral("Save this import before continuing.");
    static constexpr qsizetype publicNameLimit = 160;
    static constexpr qint64 promoPageCodeLimit = 100000;
    // Freezes (when not yet frozen) and sends the publication of a saved
    // import: a new offer when offerID is none. Every attempt flag is saved
    // in the library before the request it describes, so a later call
    // resumes with the same client offer id and import request id. True
    // only when the service confirmed the import and the offer took it;
    // never throws, reports in errorMessage.
    QCoro::Task<bool> publishImport(class PromoOffer *offer, QString productID, std::optional<QString> offerID,
                                    QString name, bool publishToWebsite, std::optional<qint64> webCodeCount);
    // Applies a confirmed import to the offer and saves; throws on a request
    // id that is not the offer's, or a failed save (the offer is then left
    // as it was sent).
    void acknowledgeImport(class PromoOffer *offer, const struct WharfenImportResponse &answer,
                           const WharfenPromoDetails &frozenDetails);
    // The publish sheet: checks the form and target, writes and saves the
    // classification, then publishImport. False when it refused.
    QCoro::Task<bool> saveAndPublishImport(class PromoOffer *offer, struct OfferClassifyFields fields,
                                           QString productID, std::optional<QString> offerID, qint64 webCodeCount);
    // Drops a saved import that never reached the service. A published
    // offer keeps its record: only its pending publication ends. False
    // only when saving failed.
    bool cancelImport(class PromoOffer *offer);
    // Takes a refused publication back to a never-frozen import with a new
    // import request id. True when reset (and saved).
    bool restartPublicationReview(class PromoOffer *offer);
    // One row of the frozen codes file: both fields quoted, quotes doubled.
    static QString frozenCodeRow(const class OfferCode &code);
    // The frozen codes file of the codes, in their order.
    static QString frozenCodesCSV(const QList<class OfferCode *> &codes);
private:
    QCoro::Task<void> publicationBody(Operation operation, class PromoOffer *offer, QString productID,
                                      std::optional<QString> offerID, QString name, bool publishToWebsite,
                                      std::optional<qint64> webCodeCount, bool appIsLive, bool *confirmed);
    QCoro::Task<bool> freezePublication(Operation operation, class PromoOffer *offer, QString productID,
                                        std::optional<QString> offerID, QString name, bool publishToWebsite,
                                        std::optional<qint64> webCodeCount);
    QCoro::Task<void> sendPublication(Operation operation, class PromoOffer *offer, bool appIsLive);
    QCoro::Task<void> endRefusedPublication(Operation operation, class PromoOffer *offer, std::exception_ptr error);
public:

    // ---- automatic retry of saved imports (SyncControllerImportRetry.cpp) ----
    static inline const QString oneImportRetriedNotice =
        QStringLiteral("A saved import finished syncing to Wharfen.");
    static constexpr int importRetryIdleChecks = 20;
    // Publishes again, once per run of the application each, the frozen
    // publications of the signed-in account that the service has not
    // refused, after the controller is idle. The number that finished;
    // never throws.
    QCoro::Task<qint64> retrySavedImports(QList<class PromoOffer *> offers);
    // The key under which an offer is remembered as retried.
    static QString importRetryKey(const class PromoOffer &offer);
private:
    std::chrono::milliseconds m_importRetryPause;
public:

    // ---- offer details save (SyncControllerOfferDetails.cpp) ----
    static inline const QString publicNameMissingMessage = QStringLiteral("Enter a public offer name.");
    static inline const QString offerDetailsSavedNotice = QStringLiteral("Offer details saved to Wharfen.");
    // Stores an offer's public name and details on the service, merges the
    // answer into the live app list and saves the snapshot.
    QCoro::Task<bool> saveOfferDetails(QString productID, QString offerID, QString publicName,
                                       WharfenPromoDetails details, std::optional<QString> expectedUpdatedAt);
    // Every offer of the app takes the answer's stamp; the named offer also
    // its name and details.
    void applyOfferDetails(const struct WharfenPromoDetailsResponse &answer, const QString &productID);
    // The body of a details save: "publicName", "details" and, when given,
    // "expectedUpdatedAt".
    static QJsonObject offerDetailsBody(const QString &publicName, const WharfenPromoDetails &details,
                                        const std::optional<QString> &expectedUpdatedAt);

    // ---- prepared hand-outs and copying (SyncControllerPrepared.cpp) ----
    // The clipboard that copies of hand-outs are written to.
    Pasteboard &pasteboard() const { return *m_pasteboard; }
    // A code with no hand-out state, or "reserved": still this device's.
    static bool isHeldInReserve(const WharfenPromoCode &code);
    // The details give an expiry and it has come.
    bool hasExpired(const std::optional<WharfenPromoDetails> &details) const;
    static inline const QString deletionBlocksPreparingMessage =
        QStringLiteral("Finish syncing this offer's pending deletion before preparing more codes.");
    static inline const QString preparingWhileSyncingMessage =
        QStringLiteral("Preparing offline stock\u2026 Try again when syncing finishes.");
    static inline const QString connectForMoreCodesMessage =
        QStringLiteral("Connect to get more codes. Your saved codes remain available offline.");
    static inline const QString expiredOfferPreparingMessage =
        QStringLiteral("This offer has expired. Return unused codes instead of preparing a new handout.");
    static inline const QString customCodesNeedNoReservationsMessage =
        QStringLiteral("Reusable custom codes do not need reservations.");
    static inline const QString preparedCodesNotSavedPrefix = QStringLiteral("Could not save the prepared codes: ");
    static inline const QString preparedHandoutNotSavedPrefix =
        QStringLiteral("Could not save your prepared handout. Try again: ");
    static inline const QString clipboardRefusedMessage =
        QStringLiteral("The clipboard could not be updated. Try Copy again.");
    static constexpr qint64 maximumHandoutSize = 100;
    // "Only N codes are available on this device. Choose a smaller batch."
    static QString onlyCodesAvailableMessage(qint64 count);
    // The hand-out's prepared batch as it stands now: complete, or none.
    std::optional<WharfenHandoff> preparedCodes(const WharfenHandoff &handoff) const;
    // The offer's prepared batch: of its stock, else of its first hand-out
    // that has one.
    std::optional<WharfenHandoff> preparedHandout(const QString &productID, const QString &offerID) const;
    // Picks and saves a batch of `count` codes of the hand-out (or returns
    // the one prepared already); with `resizeExisting` the offer's batch is
    // made again at this size, its codes first. A code that another standing
    // batch of the offer holds is never picked.
    std::optional<WharfenHandoff> makePreparedHandout(const WharfenHandoff &handoff, qint64 count,
                                                      bool resizeExisting);
    // The same through the save queue: the batch is picked once the saves
    // before it are applied, and shown once it is on disk.
    QCoro::Task<std::optional<WharfenHandoff>> makePreparedHandoutSaved(WharfenHandoff handoff, qint64 count,
                                                                        bool resizeExisting);
    // A batch of the offer's stock, reserving more codes first when the
    // stock is short. Reports in errorMessage; never throws.
    QCoro::Task<std::optional<WharfenHandoff>> prepareHandout(QString productID, QString offerID, qint64 count,
                                                              bool resizeExisting);
    // Lets the offer's refills run again now that a hand-out was prepared;
    // none when that could not be saved (the batch stays prepared).
    std::optional<WharfenHandoff> resumeRefillsForHandout(const WharfenHandoff &handout);
    QCoro::Task<std::optional<WharfenHandoff>> resumeRefillsForHandoutSaved(WharfenHandoff handout);
private:
    // What makePreparedHandout picks from the current state: the batch to
    // show (none: nothing to show), and the prepared ids to save for it
    // (none: the batch stands already).
    struct PreparedPick {
        std::optional<WharfenHandoff> batch;
        std::optional<PreparedCodeIDs> prepared;
    };
    PreparedPick pickPreparedHandout(const WharfenHandoff &handoff, qint64 count, bool resizeExisting);
    // The offer's prepared ids with none of its batches left; none when it
    // has none.
    std::optional<PreparedCodeIDs> preparedWithoutOffer(const QString &productID, const QString &offerID) const;
public:
    // Prepares `count` codes of the offer (or takes its custom code) and
    // copies them as a message; the number copied, or none.
    QCoro::Task<std::optional<qint64>> copyPreparedCodes(QString productID, QString offerID, qint64 count);
private:
    std::shared_ptr<Pasteboard> m_pasteboard;
public:

    // ---- completing hand-outs (SyncControllerCompletion.cpp) ----
    static inline const QString masterCopyHoldsCodesMessage =
        QStringLiteral("These codes belong to a saved multiple-offer copy. Mark that copied selection used from "
                       "Copy Multiple Offers.");
    static inline const QString handoffNotSavedPrefix =
        QStringLiteral("Could not save this handoff. Keep the codes reserved and try again: ");
    static inline const QString markedHandedOutNotice =
        QStringLiteral("Marked handed out on this device. Waiting to sync with Wharfen.");
    static inline const QString setAsideNotice =
        QStringLiteral("Unused codes set aside. Automatic refills are paused for this offer until you prepare "
                       "another handout or save your reserve settings.");
    // Queues the hand-out's codes still in reserve as handed out ("complete")
    // or set aside ("release", which also pauses the offer's refills), saved
    // before anything changes, then sends the outbox when nothing else runs.
    // True when the completion was saved.
    QCoro::Task<bool> completeHandoff(WharfenHandoff handoff, bool setAside);
    // Re-reads this device's hand-outs of the app, unless an operation runs.
    QCoro::Task<void> reloadHandoffs(QString productID);
    // Forgets the offer's prepared hand-outs; a failed save restores them.
    void discardPreparedHandout(const QString &productID, const QString &offerID);
    // The same through the save queue; ends once the change is on disk and
    // applied, or failed (the batch then stays).
    QCoro::Task<void> discardPreparedHandoutSaved(QString productID, QString offerID);
    // The offer's saved redemption on this device while it can still be used.
    std::optional<WharfenPersonalRedemption> personalRedemption(const QString &productID,
                                                                const QString &offerID) const;
    // What whileWorking does with a failure of its step: report it with the
    // generation (before the flag is released), or rethrow it to the caller
    // (after the flag is released, even when the controller is gone).
    enum class StepFailure { report, rethrow };
    // Holds isWorking while `step` runs; the flag is released only while the
    // generation holds. True when the step finished without an error. The
    // caller checks that the flag was free.
    QCoro::Task<bool> whileWorking(QUuid generation, std::function<QCoro::Task<void>()> step,
                                   StepFailure failures = StepFailure::report);

    // ---- multi-offer copies (SyncControllerMultiOffer.cpp) ----
    static constexpr qint64 masterCopyQuantityLimit = 100;
    static inline const QString offerNoLongerListedMessage =
        QStringLiteral("One selected offer is no longer available. Review the quantities.");
    static inline const QString savedCopyUnavailableMessage =
        QStringLiteral("The saved copy contains codes no longer available. Review a new selection before copying.");
    static inline const QString copyDuringSyncMessage =
        QStringLiteral("Sync is in progress. Try Copy Selected again when it finishes.");
    static inline const QString selectedOfferGoneMessage =
        QStringLiteral("A selected offer expired or was removed. Review the selection.");
    static inline const QString reusableCopyMessage = QStringLiteral("Choose one copy of a reusable code.");
    static inline const QString selectionClipboardRefusedMessage =
        QStringLiteral("The clipboard could not be updated. Retry Copy Selected; the exact selection is saved.");
    static inline const QString masterCopyMarkedNotice =
        QStringLiteral("Marked the exact copied selection used. Queued for sync.");
    static inline const QString selectionUnsavedPrefix =
        QStringLiteral("Could not save this change. Your selection is unchanged: ");
    static inline const QString selectionKeptNotice =
        QStringLiteral("Unshared selection cleared. Its codes remain on this device.");
    static inline const QString selectionNothingReturnedNotice =
        QStringLiteral("Unshared selection cleared. No unused reserved codes remained to return.");
    // "Not enough unprepared codes are ready for <offer>. ..."
    static QString notEnoughCodesMessage(const QString &offerName);
    // "Unshared selection cleared. N unused code(s) ... queued to return ..."
    static QString selectionReturnedNotice(qint64 count);
    // How many codes of the offer a multi-offer copy can take: unprepared
    // stock here plus what the service still holds for this device; 1 or 0
    // for a reusable code; 0 for an offer that is gone, unusable or expired.
    qint64 masterCopyAvailableCount(const QString &productID, const QString &offerID) const;
    // One-time codes of the app's last copied message that are marked handed
    // out and still wait in the outbox; none while the message is unmarked.
    std::optional<TextSet> openMasterCopyCodeIDs(const QString &productID) const;
    // The saved message could be copied again exactly as it is.
    bool isMasterHandoutAvailable(const WharfenMasterHandout &handout) const;
    bool isMasterSelectionAvailable(const WharfenMasterOfferSelection &selection,
                                    const WharfenMasterHandout &handout) const;
    // "Copy Selected": picks the quantities (0 to 100 per offer id) from this
    // device's stock, topping it up first when short, saves the message as
    // the app's pending copy, writes it to the clipboard, then saves it as
    // copied. The number of codes copied, or none.
    QCoro::Task<std::optional<qint64>> copySelectedOffers(QString productID, QMap<QString, qint64> quantities);
    // "Mark Handed Out": queues the one-time codes of the last copied message
    // as handed out and sends the outbox. False when nothing was marked.
    QCoro::Task<bool> markMasterCopyUsed(QString productID);
    // Drops the app's unsent messages; with `returnCodes` their unused codes
    // are queued to go back to the service and the offers' refills pause.
    QCoro::Task<bool> clearUnsharedSelection(QString productID, bool returnCodes);

    // ---- deletion preview and code deletion (SyncControllerCodeDeletion.cpp) ----
    static inline const QString completionsBlockDeletionMessage =
        QStringLiteral("Sync pending handouts and returns before deleting codes.");
    static inline const QString previousDeletionMessage =
        QStringLiteral("Finish the previous deletion before starting another.");
    static inline const QString staleCodeSelectionMessage =
        QStringLiteral("Reload the current code selection before deleting.");
    // Code ids one preview or one deletion holds at most.
    static constexpr qsizetype deletionCodeLimit = 1000;
    // Sends the outbox and the queued deletions, then asks the service what
    // deleting the offer's codes would touch. The checked preview, or none
    // when refused, failed or stale; nothing of it is kept here.
    QCoro::Task<std::optional<WharfenDeletionPreview>> previewDeletion(QString productID, QString offerID);
    // Queues (saved first) one deletion of the chosen codes of the preview's
    // offer, or of the offer itself, and sends it. True only when the
    // service confirmed it within this call.
    QCoro::Task<bool> deleteSelectedCodes(WharfenDeletionPreview preview, QList<QString> codeIDs, bool deleteOffer,
                                          bool includeDeviceReservations);

private:
    // Sends the outbox; fails while a completion still waits in it, and,
    // before a new batch, while an earlier deletion is still queued.
    QCoro::Task<void> sendCompletionsBeforeDeleting(memberauth::WharfenMemberSession session, Operation operation,
                                                    bool newBatch);
    // A new queued deletion of the preview's offer with a new request id.
    static WharfenPendingDeletion newDeletion(const WharfenDeletionPreview &preview, QList<QString> codeIDs,
                                              bool deleteOffer, bool includeDeviceReservations);
    // The service's deletion preview of one offer, as answered.
    QCoro::Task<WharfenDeletionPreview> fetchDeletionPreview(QString productID, QString offerID,
                                                            memberauth::WharfenMemberSession session);
    // Saves the new deletions as the queue, shows them (and drops the app
    // review when asked), sends them and reloads the live list and saved
    // codes. True when the generation held and the service confirmed them all.
    QCoro::Task<bool> queueAndSendDeletions(PendingDeletions deletions, bool dropsReview,
                                            memberauth::WharfenMemberSession session, Operation operation);

public:

    // ---- whole-app code clearing (SyncControllerAppClearing.cpp) ----
    static inline const QString appNotListedMessage =
        QStringLiteral("This app is no longer in your live Wharfen app list.");
    static inline const QString staleAppSelectionMessage =
        QStringLiteral("Reload this app's current code selections before clearing codes.");
    static inline const QString noEligibleCodesNotice = QStringLiteral("No eligible codes are selected for deletion.");
    // Reloads the live list and fetches a deletion preview of every offer of
    // the app, one after another; the list becomes `appDeletionReview`.
    QCoro::Task<std::optional<QList<WharfenDeletionPreview>>> previewAppClear(QString productID);
    // Checks that `previews` is still the stored review, then queues and
    // sends one code deletion per offer with eligible codes. True when every
    // one was confirmed, or when no code was eligible.
    QCoro::Task<bool> clearAppCodes(QList<WharfenDeletionPreview> previews, bool unusedOnly,
                                    bool includeDeviceReservations);

private:
    // The deletions clearAppCodes would queue, or none when `previews` is
    // not the stored review of a listed app.
    std::optional<PendingDeletions> appClearingDeletions(const QList<WharfenDeletionPreview> &previews,
                                                         bool unusedOnly, bool includeDeviceReservations) const;

public:

Q_SIGNALS:
    void sessionChanged();
    void hasLoadedCatalogChanged();
    void policyChanged();
    void pausedTopUpsChanged();
    void topUpCursorChanged();
    void remainingTopUpOffersChanged();
    void pendingDeletionsChanged();
    void bankSyncVersionChanged();
    void lastAutomaticAttemptChanged();
    void appDeletionReviewChanged();
    void productsChanged();
    void handoffsChanged();
    void isWorkingChanged();
    void checkingAppleOffersChanged();
    void lastSyncedAtChanged();
    void offlineStorageErrorChanged();
    void errorMessageChanged();
    void importNoticeChanged();
    void noticeChanged();
    void iconWarmupGenerationChanged();
    void iconWarmupRefreshPendingChanged();
    void iconLoadsInFlightChanged();
    void iconCacheChanged();
    void loadingIconsChanged();
    void pendingChanged();
    void preparedIDsChanged();
    void masterCopiesChanged();
    void personalRedemptionsChanged();
    void isRedeemingOneChanged();
    void restoredChanged();
    void generationChanged();
    void catalogReadSequenceChanged();
    void metadataRevisionsChanged();
    void pendingReservationsChanged();
    void automaticImportRetriesChanged();

protected:
    // What an operation body is handed: its generation, and a check to make
    // after every suspension.
    class Operation {
    public:
        Operation(WharfenSyncController *controller, QUuid generation)
            : m_controller(controller), m_generation(std::move(generation))
        {
        }
        const QUuid &generation() const { return m_generation; }
        // The controller, or StaleGenerationError when it is gone or a
        // sign-out replaced the generation.
        WharfenSyncController &resume() const;
        bool isCurrent() const;
        // The controller while it exists, whatever its generation.
        QPointer<WharfenSyncController> controllerIfAlive() const { return m_controller; }

    private:
        QPointer<WharfenSyncController> m_controller;
        QUuid m_generation;
    };

    // The frame of an operation: refuses (returns false) while the flag is
    // set; otherwise sets the flag, clears errorMessage, runs the body,
    // reports its failure with the operation's generation and ends through
    // finishOperation. True when the body finished without an error.
    QCoro::Task<bool> runOperation(OperationFlag flag, std::function<QCoro::Task<void>(Operation)> body);

public:
    // Observed setters: store and notify only when the value differs.
    void setSession(const OptionalMemberSession &value);
    void setHasLoadedCatalog(bool value);
    void setPolicy(const OptionalPromoPolicy &value);
    void setPausedTopUps(const TextSet &value);
    void setTopUpCursor(qint64 value);
    void setRemainingTopUpOffers(qint64 value);
    void setPendingDeletions(const PendingDeletions &value);
    void setBankSyncVersion(const OptionalInteger &value);
    void setLastAutomaticAttempt(const OptionalTime &value);
    void setAppDeletionReview(const OptionalDeletionReview &value);
    void setProducts(const PromoProducts &value);
    void setHandoffs(const Handoffs &value);
    void setIsWorking(bool value);
    void setCheckingAppleOffers(const TextSet &value);
    void setLastSyncedAt(const OptionalTime &value);
    void setOfflineStorageError(const OptionalText &value);
    void setErrorMessage(const OptionalText &value);
    void setImportNotice(const OptionalText &value);
    void setNotice(const OptionalText &value);
    void setIconWarmupGeneration(const OptionalUuid &value);
    void setIconWarmupRefreshPending(bool value);
    void setIconLoadsInFlight(const IconLoadCounts &value);
    void setIconCache(const IconBytes &value);
    void setLoadingIcons(const TextSet &value);
    void setPending(const PendingCompletions &value);
    void setPreparedIDs(const PreparedCodeIDs &value);
    void setMasterCopies(const MasterCopies &value);
    void setPersonalRedemptions(const PersonalRedemptions &value);
    void setIsRedeemingOne(bool value);
    void setRestored(bool value);
    void setGeneration(const QUuid &value);
    void setCatalogReadSequence(quint64 value);
    void setMetadataRevisions(const MetadataRevisions &value);
    void setPendingReservations(const PendingReservations &value);
    void setAutomaticImportRetries(const TextSet &value);

private:
    // The one writer of offline snapshots: refuses while an offline-storage
    // error stands, writes nothing while signed out.
    void writeOfflineSnapshot(const WharfenOfflineSnapshot &snapshot);
    // Starts the icon warm-up after a new live app list.
    void startIconWarmup();
    void setFlag(OperationFlag flag, bool value);
    bool flag(OperationFlag flag) const;
    QCoro::Task<void> signInBody(Operation operation);

    // Constants.
    WharfenPromoAPI *m_api = nullptr;
    std::shared_ptr<WharfenSignIn> m_signIn;
    WharfenOfflineStore m_offline;
    // The texts of the last snapshot write, reused by the next one; shared
    // with the save being written (a sign-out starts a new one).
    std::shared_ptr<WharfenSnapshotText> m_snapshotText = std::make_shared<WharfenSnapshotText>();
    // The save queue (SyncControllerSnapshot.cpp): the queued save being
    // written, not yet applied, and the end of the queue (finished when the
    // last queued save is settled).
    struct SaveJob;
    std::shared_ptr<SaveJob> m_savingJob;
    QFuture<void> m_saveQueueEnd;
    void settleSave(const std::shared_ptr<SaveJob> &job);
    // Waits for the queued save on the disk without applying it.
    void finishSaveOnDisk();
    WharfenIconStore m_iconStore;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<SyncCompanionFactory> m_companionFactory;
    std::function<bool()> m_hasWindow;

    // Observed state.
    OptionalMemberSession m_session;
    bool m_hasLoadedCatalog = false;
    OptionalPromoPolicy m_policy;
    TextSet m_pausedTopUps;
    qint64 m_topUpCursor = 0;
    qint64 m_remainingTopUpOffers = 0;
    PendingDeletions m_pendingDeletions;
    OptionalInteger m_bankSyncVersion;
    OptionalTime m_lastAutomaticAttempt;
    OptionalDeletionReview m_appDeletionReview;
    PromoProducts m_products;
    Handoffs m_handoffs;
    bool m_isWorking = false;
    TextSet m_checkingAppleOffers;
    OptionalTime m_lastSyncedAt;
    OptionalText m_offlineStorageError;
    OptionalText m_errorMessage;
    OptionalText m_importNotice;
    OptionalText m_notice;
    std::optional<CancellationSource> m_iconWarmupTask;
    OptionalUuid m_iconWarmupGeneration;
    bool m_iconWarmupRefreshPending = false;
    IconLoadCounts m_iconLoadsInFlight;
    IconBytes m_iconCache;
    TextSet m_loadingIcons;
    PendingCompletions m_pending;
    PreparedCodeIDs m_preparedIDs;
    MasterCopies m_masterCopies;
    PersonalRedemptions m_personalRedemptions;
    bool m_isRedeemingOne = false;
    bool m_restored = false;
    QUuid m_generation;
    quint64 m_catalogReadSequence = 0;
    MetadataRevisions m_metadataRevisions;
    PendingReservations m_pendingReservations;
    TextSet m_automaticImportRetries;

    // Made on first use, never replaced.
    std::unique_ptr<CodeGenerationCompanion> m_codeGeneration;
    std::unique_ptr<CoordinatorCompanion> m_kippetPreferences;
};

} // namespace kippet

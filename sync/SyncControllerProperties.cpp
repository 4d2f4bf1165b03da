// Construction and the observed setters of the sync controller.

#include "sync/WharfenSyncController.h"

#include <QGuiApplication>
#include <QSettings>
#include <QWindow>

namespace kippet {

namespace {

// Stores the value and notifies only when it differs from the stored one.
template <class T, class Owner>
void assignObserved(Owner *owner, T &slot, const T &value, void (Owner::*changed)())
{
    // Breaks signal loops too: a handler that sets the same value again ends here.
    if (slot == value)
        return;
    // Stored before the signal goes out, so directly connected handlers that read the property see
    // the new value.
    slot = value;
    Q_EMIT(owner->*changed)();
}

// The cast gives null when there is no application object or only a QCoreApplication, as in a
// command-line run; the answer is then false and the window list is not asked for.
bool anyTopLevelWindow()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
           && !QGuiApplication::topLevelWindows().isEmpty();
}

} // namespace

// Fills each optional dependency that was left out with the application's own, so a caller can
// replace just the parts it needs. A fresh generation is drawn for every controller, which keeps
// it distinct from that of any other instance.
WharfenSyncController::WharfenSyncController(WharfenSyncDependencies dependencies, QObject *parent)
    : QObject(parent),
      m_api(dependencies.api),
      m_signIn(std::move(dependencies.signIn)),
      m_iconStore(dependencies.iconStore ? std::move(*dependencies.iconStore) : WharfenIconStore()),
      m_clock(dependencies.clock ? std::move(dependencies.clock) : Clock::system()),
      m_companionFactory(std::move(dependencies.companions)),
      m_hasWindow(dependencies.hasWindow ? std::move(dependencies.hasWindow) : anyTopLevelWindow),
      m_generation(QUuid::createUuid())
{
    // The API client has no fallback and must be supplied. Q_ASSERT checks this only in builds
    // that have assertions enabled.
    Q_ASSERT(m_api);
    if (dependencies.offline) {
        m_offline = std::move(*dependencies.offline);
    } else {
        // Created only when no store was passed in, so a caller with its own store does not touch
        // the application's settings here.
        QSettings settings;
        m_offline = WharfenOfflineStore::make(std::nullopt, settings);
    }
    m_pasteboard = dependencies.pasteboard ? std::move(dependencies.pasteboard) : systemPasteboard();
    // Tested after the move in the initializer list, so m_signIn is the one to look at;
    // dependencies.signIn has been moved from.
    if (!m_signIn)
        m_signIn = MemberAuthSignIn::application(std::make_shared<memberauth::SystemMemberAuthBrowser>());
    m_importRetryPause = dependencies.importRetryPause;
}

WharfenSyncController::~WharfenSyncController()
{
    // A queued save on the disk is finished, never cut off (nothing is
    // applied any more).
    finishSaveOnDisk();
    // Asks the warm-up to stop and does not wait for it here.
    if (m_iconWarmupTask)
        m_iconWarmupTask->cancel();
}

// Generates the setter bodies, so that change detection works alike for all of them. The type must
// be written without a bare comma: QHash<QString, int> would reach the preprocessor as two
// arguments, hence the aliases below. It also has to support ==, and the setter and the signal
// must be declared in the class.
#define KIPPET_OBSERVED_SETTER(Setter, Type, member, signal)                                                        \
    void WharfenSyncController::Setter(Type value) { assignObserved(this, member, value, &WharfenSyncController::signal); }

// Assigning one of these members directly skips its signal, so changes after construction belong
// in the setters. Setting the same error text twice emits errorMessageChanged once; a message that
// should be announced again has to be cleared to nullopt in between.
KIPPET_OBSERVED_SETTER(setSession, const OptionalMemberSession &, m_session, sessionChanged)
KIPPET_OBSERVED_SETTER(setHasLoadedCatalog, bool, m_hasLoadedCatalog, hasLoadedCatalogChanged)
KIPPET_OBSERVED_SETTER(setPolicy, const OptionalPromoPolicy &, m_policy, policyChanged)
KIPPET_OBSERVED_SETTER(setPausedTopUps, const TextSet &, m_pausedTopUps, pausedTopUpsChanged)
KIPPET_OBSERVED_SETTER(setTopUpCursor, qint64, m_topUpCursor, topUpCursorChanged)
KIPPET_OBSERVED_SETTER(setRemainingTopUpOffers, qint64, m_remainingTopUpOffers, remainingTopUpOffersChanged)
KIPPET_OBSERVED_SETTER(setPendingDeletions, const PendingDeletions &, m_pendingDeletions, pendingDeletionsChanged)
KIPPET_OBSERVED_SETTER(setBankSyncVersion, const OptionalInteger &, m_bankSyncVersion, bankSyncVersionChanged)
KIPPET_OBSERVED_SETTER(setLastAutomaticAttempt, const OptionalTime &, m_lastAutomaticAttempt,
                       lastAutomaticAttemptChanged)
KIPPET_OBSERVED_SETTER(setAppDeletionReview, const OptionalDeletionReview &, m_appDeletionReview,
                       appDeletionReviewChanged)
KIPPET_OBSERVED_SETTER(setProducts, const PromoProducts &, m_products, productsChanged)
KIPPET_OBSERVED_SETTER(setHandoffs, const Handoffs &, m_handoffs, handoffsChanged)
KIPPET_OBSERVED_SETTER(setIsWorking, bool, m_isWorking, isWorkingChanged)
KIPPET_OBSERVED_SETTER(setCheckingAppleOffers, const TextSet &, m_checkingAppleOffers, checkingAppleOffersChanged)
KIPPET_OBSERVED_SETTER(setLastSyncedAt, const OptionalTime &, m_lastSyncedAt, lastSyncedAtChanged)
KIPPET_OBSERVED_SETTER(setOfflineStorageError, const OptionalText &, m_offlineStorageError,
                       offlineStorageErrorChanged)
KIPPET_OBSERVED_SETTER(setErrorMessage, const OptionalText &, m_errorMessage, errorMessageChanged)
KIPPET_OBSERVED_SETTER(setImportNotice, const OptionalText &, m_importNotice, importNoticeChanged)
KIPPET_OBSERVED_SETTER(setNotice, const OptionalText &, m_notice, noticeChanged)
KIPPET_OBSERVED_SETTER(setIconWarmupGeneration, const OptionalUuid &, m_iconWarmupGeneration,
                       iconWarmupGenerationChanged)
KIPPET_OBSERVED_SETTER(setIconWarmupRefreshPending, bool, m_iconWarmupRefreshPending,
                       iconWarmupRefreshPendingChanged)
KIPPET_OBSERVED_SETTER(setIconLoadsInFlight, const IconLoadCounts &, m_iconLoadsInFlight, iconLoadsInFlightChanged)
KIPPET_OBSERVED_SETTER(setIconCache, const IconBytes &, m_iconCache, iconCacheChanged)
KIPPET_OBSERVED_SETTER(setLoadingIcons, const TextSet &, m_loadingIcons, loadingIconsChanged)
KIPPET_OBSERVED_SETTER(setPending, const PendingCompletions &, m_pending, pendingChanged)
KIPPET_OBSERVED_SETTER(setPreparedIDs, const PreparedCodeIDs &, m_preparedIDs, preparedIDsChanged)
KIPPET_OBSERVED_SETTER(setMasterCopies, const MasterCopies &, m_masterCopies, masterCopiesChanged)
KIPPET_OBSERVED_SETTER(setPersonalRedemptions, const PersonalRedemptions &, m_personalRedemptions,
                       personalRedemptionsChanged)
KIPPET_OBSERVED_SETTER(setIsRedeemingOne, bool, m_isRedeemingOne, isRedeemingOneChanged)
KIPPET_OBSERVED_SETTER(setRestored, bool, m_restored, restoredChanged)
KIPPET_OBSERVED_SETTER(setGeneration, const QUuid &, m_generation, generationChanged)
KIPPET_OBSERVED_SETTER(setCatalogReadSequence, quint64, m_catalogReadSequence, catalogReadSequenceChanged)
KIPPET_OBSERVED_SETTER(setMetadataRevisions, const MetadataRevisions &, m_metadataRevisions,
                       metadataRevisionsChanged)
KIPPET_OBSERVED_SETTER(setPendingReservations, const PendingReservations &, m_pendingReservations,
                       pendingReservationsChanged)
KIPPET_OBSERVED_SETTER(setAutomaticImportRetries, const TextSet &, m_automaticImportRetries,
                       automaticImportRetriesChanged)

#undef KIPPET_OBSERVED_SETTER

QString WharfenSyncController::workspaceName() const
{
    // Falls back both without a session and with a session that has no name. A name that is
    // present but empty is returned as it is.
    if (m_session && m_session->workspaceName)
        return *m_session->workspaceName;
    return defaultWorkspaceName;
}

// savePolicy, loadDistribution and saveDistribution dereference m_session on the strength of this
// answer, so it must stay false without a session. A recorded offline storage error blocks them
// too, even while signed in with a loaded catalog.
bool WharfenSyncController::isReady() const
{
    return isSignedIn() && m_hasLoadedCatalog && !m_offlineStorageError;
}

// Goes through the observed setters, so the change signals are sent when an operation is named by
// its flag instead of by a member. A new OperationFlag needs a case both here and in flag();
// without one, setting it does nothing and reading it gives false.
void WharfenSyncController::setFlag(OperationFlag which, bool value)
{
    switch (which) {
    case OperationFlag::working: setIsWorking(value); break;
    case OperationFlag::redeemingOne: setIsRedeemingOne(value); break;
    }
}

bool WharfenSyncController::flag(OperationFlag which) const
{
    switch (which) {
    case OperationFlag::working: return m_isWorking;
    case OperationFlag::redeemingOne: return m_isRedeemingOne;
    }
    // Reached only by a value that has no case above; the function needs a return on that path as
    // well.
    return false;
}

} // namespace kippet

#include "moc_WharfenSyncController.cpp"

// The member session: sign-in, launch restore, sign-out and the reset of
// everything that belongs to one account.

#include "sync/WharfenSyncController.h"

#include "memberauth/MemberAuthError.h"

namespace kippet {

QCoro::Task<void> WharfenSyncController::signIn()
{
    if (m_isWorking)
        co_return;
    if (!m_hasWindow()) {
        setErrorMessage(noWindowMessage);
        co_return;
    }
    QPointer<WharfenSyncController> self(this);
    const QUuid started = m_generation;
    co_await runOperation(OperationFlag::working, [](Operation operation) { return operation.resume().signInBody(operation); });
    if (!self || self->m_generation != started)
        co_return;
    if (self->m_session)
        co_await self->syncCycle();
}

QCoro::Task<void> WharfenSyncController::signInBody(Operation operation)
{
    // Kept apart from the controller: the session may have to be removed
    // after the controller is gone.
    const std::shared_ptr<WharfenSignIn> signInClient = m_signIn;
    memberauth::WharfenMemberSession session;
    try {
        session = co_await signInClient->signIn();
    } catch (const memberauth::MemberAuthError &error) {
        if (error.kind() == memberauth::MemberAuthError::Kind::browserCancelled)
            co_return; // the user closed the browser
        throw;
    }
    if (!operation.isCurrent()) {
        // Signed out while the browser was open. The sign-in library has
        // already stored the session; unless a later sign-in holds the
        // controller now, remove it, or it would return at the next launch.
        QPointer<WharfenSyncController> controller = operation.controllerIfAlive();
        if (!controller || !controller->m_session) {
            std::exception_ptr failure;
            try {
                auto removal = signInClient->clearSession();
                co_await std::move(removal);
            } catch (...) {
                failure = std::current_exception();
            }
            controller = operation.controllerIfAlive();
            if (failure && controller && !controller->m_session)
                controller->setErrorMessage(sessionNotRemovedPrefix + errorDescription(failure));
        }
        throw StaleGenerationError();
    }
    WharfenSyncController &self = operation.resume();
    self.resetAccountState();
    self.setSession(session);
    // A launch restore still owed (the keyring could not be read before)
    // has nothing left to do.
    self.setRestored(true);
    co_await self.loadOfflineState(session.identity.memberID, session.identity.workspaceID, operation.generation());
}

QCoro::Task<void> WharfenSyncController::restoreAndSync()
{
    if (m_isWorking)
        co_return;
    QPointer<WharfenSyncController> self(this);
    if (!m_restored) {
        setRestored(true);
        const QUuid started = m_generation;
        // Held until the stored account's snapshot is applied: a sign-in, a
        // sync or a second restore started meanwhile would work on empty
        // offline state and could save it over the real one.
        setIsWorking(true);
        bool storeFailed = false;
        try {
            std::optional<memberauth::WharfenMemberSession> stored;
            try {
                stored = co_await m_signIn->loadSession();
            } catch (const memberauth::MemberAuthError &e) {
                storeFailed = e.kind() == memberauth::MemberAuthError::Kind::sessionStoreFailure;
                throw;
            }
            if (!self || self->m_generation != started)
                throw StaleGenerationError();
            self->setSession(stored);
            if (stored)
                co_await self->loadOfflineState(stored->identity.memberID, stored->identity.workspaceID, started);
        } catch (...) {
            if (self)
                self->reportError(std::current_exception(), started);
        }
        if (!self)
            co_return;
        // The keyring could not be read (a locked one whose unlock was
        // dismissed): the error shows, and the next restore (the window
        // coming to the front) asks the keyring again. The account's offline
        // state stays as it is on disk until then.
        if (storeFailed && self->m_generation == started && !self->m_session)
            self->setRestored(false);
        self->finishOperation(started, OperationFlag::working);
        if (self->m_generation != started)
            co_return; // signed out meanwhile
    }
    if (self && self->m_session)
        co_await self->syncCycle();
}

namespace {

// Removes the stored session after a local sign-out. The keyring is reached
// in the background; a failure is shown while the controller still stands
// signed out in the sign-out's generation, so the member knows the session
// would come back at the next launch.
QCoro::Task<void> removeStoredSession(std::shared_ptr<WharfenSignIn> signIn,
                                      QPointer<WharfenSyncController> controller, QUuid generation)
{
    try {
        auto removal = signIn->clearSession();
        co_await std::move(removal);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (controller && controller->generation() == generation && !controller->isSignedIn())
            controller->setErrorMessage(WharfenSyncController::sessionNotRemovedPrefix + errorDescription(error));
    }
}

} // namespace

void WharfenSyncController::signOut()
{
    setGeneration(QUuid::createUuid());
    setSession(std::nullopt);
    resetAccountState();
    setIsWorking(false);
    auto removal = removeStoredSession(m_signIn, this, m_generation);
    Q_UNUSED(removal) // finishes on its own; dropping the task does not stop it
}

void WharfenSyncController::resetAccountState()
{
    // A save still being written keeps the texts it uses.
    m_snapshotText = std::make_shared<WharfenSnapshotText>();
    if (m_iconWarmupTask) {
        m_iconWarmupTask->cancel();
        m_iconWarmupTask.reset();
    }
    setIconWarmupGeneration(std::nullopt);
    setIconWarmupRefreshPending(false);
    kippetPreferences().reset();
    setMetadataRevisions({});
    codeGeneration().reset();
    setCheckingAppleOffers({});
    setMasterCopies({});
    setPersonalRedemptions({});
    setIsRedeemingOne(false);
    setPendingDeletions({});
    setBankSyncVersion(std::nullopt);
    setLastAutomaticAttempt(std::nullopt);
    setAppDeletionReview(std::nullopt);
    setPolicy(std::nullopt);
    setPausedTopUps({});
    setTopUpCursor(0);
    setRemainingTopUpOffers(0);
    setIconCache({});
    setLoadingIcons({});
    setOfflineStorageError(std::nullopt);
    setHasLoadedCatalog(false);
    setProducts({});
    setHandoffs({});
    setPending({});
    setLastSyncedAt(std::nullopt);
    setPendingReservations({});
    setPreparedIDs({});
    setNotice(std::nullopt);
    setImportNotice(std::nullopt);
    setErrorMessage(std::nullopt);
}

} // namespace kippet

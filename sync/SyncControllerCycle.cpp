// The sync cycle and its entry points. The cycle brings one account up to
// date in a fixed order; every step is an operation of its own concern, and
// this file decides which failure stops the cycle where.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "memberauth/MemberAuthError.h"

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

// Failures of the outbox that end the cycle at once; any other one waits
// until the live app list and the saved codes have been brought up to date.
bool stopsCycle(const std::exception_ptr &error)
{
    if (isCancellation(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status == 401;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> WharfenSyncController::syncCycle()
{
    if (!m_session || m_offlineStorageError)
        co_return;
    const WharfenMemberSession startSession = *m_session;
    // Built apart from the co_await: g++ 12 destroys a temporary made for a
    // by-value argument inside a co_await expression twice.
    std::function<QCoro::Task<void>(Operation)> body = [startSession](Operation operation) {
        return operation.resume().syncCycleBody(operation, startSession);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    co_await std::move(running);
}

QCoro::Task<void> WharfenSyncController::syncCycleBody(Operation operation, WharfenMemberSession startSession)
{
    const QUuid generation = operation.generation();

    // Session: renewed when it is about to expire; the stored one wins.
    const std::shared_ptr<WharfenSignIn> signIn = m_signIn;
    const QDateTime now = m_clock->now();
    std::optional<WharfenMemberSession> stored;
    auto refreshing = signIn->sessionRefreshingIfNeeded(now, sessionRefreshWindowSeconds);
    stored = co_await std::move(refreshing);
    WharfenSyncController *self = &operation.resume();
    WharfenMemberSession session = startSession;
    if (stored)
        session = *stored;
    if (session.identity.memberID != startSession.identity.memberID
        || session.identity.workspaceID != startSession.identity.workspaceID)
        throw memberauth::MemberAuthRefreshError(memberauth::MemberAuthRefreshError::Kind::identityMismatch);
    self->setSession(session);
    self->kippetPreferences().updateSession(session);

    // Completions first; an ordinary failure is shown at the end.
    std::exception_ptr outboxError;
    try {
        auto completions = self->syncCompletions(session, generation);
        co_await std::move(completions);
    } catch (...) {
        outboxError = std::current_exception();
    }
    if (outboxError && stopsCycle(outboxError))
        std::rethrow_exception(outboxError);
    self = &operation.resume();

    // Queued deletions wait while a completion could not be sent; their own
    // failure ends the cycle.
    if (!outboxError) {
        auto deletions = self->syncPendingDeletions(session, generation);
        co_await std::move(deletions);
        self = &operation.resume();
    }

    co_await self->kippetPreferences().syncVisibility();
    self = &operation.resume();

    auto catalog = self->refreshCatalog(session, generation);
    co_await std::move(catalog);
    self = &operation.resume();

    if (self->m_bankSyncVersion.value_or(0) >= 1) {
        auto savedCodes = self->refreshSavedCodes(session, generation);
        co_await std::move(savedCodes);
        self = &operation.resume();
    }
    if (outboxError)
        std::rethrow_exception(outboxError);
    const bool reloadHandoffs = self->m_bankSyncVersion.value_or(0) < 1;
    auto refills = self->topUpOffers(session, generation, reloadHandoffs);
    co_await std::move(refills);
}

void WharfenSyncController::stampAutomaticAttempt()
{
    setLastAutomaticAttempt(m_clock->now());
    m_lastAutomaticMonotonic = m_clock->monotonicNow();
}

QCoro::Task<void> WharfenSyncController::syncAutomatically(bool force)
{
    if (m_isWorking)
        co_return;
    if (!force && !isReady())
        co_return;
    // Measured on the monotonic clock: a wall clock set back must not hold
    // automatic syncs off. A reset account (no attempt shown) waits for none.
    const std::chrono::steady_clock::duration gap = force ? forcedAutomaticGap : automaticGap;
    if (m_lastAutomaticAttempt && m_lastAutomaticMonotonic
        && m_clock->monotonicNow() - *m_lastAutomaticMonotonic < gap)
        co_return;
    stampAutomaticAttempt();
    QPointer<WharfenSyncController> self(this);
    co_await restoreAndSync();
    if (self)
        self->stampAutomaticAttempt();
}

QCoro::Task<void> WharfenSyncController::syncNow()
{
    QPointer<WharfenSyncController> self(this);
    co_await syncCycle();
    if (!self)
        co_return;
    if (self->m_session)
        self->kippetPreferences().updateSession(*self->m_session);
    self->kippetPreferences().startPurchaseScan(true, std::nullopt);
}

} // namespace kippet

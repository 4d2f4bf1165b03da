// Completing hand-outs: codes handed out or set aside leave this device's
// stock at once (saved first, sent later through the outbox), and the small
// pieces around hand-outs: reloading an app's hand-outs, forgetting a
// prepared hand-out, the saved redemption of an offer, the end of an Apple
// offer check.

#include "sync/WharfenSyncController.h"

#include "platform/Uuid.h"

namespace kippet {

// Changes to hand-outs are worked out from the controller's current state, written to the offline
// snapshot and only then shown in memory. completeHandoff and discardPreparedHandoutSaved do this
// through the save queue, where a step computes its change when its turn comes, while
// discardPreparedHandout drains the queue and saves directly. Work that occupies the controller
// runs inside whileWorking, which sets the working flag, catches the failure and finishes the
// operation. A weak pointer, and where the account matters the generation, is checked after a
// suspension before the controller is touched again.
QCoro::Task<bool> WharfenSyncController::completeHandoff(WharfenHandoff handoff, bool setAside)
{
    if (!isReady())
        co_return false;
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;

    // The change is made in the save queue, from the state as it is when
    // the saves before it are applied; none when nothing is to be done.
    bool saved = false;
    // saved is captured by reference and lives in this coroutine's frame, which stays in place
    // while the queued save is awaited.
    QCoro::Task<void> saving = saveFirstQueued([this, handoff, setAside, &saved]() -> std::optional<SaveStep> {
        if (!isReady())
            return std::nullopt;
        const std::optional<WharfenHandoff> current = poolStockForHandoff(handoff);
        if (!current)
            return std::nullopt;

        // IDs from the caller's copy, which may be older than the stock read just above.
        TextSet givenIDs;
        for (const WharfenPromoCode &code : handoff.codes)
            givenIDs.insert(code.id);
        // One held code is enough to refuse the whole hand-out; no part of it is completed.
        if (givenIDs.intersects(masterCopyHeldCodeIDs())) {
            setErrorMessage(masterCopyHoldsCodesMessage);
            return std::nullopt;
        }
        TextSet toComplete;
        // Takes the codes that were both given and are still held. With A, B and C given and C no
        // longer in reserve, A and B remain.
        for (const WharfenPromoCode &code : current->codes) {
            if (givenIDs.contains(code.id) && isHeldInReserve(code))
                toComplete.insert(code.id);
        }
        // Repeating a finished hand-out ends here: nothing is queued twice, and the caller gets
        // false without an error message.
        if (toComplete.isEmpty())
            return std::nullopt;

        const QString action = setAside ? QStringLiteral("release") : QStringLiteral("complete");
        PendingCompletions completions;
        qsizetype queuedCodes = 0;
        // The codes of one offer may be spread over several hand-outs, and a completion names a
        // single hand-out, so one is made for each that holds some of the codes.
        for (const WharfenHandoff &held : std::as_const(m_handoffs)) {
            if (held.productId != handoff.productId || held.offerId != handoff.offerId)
                continue;
            QList<QString> codeIDs;
            for (const WharfenPromoCode &code : held.codes) {
                if (toComplete.contains(code.id) && isHeldInReserve(code))
                    codeIDs.append(code.id);
            }
            if (codeIDs.isEmpty())
                continue;
            // Counts per hand-out, to be compared with the distinct codes. If A sits in two
            // hand-outs the count is 2 against 1, and if it sits in none it is 0 against 1; both
            // give up before anything is saved.
            queuedCodes += codeIDs.size();
            completions.append(WharfenPendingCompletion{uuid::newId(), held.productId, held.id, codeIDs, action});
        }
        // Each code must be held by exactly one of this device's hand-outs.
        if (queuedCodes != toComplete.size())
            return std::nullopt;

        // New completions go behind the waiting ones, and the hand-outs are then derived from the
        // whole outbox, not just from the additions.
        const PendingCompletions pending = m_pending + completions;
        const Handoffs handoffs = handoffsApplying(pending);
        const PreparedCodeIDs prepared = preparedWithout(toComplete);
        // Setting codes aside also pauses top-ups for this offer; handing them out leaves the set
        // as it was.
        TextSet paused = m_pausedTopUps;
        if (setAside)
            paused.insert(offerKey(handoff.productId, handoff.offerId));

        SaveStep step;
        // All four parts go into one snapshot, so the stored stock cannot lack a code whose
        // completion was not stored with it. The values are captured by copy because the step
        // outlives this lambda's locals.
        step.change = [handoffs, pending, prepared, paused](WharfenOfflineSnapshot &snapshot) {
            snapshot.handoffs = handoffs;
            snapshot.pending = pending;
            snapshot.prepared = prepared;
            snapshot.pausedTopUps = QList<QString>(paused.begin(), paused.end());
        };
        // Setting saved here is what lets the code after the wait tell a real save from a step
        // that found nothing to do.
        step.apply = [this, paused, &saved](const WharfenOfflineSnapshot &written) {
            setPending(written.pending);
            setHandoffs(written.handoffs);
            setPreparedIDs(written.prepared);
            setPausedTopUps(paused);
            saved = true;
        };
        return step;
    });
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the failure is looked at, so an error from a replaced account is not shown to
    // the next one.
    if (!self || self->m_generation != generation)
        co_return false;
    if (failure) {
        self->setErrorMessage(handoffNotSavedPrefix + errorDescription(failure));
        co_return false;
    }
    if (!saved)
        co_return false;
    // Shown before the push, because the saved outbox entry already settles the hand-out on this
    // device.
    self->setNotice(setAside ? setAsideNotice : markedHandedOutNotice);

    // The push is this operation's own only while nothing else runs; a
    // running sync sends the completion with its own outbox pass.
    QCoro::Task<void> pushing = self->pushCompletions(generation);
    co_await std::move(pushing);
    co_return true;
}

QCoro::Task<void> WharfenSyncController::reloadHandoffs(QString productID)
{
    // Dropped, not postponed, while another operation runs.
    if (!isReady() || m_isWorking)
        co_return;
    std::function<QCoro::Task<void>()> step = [this, productID, session = *m_session, generation = m_generation] {
        return refreshHandoffs(productID, session, generation);
    };
    QCoro::Task<bool> running = whileWorking(m_generation, std::move(step));
    co_await std::move(running);
}

QCoro::Task<bool> WharfenSyncController::whileWorking(QUuid generation, std::function<QCoro::Task<void>()> step,
                                                      StepFailure failures)
{
    QPointer<WharfenSyncController> self(this);
    setIsWorking(true);
    std::exception_ptr failure;
    try {
        // step is a by-value parameter and so lives in this frame. That keeps the captures of a
        // lambda coroutine alive until its task has finished.
        QCoro::Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
        // Kept aside so that the operation is finished on the failing path as well.
        failure = std::current_exception();
    }
    if (self && failure && failures == StepFailure::report)
        self->reportError(failure, generation);
    if (self)
        self->finishOperation(generation, OperationFlag::working);
    // Needs no living controller: the caller gets its exception even if the controller was
    // destroyed during the step.
    if (failure && failures == StepFailure::rethrow)
        std::rethrow_exception(failure);
    co_return !failure;
}

// A prepared batch can be filed under the offer's stock ID or under the ID of one of its
// hand-outs, so both kinds of key are removed. An empty result means there was none and spares the
// callers a save.
std::optional<PreparedCodeIDs> WharfenSyncController::preparedWithoutOffer(const QString &productID,
                                                                        const QString &offerID) const
{
    PreparedCodeIDs prepared = m_preparedIDs;
    bool removed = prepared.remove(stockID(productID, offerID)) > 0;
    for (const WharfenHandoff &handoff : std::as_const(m_handoffs)) {
        // The removal stands left of the || on purpose; the other way round, a first hit would
        // keep later entries from being removed.
        if (handoff.productId == productID && handoff.offerId == offerID)
            removed = prepared.remove(handoff.id) > 0 || removed;
    }
    if (!removed)
        return std::nullopt;
    return prepared;
}

void WharfenSyncController::discardPreparedHandout(const QString &productID, const QString &offerID)
{
    // Queued saves may still change the prepared batches, so they are finished before the new
    // value is worked out from them.
    drainSaves();
    const std::optional<PreparedCodeIDs> prepared = preparedWithoutOffer(productID, offerID);
    if (!prepared)
        return;
    try {
        saveFirst([&](WharfenOfflineSnapshot &snapshot) { snapshot.prepared = *prepared; },
                  [&] { setPreparedIDs(*prepared); });
    } catch (...) {
        // The batch stays as it was; the user may simply try again.
    }
}

// The queued counterpart of discardPreparedHandout: the remaining batches are computed inside the
// step, so no draining is needed.
QCoro::Task<void> WharfenSyncController::discardPreparedHandoutSaved(QString productID, QString offerID)
{
    QCoro::Task<void> saving = saveFirstQueued([this, productID, offerID]() -> std::optional<SaveStep> {
        const std::optional<PreparedCodeIDs> prepared = preparedWithoutOffer(productID, offerID);
        if (!prepared)
            return std::nullopt;
        SaveStep step;
        step.change = [prepared = *prepared](WharfenOfflineSnapshot &snapshot) { snapshot.prepared = prepared; };
        step.apply = [this](const WharfenOfflineSnapshot &written) { setPreparedIDs(written.prepared); };
        return step;
    });
    try {
        co_await std::move(saving);
    } catch (...) {
        // The batch stays as it was; the user may simply try again.
    }
}

std::optional<WharfenPersonalRedemption> WharfenSyncController::personalRedemption(const QString &productID,
                                                                                   const QString &offerID) const
{
    // The checks run against current state on each call; a redemption that fails one is withheld
    // here but stays stored.
    if (!canUseOffer(productID, offerID))
        return std::nullopt;
    const auto saved = m_personalRedemptions.constFind(offerKey(productID, offerID));
    if (saved == m_personalRedemptions.constEnd())
        return std::nullopt;
    const QString &codeID = saved->selected.code.id;
    // A code waiting for deletion is hidden right away, before the service has answered.
    if (pendingDeletionCodeIDs().contains(codeID) || deletedCodeIDs().contains(codeID))
        return std::nullopt;
    const WharfenPromoPool *offer = findOffer(findProduct(m_products, productID), offerID);
    if (!offer || hasExpired(offer->details))
        return std::nullopt;
    if (offer->details && offer->details->environment == QLatin1String("sandbox"))
        return std::nullopt;
    // A reusable redemption counts only while its code is still the offer's custom code. If the
    // offer's code was replaced or removed, the saved one is withheld.
    if (saved->reusable && (!offer->customCode || offer->customCode->id != codeID))
        return std::nullopt;
    return *saved;
}

} // namespace kippet

// Prepared hand-outs and copying them: a fixed batch of codes of one offer,
// picked from this device's stock and saved before it is shown, so that the
// same codes stay on screen until they are handed out or set aside; and the
// copy of such a batch (or of an offer's reusable code) as a message.

#include "sync/WharfenSyncController.h"

#include "api/livelist/LiveListDerived.h"

namespace kippet {

using memberauth::WharfenMemberSession;


// Keeps a prepared batch as a list of code IDs under a hand-out's id in m_preparedIDs and looks
// the codes up in the current stock whenever the batch is read. A code can be in a batch while its
// hand-off state is absent or "reserved". pickPreparedHandout works out a batch without storing
// it; makePreparedHandout saves it directly, makePreparedHandoutSaved through the save queue.
// prepareHandout is the full path: it waits for queued saves, returns a standing batch or fetches
// missing stock, saves the new batch and ends the offer's refill pause. copyPreparedCodes builds
// on it and writes the message to the pasteboard.
bool WharfenSyncController::isHeldInReserve(const WharfenPromoCode &code)
{
    return !code.handoffState || *code.handoffState == QLatin1String("reserved");
}

// Missing details or a missing end date count as not expired. The end itself is already too late:
// with an end of 12:00:00, 11:59:59 still passes and 12:00:00 does not.
bool WharfenSyncController::hasExpired(const std::optional<WharfenPromoDetails> &details) const
{
    if (!details)
        return false;
    const std::optional<QDateTime> end = details->expirationDate();
    return end && m_clock->now() >= *end;
}

QString WharfenSyncController::onlyCodesAvailableMessage(qint64 count)
{
    return QStringLiteral("Only %1 codes are available on this device. Choose a smaller batch.").arg(count);
}

// Rebuilds the saved batch from its IDs and today's stock. The passed hand-out serves only to name
// the offer and the key; the codes and details returned are the current ones.
std::optional<WharfenHandoff> WharfenSyncController::preparedCodes(const WharfenHandoff &handoff) const
{
    if (!canUseOffer(handoff.productId, handoff.offerId))
        return std::nullopt;
    // value() gives an empty list for an unknown key, so a missing entry and an empty one both
    // mean that no batch is prepared.
    const QList<QString> ids = m_preparedIDs.value(handoff.id);
    if (ids.isEmpty())
        return std::nullopt;
    std::optional<WharfenHandoff> current = poolStockForHandoff(handoff);
    if (!current)
        return std::nullopt;
    const std::optional<WharfenPromoDetails> details = offerDetails(*current);
    if (hasCustomCodeKind(details) || hasExpired(details))
        return std::nullopt;
    QList<WharfenPromoCode> codes;
    // Walks the saved IDs and not the stock, so the batch keeps its order on screen. With A, B, C
    // saved and C no longer in reserve, the result is nullopt, not A and B.
    for (const QString &id : ids) {
        const auto found = std::find_if(current->codes.begin(), current->codes.end(), [&](const WharfenPromoCode &c) {
            return c.id == id && isHeldInReserve(c);
        });
        // Shown complete or not at all.
        if (found == current->codes.end())
            return std::nullopt;
        codes.append(*found);
    }
    current->codes = codes;
    current->details = details;
    return current;
}

// The batch of the pooled stock goes before those of single hand-outs; among these, the first in
// list order that is still complete wins.
std::optional<WharfenHandoff> WharfenSyncController::preparedHandout(const QString &productID,
                                                                     const QString &offerID) const
{
    if (std::optional<WharfenHandoff> ofStock = preparedCodes(poolStock(productID, offerID)))
        return ofStock;
    for (const WharfenHandoff &handoff : m_handoffs) {
        if (handoff.productId != productID || handoff.offerId != offerID)
            continue;
        if (std::optional<WharfenHandoff> prepared = preparedCodes(handoff))
            return prepared;
    }
    return std::nullopt;
}

// Three results are possible: a batch without a map means a standing batch that needs no save, a
// batch with a map means a new one the caller must save, and an empty pick means refusal.
// m_preparedIDs itself is not changed here, though an error message may be set.
WharfenSyncController::PreparedPick WharfenSyncController::pickPreparedHandout(const WharfenHandoff &handoff,
                                                                             qint64 count, bool resizeExisting)
{
    // A resize looks for a batch anywhere in the offer, otherwise only under this hand-out's key.
    // With 5 codes standing and a count of 8, a resize goes on to pick anew, while a plain call
    // returns the 5 and ignores the count.
    const std::optional<WharfenHandoff> existing =
        resizeExisting ? preparedHandout(handoff.productId, handoff.offerId) : preparedCodes(handoff);
    if (existing && (!resizeExisting || existing->codes.size() == count))
        return {existing, std::nullopt};
    if (!m_session || !canUseOffer(handoff.productId, handoff.offerId))
        return {};
    std::optional<WharfenHandoff> current = poolStockForHandoff(handoff);
    if (!current)
        return {};
    const std::optional<WharfenPromoDetails> details = offerDetails(*current);
    if (hasExpired(details)) {
        setErrorMessage(expiredOfferPreparingMessage);
        return {};
    }
    if (hasCustomCodeKind(details)) {
        setErrorMessage(customCodesNeedNoReservationsMessage);
        return {};
    }

    // Codes held by master copies are barred in both modes, even when the batch being resized
    // contains them.
    TextSet held = masterCopyHeldCodeIDs();
    if (!resizeExisting) {
        // A code stays in one prepared batch at a time: the batches of this
        // offer that still stand under other keys keep theirs. (A resize
        // replaces every batch of the offer, so nothing is held then.)
        const auto holdBatch = [&](const WharfenHandoff &other) {
            // This hand-out's own entry is about to be replaced, so its codes must not block the
            // new pick.
            if (other.id == handoff.id)
                return;
            if (const std::optional<WharfenHandoff> standing = preparedCodes(other)) {
                for (const WharfenPromoCode &code : standing->codes)
                    held.insert(code.id);
            }
        };
        // Checked before building the pooled stock, which is needed only if a batch was saved
        // under that key.
        if (m_preparedIDs.contains(stockID(handoff.productId, handoff.offerId)))
            holdBatch(poolStock(handoff.productId, handoff.offerId));
        for (const WharfenHandoff &other : std::as_const(m_handoffs)) {
            if (other.productId == handoff.productId && other.offerId == handoff.offerId)
                holdBatch(other);
        }
    }
    QList<WharfenPromoCode> available;
    for (const WharfenPromoCode &code : std::as_const(current->codes)) {
        if (isHeldInReserve(code) && !held.contains(code.id))
            available.append(code);
    }
    // The codes of the batch being resized first, then the rest in stock
    // order; a code that two hand-outs list is picked once.
    QList<WharfenPromoCode> order;
    TextSet chosen;
    const auto choose = [&](const WharfenPromoCode &code) {
        if (!chosen.contains(code.id)) {
            chosen.insert(code.id);
            order.append(code);
        }
    };
    // Example: with A, B standing and C, A, B, D in stock, a resize to 3 gives A, B, C and a
    // resize to 1 gives A. Codes already shown thus stay in the batch as far as the count allows.
    if (resizeExisting && existing) {
        for (const WharfenPromoCode &kept : existing->codes) {
            const auto found = std::find_if(available.begin(), available.end(),
                                            [&](const WharfenPromoCode &code) { return code.id == kept.id; });
            if (found != available.end())
                choose(*found);
        }
    }
    for (const WharfenPromoCode &code : std::as_const(available))
        choose(code);
    // first() below needs a count within the list's size. A shortage is refused here without a
    // message.
    if (count < 1 || order.size() < count)
        return {};
    const QList<WharfenPromoCode> batch = order.first(count);

    // Edited as a copy, so m_preparedIDs still holds the old batches if the save fails.
    PreparedCodeIDs prepared = m_preparedIDs;
    // A resize leaves the offer with one batch. The removal has to come before the insert below,
    // because handoff.id may be among the removed keys.
    if (resizeExisting) {
        prepared.remove(stockID(handoff.productId, handoff.offerId));
        for (const WharfenHandoff &other : std::as_const(m_handoffs)) {
            if (other.productId == handoff.productId && other.offerId == handoff.offerId)
                prepared.remove(other.id);
        }
    }
    QList<QString> batchIDs;
    for (const WharfenPromoCode &code : batch)
        batchIDs.append(code.id);
    prepared.insert(handoff.id, batchIDs);
    current->codes = batch;
    current->details = details;
    return {current, prepared};
}

// The direct variant: it drains the queued saves first, so that the pick starts from the state
// they leave and its map does not overwrite theirs.
std::optional<WharfenHandoff> WharfenSyncController::makePreparedHandout(const WharfenHandoff &handoff, qint64 count,
                                                                         bool resizeExisting)
{
    drainSaves();
    const PreparedPick pick = pickPreparedHandout(handoff, count, resizeExisting);
    // Nothing to save: this hands back either the standing batch or, after a refusal, nullopt.
    if (!pick.prepared)
        return pick.batch;
    try {
        saveFirst([&](WharfenOfflineSnapshot &snapshot) { snapshot.prepared = *pick.prepared; },
                  [&] { setPreparedIDs(*pick.prepared); });
    } catch (...) {
        setErrorMessage(preparedCodesNotSavedPrefix + errorDescription(std::current_exception()));
        return std::nullopt;
    }
    return pick.batch;
}

// The queued variant. The pick is made inside the step, so it goes by the state at the time the
// step runs and not by the state at the call.
QCoro::Task<std::optional<WharfenHandoff>>
WharfenSyncController::makePreparedHandoutSaved(WharfenHandoff handoff, qint64 count, bool resizeExisting)
{
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    // The step writes its result here by reference, so this frame must stay alive until the
    // awaited save is over.
    std::optional<WharfenHandoff> batch;
    QCoro::Task<void> saving =
        saveFirstQueued([this, &batch, handoff, count, resizeExisting]() -> std::optional<SaveStep> {
            PreparedPick pick = pickPreparedHandout(handoff, count, resizeExisting);
            // Handed over before the early return, since a standing batch must reach the caller
            // although it needs no save.
            batch = std::move(pick.batch);
            if (!pick.prepared)
                return std::nullopt;
            SaveStep step;
            step.change = [prepared = *pick.prepared](WharfenOfflineSnapshot &snapshot) {
                snapshot.prepared = prepared;
            };
            step.apply = [this](const WharfenOfflineSnapshot &written) { setPreparedIDs(written.prepared); };
            return step;
        });
    // Kept until the controller and generation are checked, so that a failure from an earlier
    // generation puts no message on the screen.
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    if (failure) {
        self->setErrorMessage(preparedCodesNotSavedPrefix + errorDescription(failure));
        co_return std::nullopt;
    }
    co_return batch;
}

// A nullopt for a bad count, an unusable offer or a custom code kind comes without a message; a
// shortage that cannot be filled sets one. Counts run from 1 to maximumHandoutSize.
QCoro::Task<std::optional<WharfenHandoff>> WharfenSyncController::prepareHandout(QString productID, QString offerID,
                                                                                 qint64 count, bool resizeExisting)
{
    if (!canUseOffer(productID, offerID) || count < 1 || count > maximumHandoutSize)
        co_return std::nullopt;
    // Filters a copy of the pooled stock, so codes that a master copy holds do not count towards
    // the batch.
    const auto stockOutsideCopies = [](WharfenSyncController &c, const QString &product, const QString &offer) {
        WharfenHandoff stock = c.poolStock(product, offer);
        const TextSet held = c.masterCopyHeldCodeIDs();
        stock.codes.removeIf([&](const WharfenPromoCode &code) { return held.contains(code.id); });
        return stock;
    };
    QPointer<WharfenSyncController> self(this);
    // The batches as the saves already asked for leave them.
    QCoro::Task<void> settling = queuedSavesSettled();
    co_await std::move(settling);
    // Asked again because the wait may have outlived the controller or the offer's usability.
    if (!self || !canUseOffer(productID, offerID))
        co_return std::nullopt;
    WharfenHandoff stock = stockOutsideCopies(*this, productID, offerID);
    // A standing batch is returned without touching the service. With 10 codes standing and 25
    // asked for, it comes back as 10 unless a resize is wanted.
    if (const std::optional<WharfenHandoff> existing = preparedHandout(productID, offerID);
        existing && (!resizeExisting || existing->codes.size() == count)) {
        QCoro::Task<std::optional<WharfenHandoff>> resuming = resumeRefillsForHandoutSaved(*existing);
        co_return co_await std::move(resuming);
    }

    if (stock.codes.size() < count) {
        // While a deletion of this offer is pending, no further codes are requested for it; a
        // batch that the stock at hand can fill is not held up by it.
        for (const WharfenPendingDeletion &deletion : std::as_const(m_pendingDeletions)) {
            if (deletion.productID == productID && deletion.offerID == offerID) {
                setErrorMessage(deletionBlocksPreparingMessage);
                co_return std::nullopt;
            }
        }
        if (!m_session || m_isWorking) {
            // Running work is named before a missing session when both apply.
            setErrorMessage(m_isWorking ? preparingWhileSyncingMessage : connectForMoreCodesMessage);
            co_return std::nullopt;
        }
        const QUuid generation = m_generation;
        const WharfenMemberSession session = *m_session;
        const auto isCurrent = [&] { return self && self->m_generation == generation; };
        // Captures this frame's locals by reference, stock among them, which works because the
        // frame waits for the step to end. After each wait that it goes on from, the step checks
        // the generation before using the controller.
        std::function<QCoro::Task<void>()> step = [&]() -> QCoro::Task<void> {
            setErrorMessage(std::nullopt);
            QCoro::Task<void> refreshing = refreshHandoffs(productID, session, generation);
            co_await std::move(refreshing);
            if (!isCurrent())
                co_return;
            // Read after the refresh, because the master copies may have changed during that wait.
            const TextSet excluded = self->masterCopyHeldCodeIDs();
            QCoro::Task<void> reserving =
                self->ensureUnpreparedStock(productID, offerID, count, excluded, session, generation);
            co_await std::move(reserving);
            if (!isCurrent())
                co_return;
            // Replaces the stock counted before the refresh and the reservation; the checks
            // further down judge this new one.
            stock = stockOutsideCopies(*self, productID, offerID);
            // The batch is still picked from the stock at hand.
            QCoro::Task<void> reloading = self->refreshCatalog(session, generation);
            QCoro::Task<void> reporting = reportingFailure(Operation(self, generation), std::move(reloading));
            co_await std::move(reporting);
        };
        QCoro::Task<bool> working = whileWorking(generation, std::move(step));
        const bool stepped = co_await std::move(working);
        if (!stepped || !isCurrent())
            co_return std::nullopt;
    }

    // self is not null here: either nothing was awaited since the last check, or isCurrent has
    // just confirmed it.
    WharfenSyncController &c = *self;
    if (hasCustomCodeKind(stock.details) || c.hasExpired(stock.details))
        co_return std::nullopt;
    // Still short after asking the service: with 10 wanted and 7 left, the message names 7 and no
    // smaller batch is made unasked.
    if (stock.codes.size() < count) {
        c.setErrorMessage(onlyCodesAvailableMessage(stock.codes.size()));
        co_return std::nullopt;
    }
    // The pick reads the stock afresh and filters it by reserve state and held codes, so it can
    // still refuse a count that passed the check above.
    QCoro::Task<std::optional<WharfenHandoff>> making = c.makePreparedHandoutSaved(stock, count, resizeExisting);
    const std::optional<WharfenHandoff> batch = co_await std::move(making);
    if (!batch || !self)
        co_return std::nullopt;
    // The batch is saved by now. If only this second save fails, the caller gets nullopt, but the
    // next call finds the standing batch and needs to repeat just this step.
    QCoro::Task<std::optional<WharfenHandoff>> resuming = self->resumeRefillsForHandoutSaved(*batch);
    co_return co_await std::move(resuming);
}

// Takes the offer out of the paused set and returns the hand-out unchanged, also when the offer
// was not paused. nullopt means that the save failed, not that the batch is gone.
std::optional<WharfenHandoff> WharfenSyncController::resumeRefillsForHandout(const WharfenHandoff &handout)
{
    drainSaves();
    const QString key = offerKey(handout.productId, handout.offerId);
    if (!m_pausedTopUps.contains(key))
        return handout;
    TextSet paused = m_pausedTopUps;
    paused.remove(key);
    try {
        saveFirst(
            [&](WharfenOfflineSnapshot &snapshot) {
                snapshot.pausedTopUps = QList<QString>(paused.begin(), paused.end());
            },
            [&] { setPausedTopUps(paused); });
    } catch (...) {
        setErrorMessage(preparedHandoutNotSavedPrefix + errorDescription(std::current_exception()));
        return std::nullopt;
    }
    return handout;
}

// Does the same through the save queue.
QCoro::Task<std::optional<WharfenHandoff>> WharfenSyncController::resumeRefillsForHandoutSaved(WharfenHandoff handout)
{
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    const QString key = offerKey(handout.productId, handout.offerId);
    QCoro::Task<void> saving = saveFirstQueued([this, key]() -> std::optional<SaveStep> {
        if (!m_pausedTopUps.contains(key))
            return std::nullopt;
        // Copied inside the step, not at the call, so that pauses changed by saves ahead in the
        // queue are not undone.
        TextSet paused = m_pausedTopUps;
        paused.remove(key);
        SaveStep step;
        step.change = [paused](WharfenOfflineSnapshot &snapshot) {
            snapshot.pausedTopUps = QList<QString>(paused.begin(), paused.end());
        };
        step.apply = [this, paused](const WharfenOfflineSnapshot &) { setPausedTopUps(paused); };
        return step;
    });
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    if (failure) {
        self->setErrorMessage(preparedHandoutNotSavedPrefix + errorDescription(failure));
        co_return std::nullopt;
    }
    co_return handout;
}

// Returns the number of codes copied, or nullopt if nothing reached the pasteboard.
QCoro::Task<std::optional<qint64>> WharfenSyncController::copyPreparedCodes(QString productID, QString offerID,
                                                                            qint64 count)
{
    if (!canUseOffer(productID, offerID) || count < 1 || count > maximumHandoutSize)
        co_return std::nullopt;
    const WharfenPromoProduct *product = findProduct(m_products, productID);
    const WharfenPromoPool *offer = findOffer(product, offerID);
    if (!product || !offer || hasExpired(offer->details))
        co_return std::nullopt;
    // Copies: the live list may be replaced while the batch is prepared.
    const QString productName = product->name;
    const WharfenPromoPool shown = *offer;

    WharfenHandoff handout;
    if (!hasCustomCodeKind(shown.details)) {
        QPointer<WharfenSyncController> self(this);
        // Asks for a resize, so the message holds exactly the count wanted: 3 after a standing
        // batch of 5 shrinks that batch to its first 3 usable codes.
        QCoro::Task<std::optional<WharfenHandoff>> preparing = prepareHandout(productID, offerID, count, true);
        const std::optional<WharfenHandoff> prepared = co_await std::move(preparing);
        if (!self || !prepared)
            co_return std::nullopt;
        handout = *prepared;
    } else {
        // A reusable code is one code, so only a count of 1 makes sense, and it must be neither
        // deleted nor waiting for deletion.
        const TextSet removed = pendingDeletionCodeIDs() | deletedCodeIDs();
        if (count != 1 || !shown.customCode || removed.contains(shown.customCode->id))
            co_return std::nullopt;
        // Nothing is recorded for the one reusable code.
        handout.id = QStringLiteral("custom");
        handout.productId = productID;
        handout.offerId = offerID;
        handout.state = QStringLiteral("custom");
        handout.codes.append(WharfenPromoCode{shown.customCode->id, shown.customCode->code,
                                              shown.customCode->redeemUrl, QStringLiteral("active"), std::nullopt});
        handout.details = shown.details;
    }
    const QString text = promoShareText(handout, productName, shown.name, shown.details, true);
    // A refusal here does not undo the prepared batch, so another try with the same count copies
    // the same codes as long as they stay in reserve.
    if (!pasteboard().writeText(text)) {
        setErrorMessage(clipboardRefusedMessage);
        co_return std::nullopt;
    }
    // Cleared only after the text is written, so an earlier error stays visible until a copy
    // succeeds.
    setErrorMessage(std::nullopt);
    co_return qint64(handout.codes.size());
}

} // namespace kippet

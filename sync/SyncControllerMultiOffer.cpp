// Multi-offer copies: one message with codes of several offers of an app,
// saved as the app's pending copy before it goes to the clipboard and as
// its copied message afterwards, until the user marks it handed out or
// discards it. Also the read-only checks the "Copy Several Offers" sheet
// asks of this device's stock.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "api/livelist/LiveListDerived.h"
#include "platform/Uuid.h"

#include <QStringList>

#include <algorithm>

namespace kippet {

namespace {

// Judged from the details stored in the message rather than from the offer as it is now. A
// selection without details counts as one-time.
bool isReusableSelection(const WharfenMasterOfferSelection &selection)
{
    return selection.details && selection.details->codeKind == QLatin1String("custom");
}

// Missing details count as not Sandbox. isMasterSelectionAvailable compares this stored value with
// the current offer's.
bool isSandboxSelection(const WharfenMasterOfferSelection &selection)
{
    return selection.details && selection.details->environment == QLatin1String("sandbox");
}

// The custom code can still be handed out: not named by a queued deletion
// and not reported deleted.
bool isCustomCodeLive(const WharfenSyncController &c, const WharfenCustomCode &custom)
{
    return !c.pendingDeletionCodeIDs().contains(custom.id) && !c.deletedCodeIDs().contains(custom.id);
}

// The positive quantities only.
QMap<QString, qint64> positiveQuantities(const QMap<QString, qint64> &quantities)
{
    // Dropping zeros lets two requests be compared by content: {a: 2, b: 0} and {a: 2} both become
    // {a: 2}, which is how copySelectedOffers recognises a repeated request.
    QMap<QString, qint64> positive;
    for (auto it = quantities.constBegin(); it != quantities.constEnd(); ++it) {
        if (it.value() > 0)
            positive.insert(it.key(), it.value());
    }
    return positive;
}

// One offer of the copy, in the app's offer order.
struct OfferRequest {
    QString offerID;
    qint64 quantity = 0;
    // True for a custom offer. Such a request skips the stock count and the top-up, because its
    // single code is never used up.
    bool reusable = false;
};

// The app's name, then one block per offer: its title and codes with links,
// or the plain codes and the Sandbox note for a Sandbox offer.
QString masterCopyText(const WharfenPromoProduct &app, const QList<WharfenMasterOfferSelection> &selections)
{
    // The blocks are joined by blank lines, so an app with two offers gives three blocks: the
    // name, then one for each offer.
    QStringList blocks{app.name};
    for (const WharfenMasterOfferSelection &selection : selections) {
        // A temporary hand-out record, built only because promoShareText takes one. It is not
        // stored, and its fixed id is not a real hand-out id.
        WharfenHandoff record;
        record.id = QStringLiteral("master");
        record.productId = app.id;
        record.offerId = selection.offerID;
        record.state = QStringLiteral("prepared");
        for (const WharfenSelectedCode &selected : selection.codes)
            record.codes.append(selected.code);
        record.details = selection.details;
        blocks.append(promoShareText(record, app.name, selection.offerName, selection.details, false));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// The message of a new copy, picked from the current stock. Throws the
// refusal the user sees when an offer cannot give what was asked.
WharfenMasterHandout buildMasterHandout(const WharfenSyncController &c, const QString &productID,
                                        const QList<OfferRequest> &requests,
                                        const QMap<QString, qint64> &quantities)
{
    // Read once, so every offer in the message is judged against the same moment.
    const QDateTime now = c.clock().now();
    const WharfenPromoProduct *app = WharfenSyncController::findProduct(c.products(), productID);
    QList<WharfenMasterOfferSelection> selections;
    for (const OfferRequest &request : requests) {
        const WharfenPromoPool *offer = WharfenSyncController::findOffer(app, request.offerID);
        // This runs when the save's turn comes, which may be after an offer has expired or gone
        // since the request was made, so the checks belong here as well as in the sheet. One
        // failing offer refuses the whole message.
        if (!offer || !c.canUseOffer(productID, request.offerID) || isExpiredOffer(*offer, now))
            throw WharfenPromoAPIError(0, WharfenSyncController::selectedOfferGoneMessage);
        WharfenMasterOfferSelection selection{offer->id, offer->name, offer->details, {}};
        if (isCustomOffer(*offer)) {
            // A reusable code appears once per message, so a quantity of 2 is refused even while
            // the code is live.
            if (request.quantity != 1 || !offer->customCode || !isCustomCodeLive(c, *offer->customCode))
                throw WharfenPromoAPIError(0, WharfenSyncController::reusableCopyMessage);
            const WharfenCustomCode &custom = *offer->customCode;
            // The receipt id stays empty because a custom code belongs to no hand-out.
            // completionStep throws on a code without one, so these codes must not be passed to
            // it.
            selection.codes.append(WharfenSelectedCode{
                std::nullopt,
                WharfenPromoCode{custom.id, custom.code, custom.redeemUrl, QStringLiteral("active"), std::nullopt}});
        } else {
            const QList<WharfenSelectedCode> picks =
                c.unpreparedCodes(productID, request.offerID, c.allPreparedCodeIDs());
            // With 5 picks and a quantity of 3 the first three are taken. With 2 picks the throw
            // abandons the message, so a partly filled one is never saved.
            if (picks.size() < request.quantity)
                throw WharfenPromoAPIError(0, WharfenSyncController::notEnoughCodesMessage(offer->name));
            selection.codes = picks.first(request.quantity);
        }
        selections.append(selection);
    }
    if (!app)
        throw WharfenPromoAPIError(0, WharfenSyncController::selectedOfferGoneMessage);
    WharfenMasterHandout message;
    message.id = uuid::newId();
    message.productID = productID;
    message.productName = app->name;
    // Kept with the message so that a later request can be matched against it.
    message.quantities = quantities;
    message.offers = selections;
    message.text = masterCopyText(*app, selections);
    return message;
}

qint64 codeCount(const WharfenMasterHandout &message)
{
    // Reusable codes count too: three one-time codes and one custom code give 4.
    qint64 count = 0;
    for (const WharfenMasterOfferSelection &selection : message.offers)
        count += selection.codes.size();
    return count;
}

// Held here: no hand-out state on this device, or "reserved"; a hand-out or
// code this device no longer lists counts as held too.
bool isReservedHere(const WharfenSyncController &c, const WharfenSelectedCode &selected)
{
    // The caller must make sure that receiptID has a value, since it is dereferenced here without
    // a test.
    for (const WharfenHandoff &handoff : c.handoffs()) {
        if (handoff.id != *selected.receiptID)
            continue;
        for (const WharfenPromoCode &code : handoff.codes) {
            if (code.id == selected.code.id)
                return !code.handoffState || *code.handoffState == QLatin1String("reserved");
        }
        return true;
    }
    return true;
}

} // namespace

QString WharfenSyncController::notEnoughCodesMessage(const QString &offerName)
{
    return QStringLiteral("Not enough unprepared codes are ready for ") + offerName
        + QStringLiteral(". Choose a smaller quantity or sync online.");
}

// Gives "1 unused code is" but "3 unused codes are". clearUnsharedSelection uses another notice
// when the count is zero.
QString WharfenSyncController::selectionReturnedNotice(qint64 count)
{
    return QStringLiteral("Unshared selection cleared. ") + QString::number(count) + QStringLiteral(" unused ")
        + (count == 1 ? QStringLiteral("code is") : QStringLiteral("codes are"))
        + QStringLiteral(" queued to return to Wharfen.");
}

// Adds what handoutAvailableCount reports to the codes already at hand. With 4 at hand and 6 more
// the answer is 10, and asking for more than 4 sends copySelectedOffers down its top-up path. A
// custom offer gives at most 1, and a missing, unusable or expired offer gives 0.
qint64 WharfenSyncController::masterCopyAvailableCount(const QString &productID, const QString &offerID) const
{
    const WharfenPromoPool *offer = findOffer(findProduct(m_products, productID), offerID);
    if (!offer || !canUseOffer(productID, offerID))
        return 0;
    const QDateTime now = m_clock->now();
    if (isExpiredOffer(*offer, now))
        return 0;
    if (isCustomOffer(*offer))
        return offer->customCode && isCustomCodeLive(*this, *offer->customCode) ? 1 : 0;
    return unpreparedCodes(productID, offerID, allPreparedCodeIDs()).size() + handoutAvailableCount(*offer, now);
}

// No value means that there is no copied message marked as handed out. An empty set means that
// there is one and none of its codes is in the outbox any more. If the message holds a, b and c
// and only b is still queued, the result is {b}.
std::optional<TextSet> WharfenSyncController::openMasterCopyCodeIDs(const QString &productID) const
{
    const auto state = m_masterCopies.constFind(productID);
    if (state == m_masterCopies.constEnd() || !state->copied || !state->copied->usedAt)
        return std::nullopt;
    // Collects the codes of all queued records, whatever their product or action; the loop below
    // narrows them to this message.
    TextSet queued;
    for (const WharfenPendingCompletion &completion : m_pending)
        queued.unite(TextSet(completion.codeIDs.begin(), completion.codeIDs.end()));
    TextSet waiting;
    for (const WharfenSelectedCode &selected : state->copied->oneTimeCodes()) {
        if (queued.contains(selected.code.id))
            waiting.insert(selected.code.id);
    }
    return waiting;
}

// The text of a saved message is fixed, so a single unavailable offer makes the whole message
// unavailable.
bool WharfenSyncController::isMasterHandoutAvailable(const WharfenMasterHandout &handout) const
{
    return std::all_of(handout.offers.begin(), handout.offers.end(),
                       [&](const WharfenMasterOfferSelection &selection) {
                           return isMasterSelectionAvailable(selection, handout);
                       });
}

bool WharfenSyncController::isMasterSelectionAvailable(const WharfenMasterOfferSelection &selection,
                                                       const WharfenMasterHandout &handout) const
{
    const WharfenPromoPool *offer = findOffer(findProduct(m_products, handout.productID), selection.offerID);
    if (!offer || !canUseOffer(handout.productID, selection.offerID) || isExpiredOffer(*offer, m_clock->now()))
        return false;
    // The stored text was written for one environment, so an offer that has since switched to or
    // from Sandbox no longer matches it.
    if (isSandboxOffer(*offer) != isSandboxSelection(selection))
        return false;
    // The id must still be that of the offer's current custom code; a replaced code makes the
    // saved message unavailable even though the offer itself is still there.
    if (isReusableSelection(selection)) {
        return selection.codes.size() == 1 && offer->customCode
            && offer->customCode->id == selection.codes.first().code.id && isCustomCodeLive(*this, *offer->customCode);
    }
    // Compared by id against the pool's current stock, so one code that has left the stock is
    // enough to fail the selection.
    TextSet stock;
    for (const WharfenPromoCode &code : poolStock(handout.productID, selection.offerID).codes)
        stock.insert(code.id);
    return std::all_of(selection.codes.begin(), selection.codes.end(),
                       [&](const WharfenSelectedCode &selected) { return stock.contains(selected.code.id); });
}

// Returns the number of codes put on the clipboard, or no value when nothing was copied or the
// result could not be saved. Enough stock, or a matching saved message, leads straight to
// copyMessage; otherwise the stock is topped up first. The parameters are taken by value because
// the coroutine still needs them after it has been suspended.
QCoro::Task<std::optional<qint64>> WharfenSyncController::copySelectedOffers(QString productID,
                                                                            QMap<QString, qint64> quantities)
{
    // Points into m_products, so it may be used only before the first co_await; a later change of
    // the list could leave it dangling.
    const WharfenPromoProduct *app = isReady() ? findProduct(m_products, productID) : nullptr;
    if (!app)
        co_return std::nullopt;
    // Zero is allowed and dropped later. One quantity outside 0 to the limit rejects the entire
    // request.
    for (const qint64 quantity : std::as_const(quantities)) {
        if (quantity < 0 || quantity > masterCopyQuantityLimit)
            co_return std::nullopt;
    }
    const QMap<QString, qint64> positive = positiveQuantities(quantities);
    if (positive.isEmpty())
        co_return std::nullopt;

    // The generation changes on sign-out. After each wait both self and the generation are
    // compared again, so that a result is not applied to a destroyed controller or to another
    // session.
    const QUuid generation = m_generation;
    const memberauth::WharfenMemberSession session = *m_session;
    QPointer<WharfenSyncController> self(this);
    // These three are shared by reference with the lambdas below, so every task made from those
    // lambdas has to be awaited before this coroutine returns.
    std::optional<qint64> copied;
    std::optional<WharfenMasterHandout> message;
    QList<OfferRequest> requests;

    // Saved before the clipboard is touched, so a refused write can be
    // retried with the exact same codes. The message is made in the save
    // queue, from the state the saves before it leave.
    const auto copiesStep = [](WharfenSyncController &c, MasterCopies copies) {
        // The change edits the snapshot to be saved, and apply then brings the live state in line
        // with what was written.
        SaveStep step;
        step.change = [copies](WharfenOfflineSnapshot &snapshot) { snapshot.masterCopies = copies; };
        step.apply = [&c](const WharfenOfflineSnapshot &written) { c.setMasterCopies(written.masterCopies); };
        return step;
    };
    // The order matters: save as pending, write the clipboard, then save as copied. Stopping after
    // the first save leaves a pending copy to retry, and stopping after the second step still
    // leaves its codes on record.
    const auto copyMessage = [&](WharfenSyncController &c) -> QCoro::Task<void> {
        QCoro::Task<void> savingPending = c.saveFirstQueued([&]() -> std::optional<SaveStep> {
            // A saved message that is being retried is already set here and must keep its codes.
            // Only a new one is built from stock.
            if (!message)
                message = buildMasterHandout(c, productID, requests, positive);
            // Only pendingCopy is set, so the previously copied message stays on record until the
            // new one has reached the clipboard.
            MasterCopies copies = c.m_masterCopies;
            copies[productID].pendingCopy = message;
            return copiesStep(c, std::move(copies));
        });
        co_await std::move(savingPending);
        if (!self || self->m_generation != generation)
            co_return;
        // On refusal the pending copy remains saved and `copied` stays empty, so the caller gets
        // no count.
        if (!self->pasteboard().writeText(message->text)) {
            self->setErrorMessage(selectionClipboardRefusedMessage);
            co_return;
        }
        QCoro::Task<void> savingCopied = self->saveFirstQueued([&]() -> std::optional<SaveStep> {
            // The live map is read again because other saves may have changed it during the wait;
            // reusing the earlier map would undo them.
            MasterCopies copies = self->m_masterCopies;
            WharfenMasterCopyState &state = copies[productID];
            state.copied = message;
            state.pendingCopy.reset();
            return copiesStep(*self, std::move(copies));
        });
        co_await std::move(savingCopied);
        if (!self || self->m_generation != generation)
            co_return;
        self->setErrorMessage(std::nullopt);
        // Set last, so a count is returned only after the clipboard write and both saves have
        // succeeded.
        copied = codeCount(*message);
    };

    try {
        // Walking the app's list rather than the map gives the requests the app's offer order.
        for (const WharfenPromoPool &offer : app->offers) {
            if (positive.contains(offer.id))
                requests.append({offer.id, positive.value(offer.id), isCustomOffer(offer)});
        }
        // An id that the app doesn't list produces no request. Three positive quantities but only
        // two requests mean that one offer has gone.
        if (requests.size() != positive.size())
            throw WharfenPromoAPIError(0, offerNoLongerListedMessage);

        // A message that was saved but never reached the clipboard is copied
        // again unchanged when the same quantities are asked for.
        const WharfenMasterCopyState saved = m_masterCopies.value(productID);
        if (saved.pendingCopy && positiveQuantities(saved.pendingCopy->quantities) == positive) {
            // Other codes are not substituted silently: the request fails and the saved message
            // stays until it is cleared.
            if (!isMasterHandoutAvailable(*saved.pendingCopy))
                throw WharfenPromoAPIError(0, savedCopyUnavailableMessage);
            message = saved.pendingCopy;
        }

        // Reusable offers can't run short, and a retried message already has its codes, so neither
        // leads to a top-up.
        const bool isShort =
            !message && std::any_of(requests.begin(), requests.end(), [&](const OfferRequest &request) {
                return !request.reusable
                    && unpreparedCodes(productID, request.offerID, allPreparedCodeIDs()).size() < request.quantity;
            });
        if (!isShort) {
            QCoro::Task<void> copying = copyMessage(*this);
            co_await std::move(copying);
            co_return copied;
        }
        // Only the top-up needs the working flag. With enough stock the copy above goes ahead even
        // while a sync is running.
        if (m_isWorking)
            throw WharfenPromoAPIError(0, copyDuringSyncMessage);
    } catch (...) {
        // The controller may have been destroyed during the wait, so self is tested before the
        // error is reported.
        if (self)
            self->reportError(std::current_exception(), generation);
        co_return std::nullopt;
    }

    // Too few codes at hand: the offers are topped up while holding the
    // working flag, and the copy is made before it is released.
    std::function<QCoro::Task<void>()> step = [&]() -> QCoro::Task<void> {
        // The hand-outs are refreshed before the offers are topped up, so that the shortage is
        // judged on current data.
        QCoro::Task<void> refreshing = refreshHandoffs(productID, session, generation);
        co_await std::move(refreshing);
        if (!self || self->m_generation != generation)
            co_return;
        for (const OfferRequest &request : std::as_const(requests)) {
            if (request.reusable)
                continue;
            // The prepared ids are read again for each offer, as the wait for the previous one may
            // have changed them.
            QCoro::Task<void> toppingUp = self->ensureUnpreparedStock(
                productID, request.offerID, request.quantity, self->allPreparedCodeIDs(), session, generation);
            co_await std::move(toppingUp);
            if (!self || self->m_generation != generation)
                co_return;
        }
        // buildMasterHandout counts the stock once more, so a top-up that brought too few codes
        // ends in its refusal rather than a short message.
        QCoro::Task<void> copying = copyMessage(*self);
        co_await std::move(copying);
    };
    QCoro::Task<bool> working = whileWorking(generation, std::move(step));
    co_await std::move(working);
    // The result of whileWorking isn't needed: `copied` has a value only if copyMessage ran to its
    // end.
    co_return copied;
}

// True means that the mark was saved and the same session is still active after the push, not that
// the service has accepted the codes. Unanswered records stay in the outbox.
QCoro::Task<bool> WharfenSyncController::markMasterCopyUsed(QString productID)
{
    if (!isReady())
        co_return false;
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    // Checked in the save queue, against the state the earlier saves leave.
    bool marked = false;
    QCoro::Task<void> saving = saveFirstQueued([this, productID, &marked]() -> std::optional<SaveStep> {
        // Readiness is tested again because it may have been lost while earlier saves were
        // running.
        if (!isReady())
            return std::nullopt;
        // A message that never reached the clipboard is never marked.
        const WharfenMasterCopyState state = m_masterCopies.value(productID);
        // The usedAt test stops a second call from queueing the same codes again.
        if (state.pendingCopy || !state.copied || state.copied->usedAt)
            return std::nullopt;
        const QList<WharfenSelectedCode> codes = state.copied->oneTimeCodes();
        // A message with only reusable codes has nothing to complete, so it is not marked and the
        // call returns false.
        if (codes.isEmpty())
            return std::nullopt;
        SaveStep step = completionStep(codes, productID, std::nullopt);
        // The original apply is moved into the wrapper before it is replaced. `marked` therefore
        // turns true only when the step is applied, not when it is merely built.
        step.apply = [apply = std::move(step.apply), &marked](const WharfenOfflineSnapshot &written) {
            apply(written);
            marked = true;
        };
        return step;
    });
    // The exception is held until self has been checked, because reporting it needs a living
    // controller.
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_generation != generation)
        co_return false;
    if (failure) {
        self->reportError(failure, generation);
        co_return false;
    }
    if (!marked)
        co_return false;
    // Shown before the push, so a push that finishes can replace it with the sync notice.
    self->setNotice(masterCopyMarkedNotice);
    QCoro::Task<void> pushing = self->pushCompletions(generation);
    co_await std::move(pushing);
    co_return self && self->m_generation == generation;
}

// Forgets the messages not yet marked as handed out. With returnCodes the eligible one-time codes
// are also queued for release and their offers' top-ups paused; without it no record is made.
QCoro::Task<bool> WharfenSyncController::clearUnsharedSelection(QString productID, bool returnCodes)
{
    if (!isReady() || !m_masterCopies.contains(productID))
        co_return false;
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    // Made in the save queue, from the state the saves before it leave.
    qint64 returned = 0;
    bool cleared = false;
    QCoro::Task<void> saving = saveFirstQueued([this, productID, returnCodes, &returned,
                                                &cleared]() -> std::optional<SaveStep> {
        if (!isReady() || !m_masterCopies.contains(productID))
            return std::nullopt;
        const WharfenMasterCopyState state = m_masterCopies.value(productID);
        // Holds the pending message, the copied one, or both. A copied message that is marked used
        // is left out, so its codes are never released here.
        QList<WharfenMasterHandout> unsent;
        if (state.pendingCopy && !state.pendingCopy->usedAt)
            unsent.append(*state.pendingCopy);
        if (state.copied && !state.copied->usedAt)
            unsent.append(*state.copied);
        if (unsent.isEmpty())
            return std::nullopt;

        PendingCompletions pending = m_pending;
        TextSet paused = m_pausedTopUps;
        qint64 returnCount = 0;
        if (returnCodes) {
            // Codes that are deleted, or already named by a queued record, are not returned; a
            // second record would contradict or repeat the first.
            const TextSet removed = pendingDeletionCodeIDs() | deletedCodeIDs();
            TextSet queued;
            for (const WharfenPendingCompletion &completion : std::as_const(m_pending))
                queued.unite(TextSet(completion.codeIDs.begin(), completion.codeIDs.end()));
            TextSet seen;
            QList<WharfenSelectedCode> returning;
            for (const WharfenMasterHandout &message : std::as_const(unsent)) {
                for (const WharfenSelectedCode &selected : message.oneTimeCodes()) {
                    const QString &id = selected.code.id;
                    // Both messages may contain the same code. With a and b pending and b and c
                    // copied, b is considered once.
                    if (seen.contains(id))
                        continue;
                    seen.insert(id);
                    if (selected.receiptID && !removed.contains(id) && !queued.contains(id)
                        && isReservedHere(*this, selected))
                        returning.append(selected);
                }
                for (const WharfenMasterOfferSelection &selection : message.offers) {
                    // The offer is paused even if none of its codes qualified for return. Custom
                    // offers are left out, having no stock to top up.
                    if (!isReusableSelection(selection))
                        paused.insert(offerKey(productID, selection.offerID));
                }
            }
            const auto groups = groupSelectedCodesByReceipt(returning); // ordered by hand-out id
            for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
                // A release names one hand-out, so codes are split by receipt: a and b from one
                // hand-out and c from another give two records and a returnCount of 3.
                WharfenPendingCompletion record;
                record.id = uuid::newId();
                record.productID = productID;
                record.handoffID = it.key();
                for (const WharfenSelectedCode &selected : it.value())
                    record.codeIDs.append(selected.code.id);
                std::sort(record.codeIDs.begin(), record.codeIDs.end());
                record.action = QStringLiteral("release");
                returnCount += record.codeIDs.size();
                pending.append(record);
            }
        }

        // Derived from the extended outbox, so the held hand-outs take account of the new release
        // records at once.
        const Handoffs handoffs = handoffsApplying(pending);
        MasterCopies copies = m_masterCopies;
        // A copied message already marked used survives and only the pending one is dropped;
        // otherwise the app's whole entry goes.
        if (state.copied && state.copied->usedAt)
            copies.insert(productID, WharfenMasterCopyState{state.copied, std::nullopt});
        else
            copies.remove(productID);

        SaveStep step;
        // All four parts go into one save, so the selection can't disappear from disk without its
        // release records, or the records be saved while the selection remains.
        step.change = [pending, handoffs, copies, paused](WharfenOfflineSnapshot &snapshot) {
            snapshot.pending = pending;
            snapshot.handoffs = handoffs;
            snapshot.masterCopies = copies;
            snapshot.pausedTopUps = QList<QString>(paused.begin(), paused.end());
        };
        step.apply = [this, paused, returnCount, &returned, &cleared](const WharfenOfflineSnapshot &written) {
            setPending(written.pending);
            setHandoffs(written.handoffs);
            setMasterCopies(written.masterCopies);
            setPausedTopUps(paused);
            // Both results are set only on apply, after the save; until then the caller treats the
            // selection as not cleared.
            returned = returnCount;
            cleared = true;
        };
        return step;
    });
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_generation != generation)
        co_return false;
    if (failure) {
        self->setErrorMessage(selectionUnsavedPrefix + errorDescription(failure));
        co_return false;
    }
    if (!cleared)
        co_return false;
    self->setErrorMessage(std::nullopt);
    // A zero count is possible with returnCodes set, for example when every code was deleted,
    // already queued or no longer reserved.
    if (!returnCodes)
        self->setNotice(selectionKeptNotice);
    else
        self->setNotice(returned == 0 ? selectionNothingReturnedNotice : selectionReturnedNotice(returned));

    // Runs even when no codes are returned, and sends whatever records are still waiting in the
    // outbox.
    QCoro::Task<void> pushing = self->pushCompletions(generation);
    co_await std::move(pushing);
    co_return self && self->m_generation == generation;
}

} // namespace kippet

// This device's saved-code list: downloading it (in pages or in one answer),
// making it the controller's hand-outs with prepared hand-outs and saved
// redemptions pruned to match, the re-read of one hand-out and of one app's
// hand-outs, and the view of a hand-out with its queued completions applied.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "platform/PlatformError.h"

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

const QString reservedState = QStringLiteral("reserved");

// A code without a handoffState counts as reserved. An answer that leaves the field out therefore
// does not cost a prepared batch its place when refreshSavedCodes prunes.
bool isReservedCode(const WharfenPromoCode &code)
{
    return !code.handoffState || *code.handoffState == reservedState;
}

// One pass over the paged snapshot, from its first page; every check of a
// page fails the whole pass.
QCoro::Task<Handoffs> downloadSnapshotPages(QPointer<WharfenSyncController> self, WharfenMemberSession session,
                                            QUuid generation, CancellationToken token)
{
    QSet<QString> seenIDs;
    QSet<QString> seenCursors;
    Handoffs collected;
    // What is held now, by id: a hand-out that comes back the same is kept
    // as the value already held, and the page's copy of its codes is freed
    // at once. A whole list downloaded again then costs no second copy of
    // every code, and the snapshot's writer sees the lists it wrote before.
    const Handoffs held = self->handoffs();
    // The indices point into held, a local copy, so they stay right even if the controller's own
    // list is replaced while a page is awaited.
    QHash<QString, qsizetype> heldByID;
    heldByID.reserve(held.size());
    for (qsizetype i = 0; i < held.size(); ++i)
        heldByID.insert(held[i].id, i);
    // Both are empty for the first page. From then on the cursor names the page to ask for, and
    // the revision is the one the next page must repeat.
    std::optional<QString> cursor;
    std::optional<QString> revision;
    for (int page = 0;; ++page) {
        token.throwIfCancelled();
        WharfenPromoCall call;
        call.path = {QStringLiteral("handoffs")};
        call.query = {{QStringLiteral("deviceId"), self->offline().deviceID},
                      {QStringLiteral("snapshotVersion"), QStringLiteral("2")}};
        if (cursor)
            call.query.insert(QStringLiteral("cursor"), *cursor);
        const WharfenHandoffsResponse answer =
            co_await self->api()->request<WharfenHandoffsResponse>(std::move(call), session, token);
        // The controller may have been destroyed or the account changed during the await. The
        // pointer has to be tested first, and the next turn of the loop reads through it again.
        if (!self || self->generation() != generation)
            throw StaleGenerationError();

        const auto incomplete = [] {
            return WharfenPromoAPIError(0, WharfenSyncController::incompleteSavedCodeListMessage);
        };
        // Without a revision there is no way to tell whether two pages describe the same list, so
        // an answer lacking one fails even when it is the only page.
        if (answer.bankSyncVersion != 2 || !answer.snapshotRevision || answer.snapshotRevision->isEmpty())
            throw incomplete();
        if (revision && *revision != *answer.snapshotRevision)
            throw incomplete();
        if (answer.handoffs.size() > WharfenSyncController::savedCodePageLimit)
            throw incomplete();
        // The set spans all pages of the pass: an id repeated within one page or on a later page
        // fails it, as does an empty id.
        for (const WharfenHandoff &handoff : answer.handoffs) {
            if (handoff.id.isEmpty() || seenIDs.contains(handoff.id))
                throw incomplete();
            seenIDs.insert(handoff.id);
        }
        for (const WharfenHandoff &handoff : answer.handoffs) {
            // An id that is not held gives -1, which is tested before held is indexed. A held
            // hand-out is reused only when the whole value is equal, so any changed field brings
            // in the page's version.
            const qsizetype at = heldByID.value(handoff.id, -1);
            collected.append(at >= 0 && held[at] == handoff ? held[at] : handoff);
        }

        // A missing flag is not read as "more to come": the page must say outright whether it is
        // the last.
        if (!answer.complete)
            WharfenSyncController::throwUnparseableAnswer();
        if (*answer.complete) {
            if (answer.nextCursor)
                WharfenSyncController::throwUnparseableAnswer();
            co_return collected;
        }
        // Each cursor must be new to this pass. One that came back a second time would send the
        // loop round the same pages again.
        if (!answer.nextCursor || answer.nextCursor->isEmpty() || seenCursors.contains(*answer.nextCursor))
            WharfenSyncController::throwUnparseableAnswer();
        seenCursors.insert(*answer.nextCursor);
        // Pages count from zero, and a last page has already returned above. With a limit of 3,
        // pages 0, 1 and 2 are read; the pass succeeds if page 2 is complete and fails here if it
        // names a further cursor.
        if (page == WharfenSyncController::savedCodePageCountLimit - 1)
            throw WharfenPromoAPIError(0, WharfenSyncController::largeSavedCodeListMessage);
        revision = answer.snapshotRevision;
        cursor = answer.nextCursor;
    }
}

// Rethrows the stored error only to look at its type. Both the status and the code must match, so
// a 409 for another reason is not retried; the caller still holds the error and passes it on.
bool isSnapshotChanged(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status == 409 && e.code == QLatin1String("snapshot_changed");
    } catch (...) {
        return false;
    }
}

} // namespace

void WharfenSyncController::throwUnparseableAnswer()
{
    throw PlatformError(PlatformError::urlDomain, PlatformError::urlCannotParseResponse,
                        QStringLiteral("Wharfen\u2019s answer could not be understood."));
}

// Chooses the protocol from m_bankSyncVersion: unset or below 2 means one request for everything,
// otherwise the paged snapshot. The controller's state is left alone; the list goes back to
// refreshSavedCodes, which saves and applies it.
QCoro::Task<Handoffs> WharfenSyncController::downloadSavedCodeList(WharfenMemberSession session, QUuid generation,
                                                                   CancellationToken token)
{
    QPointer<WharfenSyncController> self(this);
    if (!m_bankSyncVersion || *m_bankSyncVersion < 2) {
        WharfenPromoCall call;
        call.path = {QStringLiteral("handoffs")};
        call.query = {{QStringLiteral("deviceId"), m_offline.deviceID}};
        const WharfenHandoffsResponse answer =
            co_await m_api->request<WharfenHandoffsResponse>(std::move(call), session, token);
        if (!self || self->m_generation != generation)
            throw StaleGenerationError();
        // An absent flag fails here just as false does. The caller replaces the whole list with
        // this answer, so a partial one would make the remaining hand-outs vanish.
        if (answer.complete != true)
            throw WharfenPromoAPIError(0, unconfirmedSavedCodeListMessage);
        co_return answer.handoffs;
    }

    // A snapshot that changed while it was read is read again once.
    bool restartAllowed = true;
    for (;;) {
        std::exception_ptr failure;
        try {
            co_return co_await downloadSnapshotPages(self, session, generation, token);
        } catch (...) {
            failure = std::current_exception();
        }
        // At most two passes are made. The first snapshot_changed starts again from the first page
        // with nothing kept; a second one, or any other failure at any time, goes to the caller.
        if (!restartAllowed || !isSnapshotChanged(failure))
            std::rethrow_exception(failure);
        restartAllowed = false;
    }
}

// Works in three stages: download the list, ask about redemptions it no longer covers, then queue
// one save. Nothing on the controller changes before that save is applied, so a failure in the
// first two stages leaves the old state whole. The generation is compared again after the awaits,
// because a sign-out replaces it.
QCoro::Task<void> WharfenSyncController::refreshSavedCodes(WharfenMemberSession session, QUuid generation,
                                                           CancellationToken token)
{
    QPointer<WharfenSyncController> self(this);
    const Handoffs downloaded = co_await downloadSavedCodeList(session, generation, token);
    if (!self || self->m_generation != generation)
        co_return;

    QSet<QString> downloadedIDs;
    QSet<QString> deletedIDs;
    for (const WharfenHandoff &handoff : downloaded) {
        downloadedIDs.insert(handoff.id);
        if (handoff.deletedCodeIds)
            deletedIDs.unite(QSet<QString>(handoff.deletedCodeIds->begin(), handoff.deletedCodeIds->end()));
    }

    // Redemptions whose hand-out left the list are asked about one by one.
    QList<WharfenPersonalRedemption> candidates;
    // Reusable redemptions and those without a receipt are never asked about. The candidates are
    // copies, so the member may change during the requests below.
    for (const WharfenPersonalRedemption &redemption : std::as_const(m_personalRedemptions)) {
        const auto &receipt = redemption.selected.receiptID;
        if (!redemption.reusable && receipt && !downloadedIDs.contains(*receipt))
            candidates.append(redemption);
    }
    QSet<QString> droppedRedemptions;
    const auto groups = groupRedemptionsByHandoff(candidates);
    for (const QList<WharfenPersonalRedemption> &group : groups) {
        std::optional<WharfenHandoff> handoff;
        std::exception_ptr failure;
        try {
            // One request speaks for the whole group, made with its first redemption.
            handoff = co_await self->refreshHandoff(group.first(), session, generation);
        } catch (...) {
            failure = std::current_exception();
        }
        // Tested before the stored failure: after a sign-out refreshHandoff throws
        // StaleGenerationError, and this ends the refresh quietly instead of passing that on.
        if (!self || self->m_generation != generation)
            co_return;
        if (failure)
            std::rethrow_exception(failure);
        // No value means nothing certain was learned, so the redemptions of this group are kept.
        if (!handoff)
            continue;
        for (const WharfenPersonalRedemption &redemption : group) {
            if (redemptionCodeWasRemoved(redemption, *handoff))
                droppedRedemptions.insert(redemption.id);
        }
    }
    if (!self || self->m_generation != generation)
        co_return;
    WharfenSyncController &c = *self;

    // Merged, pruned, written and applied in the save queue, from the state
    // as it is when this save's turn comes; the merge runs on the save worker.
    QCoro::Task<void> saving = c.saveFirstQueued([&c, downloaded, deletedIDs, droppedRedemptions] {
        SaveStep step;
        // Captures values only and not the controller, since with a session this runs on the
        // save's own thread. The apply step below runs on the main thread and may use the
        // controller.
        step.change = [downloaded, deletedIDs, droppedRedemptions](WharfenOfflineSnapshot &snapshot) {
            // Uses the pending completions of the snapshot, so a completion queued while the
            // download was running is still applied to the fresh list.
            const Handoffs handoffs =
                mergingFreshHandoffs(downloaded, snapshot.pending, snapshot.products, snapshot.handoffs);
            // Only the codes of prepared batches are looked up: a set of
            // every reserved code would cost more than the rest of the merge.
            QSet<QString> preparedCodes;
            for (const QList<QString> &ids : std::as_const(snapshot.prepared))
                preparedCodes.unite(QSet<QString>(ids.begin(), ids.end()));
            QSet<QString> reservedCodes;
            if (!preparedCodes.isEmpty()) {
                for (const WharfenHandoff &handoff : handoffs) {
                    for (const WharfenPromoCode &code : handoff.codes) {
                        if (isReservedCode(code) && preparedCodes.contains(code.id))
                            reservedCodes.insert(code.id);
                    }
                }
            }
            PreparedCodeIDs prepared;
            for (auto it = snapshot.prepared.constBegin(); it != snapshot.prepared.constEnd(); ++it) {
                // A batch is kept whole or dropped whole. If it holds a, b and c, and c is now
                // deleted or in another state, all three leave the prepared list. A batch with no
                // ids passes the test and stays.
                const bool allReserved = std::all_of(it.value().begin(), it.value().end(),
                                                     [&](const QString &id) { return reservedCodes.contains(id); });
                if (allReserved)
                    prepared.insert(it.key(), it.value());
            }
            // A redemption goes for either of two reasons: its code is named as deleted by a
            // downloaded hand-out, or the single requests above showed its code removed. The two
            // sets hold different ids, code ids and redemption ids.
            PersonalRedemptions redemptions;
            for (auto it = snapshot.personalRedemptions.constBegin(); it != snapshot.personalRedemptions.constEnd();
                 ++it) {
                if (!deletedIDs.contains(it->selected.code.id) && !droppedRedemptions.contains(it->id))
                    redemptions.insert(it.key(), it.value());
            }
            // Assigned only now, because the steps above still read the old values. The three are
            // written in one snapshot so that the file never pairs the new list with the old
            // batches or redemptions.
            snapshot.handoffs = handoffs;
            snapshot.prepared = prepared;
            snapshot.personalRedemptions = redemptions;
        };
        // Runs only after the write succeeded, and takes its values from the saved snapshot, so
        // the controller shows what is on disk.
        step.apply = [&c](const WharfenOfflineSnapshot &saved) {
            c.setHandoffs(saved.handoffs);
            c.setPreparedIDs(saved.prepared);
            c.setPersonalRedemptions(saved.personalRedemptions);
        };
        return std::optional<SaveStep>(std::move(step));
    });
    try {
        co_await std::move(saving);
    } catch (const StaleGenerationError &) {
        // A sign-out came in between: nothing was applied.
    }
}

// Has three outcomes. A value is what the service says of the hand-out, including one built here
// for a 404; no value means it could not be told; an exception is kept for a stale generation, a
// cancellation or a 401, which must stop the caller's whole refresh.
QCoro::Task<std::optional<WharfenHandoff>>
WharfenSyncController::refreshHandoff(WharfenPersonalRedemption redemption, WharfenMemberSession session,
                                      QUuid generation)
{
    if (!session.isUsable(m_clock->now()) || !redemption.selected.receiptID)
        co_return std::nullopt;
    const QString receiptID = *redemption.selected.receiptID;
    QPointer<WharfenSyncController> self(this);

    WharfenPromoCall call;
    call.path = {redemption.productID, QStringLiteral("handoffs"), receiptID};
    call.query = {{QStringLiteral("deviceId"), m_offline.deviceID}};
    std::optional<WharfenHandoffResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_api->request<WharfenHandoffResponse>(std::move(call), session);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the answer or the failure is looked at, so a network error that arrives after a
    // sign-out is reported as stale and not as an error of the new state.
    if (!self || self->m_generation != generation)
        throw StaleGenerationError();

    if (answer) {
        const WharfenHandoff &handoff = answer->handoff;
        // The answer must agree on hand-out, app and offer. A mismatch counts as not known, so it
        // cannot cause a redemption to be dropped.
        if (handoff.id == receiptID && handoff.productId == redemption.productID
            && handoff.offerId == redemption.offerID)
            co_return handoff;
        co_return std::nullopt;
    }
    // Has to come before the handlers below, whose catch-all would turn a cancellation into an
    // ordinary "not known".
    if (isCancellation(failure))
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const WharfenPromoAPIError &e) {
        // A throw from inside one handler is not caught by the catch-all beside it, so the 401
        // does reach the caller.
        if (e.status == 401)
            throw;
        if (e.status == 404) {
            // The service no longer has it: every code of it is gone.
            WharfenHandoff gone;
            gone.id = receiptID;
            gone.productId = redemption.productID;
            gone.offerId = redemption.offerID;
            gone.state = QStringLiteral("completed");
            gone.deletedCodeIds = QList<QString>{redemption.selected.code.id};
            co_return gone;
        }
    } catch (...) {
    }
    // Any other failure, such as a 500, ends here. The redemption stays and is asked about again
    // at a later refresh if its hand-out is still missing from the list.
    co_return std::nullopt;
}

// Works on its arguments alone, which lets the save worker call it. The result has the order and
// the members of the download: a hand-out that is shown but was not downloaded is left out.
Handoffs WharfenSyncController::mergingFreshHandoffs(const Handoffs &downloaded, const PendingCompletions &pending,
                                                     const PromoProducts &products, const Handoffs &shownHandoffs)
{
    QHash<QString, PendingCompletions> completionsByHandoff;
    for (const WharfenPendingCompletion &completion : pending)
        completionsByHandoff[completion.handoffID].append(completion);
    // Holds pointers into shownHandoffs, so that list must not change during the merge. The caller
    // assigns the snapshot's new list only after this returns.
    QHash<QString, const WharfenHandoff *> shownByID;
    shownByID.reserve(shownHandoffs.size());
    for (const WharfenHandoff &current : shownHandoffs) {
        if (!shownByID.contains(current.id)) // the first one shown wins
            shownByID.insert(current.id, &current);
    }
    const PendingCompletions none;

    Handoffs merged;
    merged.reserve(downloaded.size());
    for (const WharfenHandoff &handoff : downloaded) {
        const auto own = completionsByHandoff.constFind(handoff.id);
        WharfenHandoff fresh =
            handoffApplyingOwnCompletions(handoff, own == completionsByHandoff.constEnd() ? none : *own);
        const WharfenHandoff *shown = shownByID.value(handoff.id, nullptr);
        // A name in the answer wins, then the catalog's. The name shown so far is used only when
        // the app is not in the catalog, so a hand-out keeps its label after its app has left it.
        if (!fresh.productName) {
            if (const WharfenPromoProduct *product = findProduct(products, handoff.productId))
                fresh.productName = product->name;
            else if (shown)
                fresh.productName = shown->productName;
        }
        if (!fresh.offerName) {
            if (const WharfenPromoPool *offer = findOffer(findProduct(products, handoff.productId), handoff.offerId))
                fresh.offerName = offer->name;
            else if (shown)
                fresh.offerName = shown->offerName;
        }
        merged.append(std::move(fresh));
    }
    return merged;
}

// Gives a view and leaves m_handoffs unchanged. Grouping the completions first means each hand-out
// looks up its own instead of searching the full list.
Handoffs WharfenSyncController::handoffsApplying(const PendingCompletions &completions) const
{
    QHash<QString, PendingCompletions> byHandoff;
    for (const WharfenPendingCompletion &completion : completions)
        byHandoff[completion.handoffID].append(completion);
    const PendingCompletions none;
    Handoffs handoffs;
    handoffs.reserve(m_handoffs.size());
    for (const WharfenHandoff &handoff : std::as_const(m_handoffs)) {
        const auto own = byHandoff.constFind(handoff.id);
        handoffs.append(handoffApplyingOwnCompletions(handoff, own == byHandoff.constEnd() ? none : *own));
    }
    return handoffs;
}

// One shared id removes the whole batch. With batches {a, b} and {c}, excluding b leaves only {c}.
PreparedCodeIDs WharfenSyncController::preparedWithout(const TextSet &codeIDs) const
{
    PreparedCodeIDs prepared;
    for (auto it = m_preparedIDs.constBegin(); it != m_preparedIDs.constEnd(); ++it) {
        const bool overlaps = std::any_of(it.value().begin(), it.value().end(),
                                          [&](const QString &id) { return codeIDs.contains(id); });
        if (!overlaps)
            prepared.insert(it.key(), it.value());
    }
    return prepared;
}

WharfenHandoff WharfenSyncController::applyingPendingCompletions(const WharfenHandoff &handoff,
                                                                 const std::optional<PendingCompletions> &completions) const
{
    // No list given means the controller's own pending completions, while an empty list given
    // means none at all. The filter is needed because the helper does not compare hand-out ids
    // itself.
    PendingCompletions ofThisHandoff = completions ? *completions : m_pending;
    ofThisHandoff.removeIf([&](const WharfenPendingCompletion &completion) { return completion.handoffID != handoff.id; });
    return handoffApplyingOwnCompletions(handoff, ofThisHandoff);
}

// Expects completions of this hand-out only. Deleted codes are left out and the others pass
// through handoffStateAfterCompletion in their order: codes a, b and c with b deleted become a and
// c.
WharfenHandoff WharfenSyncController::handoffApplyingOwnCompletions(const WharfenHandoff &handoff,
                                                                    const PendingCompletions &ofThisHandoff)
{
    // A hand-out that nothing changes stays the same value, its code list
    // shared: the snapshot's writer then reuses its text.
    if (ofThisHandoff.isEmpty() && (!handoff.deletedCodeIds || handoff.deletedCodeIds->isEmpty()))
        return handoff;
    WharfenHandoff result = handoff;
    result.codes.clear();
    for (const WharfenPromoCode &code : handoff.codes) {
        if (!handoff.deletedCodeIds || !handoff.deletedCodeIds->contains(code.id))
            result.codes.append(handoffStateAfterCompletion(code, ofThisHandoff));
    }
    // The deleted ids may name codes that are already absent, and then the rebuilt list equals the
    // old one. Returning the original keeps its code list shared in that case too.
    if (result.codes == handoff.codes)
        return handoff;
    return result;
}

// Depending on the sync version, refreshes either the whole list or just this app's hand-outs. The
// second way merges one answer into the current list and saves it before showing it; prepared
// batches and saved redemptions are not pruned there.
QCoro::Task<void> WharfenSyncController::refreshHandoffs(QString productID, WharfenMemberSession session,
                                                         QUuid generation)
{
    if (m_bankSyncVersion && *m_bankSyncVersion >= 2) {
        // The service keeps the whole list for this device: read it all.
        co_await refreshSavedCodes(session, generation);
        co_return;
    }
    QPointer<WharfenSyncController> self(this);
    WharfenPromoCall call;
    call.path = {productID, QStringLiteral("handoffs")};
    call.query = {{QStringLiteral("deviceId"), m_offline.deviceID}};
    const WharfenHandoffsResponse answer = co_await m_api->request<WharfenHandoffsResponse>(std::move(call), session);
    if (!self || self->m_generation != generation)
        co_return;
    WharfenSyncController &c = *self;
    // A save still in progress may apply a newer list or newer completions when it settles. It has
    // to do so before m_handoffs and m_pending are read below, or the merge would start from old
    // values and overwrite it.
    c.drainSaves();

    Handoffs answered;
    QSet<QString> answeredIDs;
    for (const WharfenHandoff &handoff : answer.handoffs) {
        // Only the app asked about, each hand-out once.
        if (handoff.productId != productID || answeredIDs.contains(handoff.id))
            throwUnparseableAnswer();
        answered.append(c.applyingPendingCompletions(handoff));
        answeredIDs.insert(handoff.id);
    }
    // A complete answer replaces every hand-out of the app; a partial one
    // only those it names.
    const bool complete = answer.complete == true;
    Handoffs merged;
    for (const WharfenHandoff &handoff : c.m_handoffs) {
        // Say the app has X, Y and Z and the answer names only Y. A complete answer drops all
        // three here and a partial one only Y; the new Y is then added at the end, so X and Z
        // survive only the partial answer.
        const bool keep = complete ? handoff.productId != productID : !answeredIDs.contains(handoff.id);
        if (keep)
            merged.append(handoff);
    }
    merged.append(answered);
    // Both functions run before saveFirst returns, so capturing locals by reference is fine. If
    // the write throws, setHandoffs is not reached and the old list stays shown.
    c.saveFirst([&](WharfenOfflineSnapshot &snapshot) { snapshot.handoffs = merged; },
                [&] { c.setHandoffs(merged); });
}

} // namespace kippet

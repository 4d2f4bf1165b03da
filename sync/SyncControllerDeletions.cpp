// Sending queued deletions: one request per record, in queue order, only
// while no completion waits in the outbox. Each answer must confirm exactly
// what was asked; a confirmed deletion is saved before it is shown, and a
// deletion the service refuses as stale is dropped once the live app list
// and the saved codes were reloaded.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

#include <QJsonArray>

#include <algorithm>

namespace kippet {

namespace {

// Queued deletions are worked off one at a time from a copy of the queue. deletionCall turns a
// record into a request, confirms compares the answer with the record, and applyDeletion edits the
// snapshot that is saved before the controller's fields follow. A refusal recognised by
// staleDeletion takes another path: the app list and saved codes are reloaded, the record is
// dropped, and offerIsGone decides whether the run may go on. Other failures end the run with the
// record still queued. The operation is checked after each wait, so a run whose account was
// replaced stops quietly.
const QString offerDeletedNotice = QStringLiteral("Offer and its codes deleted from Wharfen.");
const QString offerAlreadyRemovedNotice = QStringLiteral("This offer was already removed from Wharfen.");

// One body serves two forms. Deleting an offer puts its ID in the path (product, offers, offer);
// deleting codes uses the path (product, codes) and names the offer in the body instead.
WharfenPromoCall deletionCall(const WharfenPendingDeletion &deletion, const QString &deviceID)
{
    // The record's own ID is the request ID, so a repeated attempt carries the same one and the
    // answer can be matched to it. The expected date and revision describe the offer as it was
    // when the deletion was recorded.
    QJsonObject body{
        {QStringLiteral("codeIds"), QJsonArray::fromStringList(deletion.codeIDs)},
        {QStringLiteral("requestId"), deletion.id},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("outboxEmpty"), true},
        {QStringLiteral("expectedUpdatedAt"), deletion.expectedUpdatedAt},
        {QStringLiteral("expectedRevision"), deletion.expectedRevision},
    };
    if (!deletion.deleteOffer)
        body.insert(QStringLiteral("offerId"), deletion.offerID);
    // Sent only when the record has a value, which keeps "not stated" distinct from false.
    if (deletion.includeDeviceReservations)
        body.insert(QStringLiteral("includeDeviceReservations"), *deletion.includeDeviceReservations);

    WharfenPromoCall call;
    call.method = QStringLiteral("DELETE");
    call.path = deletion.deleteOffer
                    ? QStringList{deletion.productID, QStringLiteral("offers"), deletion.offerID}
                    : QStringList{deletion.productID, QStringLiteral("codes")};
    call.jsonBody = std::move(body);
    return call;
}

// The answer confirms exactly the deletion that was asked for.
bool confirms(const WharfenDeletionResponse &answer, const WharfenPendingDeletion &deletion)
{
    if (!uuid::sameUuid(answer.requestId, deletion.id))
        return false;
    // Compared as sets, so order does not matter: for a and b asked, the answer b, a passes, while
    // a alone or a, b, c is rejected.
    if (TextSet(answer.deletedCodeIds.begin(), answer.deletedCodeIds.end())
        != TextSet(deletion.codeIDs.begin(), deletion.codeIDs.end()))
        return false;
    // An offer deletion must name the same offer, and a deletion of codes must name none.
    // Otherwise applyDeletion, which goes by the answer, would take the wrong branch.
    if (deletion.deleteOffer)
        return answer.deletedOfferId == deletion.offerID;
    return !answer.deletedOfferId;
}

// The service refuses the deletion as stale: the offer changed or is gone.
std::optional<WharfenPromoAPIError> staleDeletion(const std::exception_ptr &failure)
{
    // Rethrowing is how the type behind an exception_ptr is found out; nothing leaves this
    // function.
    try {
        std::rethrow_exception(failure);
    } catch (const WharfenPromoAPIError &e) {
        if (e.status == 400 || e.status == 404 || e.status == 409)
            return e;
    } catch (...) {
    }
    // Reached for other statuses and other exception types. The caller then rethrows the original
    // failure and keeps the record.
    return std::nullopt;
}

// A 404 means the offer is already gone when the reloaded live list no
// longer has it and no handoff here still holds one of its codes.
bool offerIsGone(const PromoProducts &products, const Handoffs &handoffs, const WharfenPendingDeletion &deletion)
{
    // A product missing from the list altogether counts the same as one without the offer.
    for (const WharfenPromoProduct &product : products) {
        if (product.id != deletion.productID)
            continue;
        for (const WharfenPromoPool &offer : product.offers) {
            if (offer.id == deletion.offerID)
                return false;
        }
    }
    // A single code still held in a hand-out is enough to say no, because the list alone does not
    // show what this device holds.
    const TextSet codeIDs(deletion.codeIDs.begin(), deletion.codeIDs.end());
    for (const WharfenHandoff &handoff : handoffs) {
        for (const WharfenPromoCode &code : handoff.codes) {
            if (codeIDs.contains(code.id))
                return false;
        }
    }
    return true;
}

// Matches by ID, so a record that is already gone leaves the queue unchanged.
void dropDeletion(PendingDeletions &deletions, const QString &id)
{
    deletions.removeIf([&](const WharfenPendingDeletion &d) { return d.id == id; });
}

QString codesDeletedNotice(qint64 deleted)
{
    // Singular for exactly 1; 0 and 2 both read "codes".
    return QStringLiteral("Deleted %1 %2 from Wharfen. Apple's codes are not revoked.")
        .arg(deleted)
        .arg(deleted == 1 ? QStringLiteral("code") : QStringLiteral("codes"));
}

// The snapshot with a confirmed deletion applied.
void applyDeletion(WharfenOfflineSnapshot &snapshot, const WharfenPendingDeletion &deletion,
                   const WharfenDeletionResponse &answer)
{
    // Works from the answer's codes, which confirms has already matched with the request.
    const TextSet deleted(answer.deletedCodeIds.begin(), answer.deletedCodeIds.end());
    for (WharfenPromoProduct &product : snapshot.products) {
        if (product.id != deletion.productID)
            continue;
        // With the offer gone from the product there is no custom code left to clear, hence the
        // continue. The hand-outs and batches below are still cleaned up.
        if (answer.deletedOfferId) {
            product.offers.removeIf([&](const WharfenPromoPool &offer) { return offer.id == *answer.deletedOfferId; });
            continue;
        }
        for (WharfenPromoPool &offer : product.offers) {
            if (offer.id == deletion.offerID && offer.customCode && deleted.contains(offer.customCode->id))
                offer.customCode.reset();
        }
    }

    // Rebuilt so that emptied hand-outs disappear: with a deleted, a hand-out of a and b keeps b,
    // and one of a alone is dropped.
    Handoffs handoffs;
    for (WharfenHandoff handoff : snapshot.handoffs) {
        handoff.codes.removeIf([&](const WharfenPromoCode &code) { return deleted.contains(code.id); });
        if (!handoff.codes.isEmpty())
            handoffs.append(std::move(handoff));
    }
    snapshot.handoffs = std::move(handoffs);

    // One deleted code discards the whole prepared batch: a batch of a, b and c goes when b is
    // deleted, since it can no longer be handed out as prepared.
    snapshot.prepared.removeIf([&](const PreparedCodeIDs::iterator &entry) {
        return std::any_of(entry->begin(), entry->end(), [&](const QString &id) { return deleted.contains(id); });
    });
    // The record leaves the queue in the same snapshot that takes the codes out, so a restart
    // finds either both changes or neither.
    dropDeletion(snapshot.deletions, deletion.id);
    snapshot.personalRedemptions.removeIf([&](const PersonalRedemptions::iterator &entry) {
        return deleted.contains(entry->selected.code.id);
    });
}

} // namespace

QCoro::Task<void> WharfenSyncController::syncPendingDeletions(memberauth::WharfenMemberSession session,
                                                              QUuid generation)
{
    // Deletions never overtake completions waiting to be sent.
    if (!m_pending.isEmpty())
        co_return;
    const Operation operation(this, generation);
    // Copied because the saves below replace m_pendingDeletions while the loop runs. Deletions
    // queued in the meantime wait for the next run.
    const PendingDeletions run = m_pendingDeletions;
    for (const WharfenPendingDeletion &deletion : run) {
        if (!operation.isCurrent())
            co_return;
        std::optional<WharfenDeletionResponse> answer;
        std::exception_ptr failure;
        try {
            answer = co_await m_api->request<WharfenDeletionResponse>(deletionCall(deletion, m_offline.deviceID),
                                                                     session);
        } catch (...) {
            // Stored and handled below, because C++ allows no co_await inside a catch handler and
            // the recovery has to wait for reloads.
            failure = std::current_exception();
        }
        // Comes before the failure is examined, so an error that belongs to a replaced account is
        // swallowed.
        if (!operation.isCurrent())
            co_return;

        if (failure) {
            const std::optional<WharfenPromoAPIError> stale = staleDeletion(failure);
            // Not a stale refusal, for example a lost connection: the run ends and the same record
            // is sent again next time.
            if (!stale)
                std::rethrow_exception(failure);
            co_await operation.resume().refreshCatalog(session, generation);
            if (!operation.isCurrent())
                co_return;
            // Without a saved-code list nothing tells what the deletion still
            // means here; it stays queued for the next run.
            const OptionalInteger bankSyncVersion = operation.resume().m_bankSyncVersion;
            if (!bankSyncVersion || *bankSyncVersion < 1)
                throw *stale;
            // Both reloads come before the record is dropped. If either fails, its exception
            // leaves the deletion queued.
            co_await operation.resume().refreshSavedCodes(session, generation);
            if (!operation.isCurrent())
                co_return;
            // The step holds the ID by value and edits the queue in the snapshot it is given, so
            // records added since the loop's copy was taken survive.
            QCoro::Task<void> dropping = operation.resume().saveFirstQueued(
                [&c = operation.resume(), deletionID = deletion.id]() -> std::optional<SaveStep> {
                    SaveStep step;
                    step.change = [deletionID](WharfenOfflineSnapshot &snapshot) {
                        dropDeletion(snapshot.deletions, deletionID);
                    };
                    step.apply = [&c](const WharfenOfflineSnapshot &written) {
                        c.setPendingDeletions(written.deletions);
                    };
                    return step;
                });
            co_await std::move(dropping);
            if (!operation.isCurrent())
                co_return;
            WharfenSyncController &self = operation.resume();
            // Judged on the reloaded state. Only a 404 can count as done and let the loop go on; a
            // 400 or 409 is thrown below even though its record has been dropped, so the refusal
            // is seen and the remaining deletions wait for the next run.
            if (stale->status == 404 && offerIsGone(self.m_products, self.m_handoffs, deletion)) {
                self.setNotice(offerAlreadyRemovedNotice);
                continue;
            }
            throw *stale;
        }

        // Checked before anything is saved, so an answer that does not match changes no local data
        // and leaves the record queued.
        if (!confirms(*answer, deletion))
            throwUnparseableAnswer();
        // Record and answer are copied into the step, as it may run after other queued saves.
        QCoro::Task<void> applying = operation.resume().saveFirstQueued(
            [&c = operation.resume(), deletion, answered = *answer]() -> std::optional<SaveStep> {
                SaveStep step;
                step.change = [deletion, answered](WharfenOfflineSnapshot &snapshot) {
                    applyDeletion(snapshot, deletion, answered);
                };
                // The fields are set from the snapshot that was written, and they are the same
                // five parts applyDeletion may change. A part added there must be set here too, or
                // memory and storage drift apart.
                step.apply = [&c](const WharfenOfflineSnapshot &applied) {
                    c.setProducts(applied.products);
                    c.setHandoffs(applied.handoffs);
                    c.setPreparedIDs(applied.prepared);
                    c.setPendingDeletions(applied.deletions);
                    c.setPersonalRedemptions(applied.personalRedemptions);
                };
                return step;
            });
        co_await std::move(applying);
        if (!operation.isCurrent())
            co_return;
        WharfenSyncController &self = operation.resume();
        // The answer's offer ID picks the wording, and the count shown is the one the service
        // reported.
        self.setNotice(answer->deletedOfferId ? offerDeletedNotice : codesDeletedNotice(answer->deleted));
    }
}

} // namespace kippet

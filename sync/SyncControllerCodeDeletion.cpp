// Deleting codes of one offer, or the offer itself: the service first
// previews what a deletion would touch, the user chooses from that preview,
// and the choice becomes one queued deletion that is saved before it is
// shown and sent. The queue-and-send steps here are shared with whole-app
// clearing.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

// The preview answers the request and lists each code once.
bool answersRequest(const WharfenDeletionPreview &preview, const QString &productID, const QString &offerID)
{
    // An empty revision is refused because newDeletion sends it back as the state the deletion
    // expects.
    if (preview.productId != productID || preview.offerId != offerID || preview.revision.isEmpty())
        return false;
    if (preview.codeIds.size() > WharfenSyncController::deletionCodeLimit)
        return false;
    // Codes a, b, a make a set of 2 against a list of 3, and the preview is refused.
    return TextSet(preview.codeIds.begin(), preview.codeIds.end()).size() == preview.codeIds.size();
}

// The choice can only have come from this preview as the sheet shows it.
bool isCurrentSelection(const WharfenDeletionPreview &preview, const QList<QString> &codeIDs, bool deleteOffer,
                        bool includeDeviceReservations)
{
    const TextSet chosen(codeIDs.begin(), codeIDs.end());
    const TextSet listed(preview.codeIds.begin(), preview.codeIds.end());
    // The first test refuses a code chosen twice, the second a code that the preview does not
    // list.
    if (chosen.size() != codeIDs.size() || !listed.contains(chosen))
        return false;
    // Without a list of protected codes nothing is held back here. With one, a single protected
    // code refuses the whole choice; it is not quietly left out.
    if (!includeDeviceReservations && preview.protectedCodeIds) {
        for (const QString &id : *preview.protectedCodeIds) {
            if (chosen.contains(id))
                return false;
        }
    }
    if (codeIDs.size() > WharfenSyncController::deletionCodeLimit)
        return false;
    // An empty choice is refused only when deleting codes. An offer that lists no codes can still
    // be deleted, since both sets are then empty and equal.
    if (!deleteOffer)
        return !codeIDs.isEmpty();
    // The whole offer goes: every code it lists, and only with a full list.
    return (preview.canDeleteOffer || includeDeviceReservations) && !preview.selectionLimited.value_or(false)
           && chosen == listed;
}

} // namespace

// Runs ahead of every preview and deletion here. Completions still waiting after the sync stop the
// caller with an error. `newBatch` is true for callers about to queue deletions and false for
// previews, which send the older ones themselves.
QCoro::Task<void> WharfenSyncController::sendCompletionsBeforeDeleting(WharfenMemberSession session,
                                                                       Operation operation, bool newBatch)
{
    auto completions = operation.resume().syncCompletions(session, operation.generation());
    co_await std::move(completions);
    const WharfenSyncController &self = operation.resume();
    if (!self.m_pending.isEmpty())
        throw WharfenPromoAPIError(0, completionsBlockDeletionMessage);
    // One deletion batch at a time; an older one is sent by the sync cycle.
    if (newBatch && !self.m_pendingDeletions.isEmpty())
        throw WharfenPromoAPIError(0, previousDeletionMessage);
}

// Each call makes a new id, by which queueAndSendDeletions later tells whether this deletion is
// still waiting. The preview's update time and revision go along as the state the user chose from.
WharfenPendingDeletion WharfenSyncController::newDeletion(const WharfenDeletionPreview &preview,
                                                          QList<QString> codeIDs, bool deleteOffer,
                                                          bool includeDeviceReservations)
{
    WharfenPendingDeletion deletion;
    deletion.id = uuid::newId();
    deletion.productID = preview.productId;
    deletion.offerID = preview.offerId;
    deletion.offerName = preview.offerName;
    deletion.codeIDs = std::move(codeIDs);
    deletion.expectedUpdatedAt = preview.updatedAt;
    deletion.expectedRevision = preview.revision;
    deletion.deleteOffer = deleteOffer;
    if (includeDeviceReservations)
        deletion.includeDeviceReservations = true; // absent otherwise, never false
    return deletion;
}

// The answer is returned unchecked; previewDeletion and previewAppClear each test it before use.
// After the await only the local answer is touched, so nothing here depends on the controller's
// state by then.
QCoro::Task<WharfenDeletionPreview> WharfenSyncController::fetchDeletionPreview(QString productID, QString offerID,
                                                                               WharfenMemberSession session)
{
    WharfenPromoCall call;
    call.path = {productID, QStringLiteral("offers"), offerID, QStringLiteral("deletion-preview")};
    call.query.insert(QStringLiteral("deviceId"), m_offline.deviceID);
    auto requesting = m_api->request<WharfenDeletionPreviewResponse>(std::move(call), std::move(session));
    const WharfenDeletionPreviewResponse answer = co_await std::move(requesting);
    co_return answer.preview;
}

// Completions and queued deletions go out first, so the preview is fetched after them. Unlike
// previewAppClear this keeps no review in the controller: the caller holds the preview and hands
// it back to deleteSelectedCodes.
QCoro::Task<std::optional<WharfenDeletionPreview>> WharfenSyncController::previewDeletion(QString productID,
                                                                                         QString offerID)
{
    if (!isReady() || m_isWorking)
        co_return std::nullopt;
    const WharfenMemberSession session = *m_session;
    std::optional<WharfenDeletionPreview> result;
    std::function<QCoro::Task<void>(Operation)> body = [&](Operation operation) -> QCoro::Task<void> {
        auto outbox = operation.resume().sendCompletionsBeforeDeleting(session, operation, false);
        co_await std::move(outbox);
        auto deletions = operation.resume().syncPendingDeletions(session, operation.generation());
        co_await std::move(deletions);
        auto fetching = operation.resume().fetchDeletionPreview(productID, offerID, session);
        WharfenDeletionPreview preview = co_await std::move(fetching);
        operation.resume();
        if (!answersRequest(preview, productID, offerID))
            throwUnparseableAnswer();
        // Set only after the check, so a preview that does not fit never reaches the caller.
        result = std::move(preview);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    if (!co_await std::move(running))
        co_return std::nullopt;
    co_return result;
}

QCoro::Task<bool> WharfenSyncController::deleteSelectedCodes(WharfenDeletionPreview preview, QList<QString> codeIDs,
                                                             bool deleteOffer, bool includeDeviceReservations)
{
    if (!isReady() || m_isWorking)
        co_return false;
    // Checked before any request is made, against the preview the caller passes in. A choice that
    // does not fit sets the error message and queues nothing.
    if (!isCurrentSelection(preview, codeIDs, deleteOffer, includeDeviceReservations)) {
        setErrorMessage(staleCodeSelectionMessage);
        co_return false;
    }
    const WharfenPendingDeletion deletion = newDeletion(preview, codeIDs, deleteOffer, includeDeviceReservations);
    const WharfenMemberSession session = *m_session;
    bool confirmed = false;
    std::function<QCoro::Task<void>(Operation)> body = [&](Operation operation) -> QCoro::Task<void> {
        auto outbox = operation.resume().sendCompletionsBeforeDeleting(session, operation, true);
        co_await std::move(outbox);
        auto sending = operation.resume().queueAndSendDeletions({deletion}, false, session, operation);
        confirmed = co_await std::move(sending);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    const bool finished = co_await std::move(running);
    // Both are needed: `finished` says the operation ran through, `confirmed` that the deletion
    // left the queue.
    co_return finished && confirmed;
}

// True means that none of these deletions is still queued. False means that one is, or that the
// operation is no longer current. Errors from saving or sending are thrown to the caller's
// operation.
QCoro::Task<bool> WharfenSyncController::queueAndSendDeletions(PendingDeletions deletions, bool dropsReview,
                                                               WharfenMemberSession session, Operation operation)
{
    const QUuid generation = operation.generation();
    QCoro::Task<void> saving = operation.resume().saveFirstQueued(
        [&c = operation.resume(), deletions, dropsReview]() -> std::optional<SaveStep> {
            SaveStep step;
            // The list replaces the stored queue and is not added to it, which is why callers
            // first run sendCompletionsBeforeDeleting with newBatch true; an older entry would be
            // lost here.
            step.change = [deletions](WharfenOfflineSnapshot &snapshot) { snapshot.deletions = deletions; };
            // The controller takes the queue from the snapshot that was written, so what it holds
            // matches what was saved. The review of a whole-app clearing is dropped in the same
            // step, so it cannot be used for a second clearing.
            step.apply = [&c, dropsReview](const WharfenOfflineSnapshot &written) {
                c.setPendingDeletions(written.deletions);
                if (dropsReview)
                    c.setAppDeletionReview(std::nullopt);
            };
            return step;
        });
    co_await std::move(saving);
    if (!operation.isCurrent())
        co_return false;
    WharfenSyncController &self = operation.resume();

    // A failure here ends the operation; what was not answered stays queued.
    auto sending = self.syncPendingDeletions(session, generation);
    co_await std::move(sending);
    if (!operation.isCurrent())
        co_return false;

    // Reload failures are shown, but the deletion stands.
    bool reloaded = true;
    try {
        auto catalog = operation.resume().refreshCatalog(session, generation);
        co_await std::move(catalog);
    } catch (...) {
        reloaded = false;
        if (operation.isCurrent())
            operation.resume().reportError(std::current_exception(), generation);
    }
    // Saved codes are reloaded only after the app list was, and only from bank sync version 1 on;
    // a missing version counts as 0 and skips this.
    if (reloaded && operation.isCurrent() && operation.resume().m_bankSyncVersion.value_or(0) >= 1) {
        try {
            auto savedCodes = operation.resume().refreshSavedCodes(session, generation);
            co_await std::move(savedCodes);
        } catch (...) {
            if (operation.isCurrent())
                operation.resume().reportError(std::current_exception(), generation);
        }
    }
    if (!operation.isCurrent())
        co_return false;
    // Only the ids of this call matter. If one of three deletions is still waiting, the answer is
    // false even though the other two went through.
    const PendingDeletions &queued = operation.resume().m_pendingDeletions;
    for (const WharfenPendingDeletion &deletion : deletions) {
        for (const WharfenPendingDeletion &waiting : queued) {
            if (waiting.id == deletion.id)
                co_return false;
        }
    }
    co_return true;
}

} // namespace kippet

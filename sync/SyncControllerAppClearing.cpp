// Clearing the codes of every offer of one app: a preview of each offer is
// kept as the review the sheet shows, and clearing goes ahead only for
// exactly that review, as one queued code deletion per offer. Offers
// themselves are never deleted here.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

namespace kippet {

using memberauth::WharfenMemberSession;

// On success the returned list is also kept as m_appDeletionReview, which appClearingDeletions
// later compares the user's choice with. The previews follow the offer order of the reloaded app
// list. The answer is none when the controller is not ready, when other work holds the working
// flag, or when runOperation answers false.
QCoro::Task<std::optional<QList<WharfenDeletionPreview>>> WharfenSyncController::previewAppClear(QString productID)
{
    if (!isReady() || m_isWorking)
        co_return std::nullopt;
    const WharfenMemberSession session = *m_session;
    QList<WharfenDeletionPreview> previews;
    // The body captures this coroutine's locals by reference. That holds because the task is
    // awaited below, before those locals go away.
    std::function<QCoro::Task<void>(Operation)> body = [&](Operation operation) -> QCoro::Task<void> {
        const QUuid generation = operation.generation();
        // The old review goes first, so a failure in a later step leaves no review behind and
        // clearing is refused until a new preview succeeds.
        operation.resume().setAppDeletionReview(std::nullopt);
        // Passing false lets older queued deletions through here, because the next step sends
        // them. Both queues and the reload come before the offers are read, so the previews follow
        // that work.
        auto outbox = operation.resume().sendCompletionsBeforeDeleting(session, operation, false);
        co_await std::move(outbox);
        auto deletions = operation.resume().syncPendingDeletions(session, generation);
        co_await std::move(deletions);
        auto catalog = operation.resume().refreshCatalog(session, generation);
        co_await std::move(catalog);

        const WharfenPromoProduct *product = findProduct(operation.resume().m_products, productID);
        if (!product)
            throw WharfenPromoAPIError(0, appNotListedMessage);
        // The ids are copied out because `product` points into m_products, which may be replaced
        // while the loop below is suspended.
        QList<QString> offerIDs;
        for (const WharfenPromoPool &offer : product->offers)
            offerIDs.append(offer.id);
        // Ids A, B, A make a set of 2 against a list of 3, and the whole preview fails.
        if (TextSet(offerIDs.begin(), offerIDs.end()).size() != offerIDs.size())
            throwUnparseableAnswer();

        // One offer after another, never in parallel.
        for (const QString &offerID : std::as_const(offerIDs)) {
            auto fetching = operation.resume().fetchDeletionPreview(productID, offerID, session);
            WharfenDeletionPreview preview = co_await std::move(fetching);
            operation.resume();
            if (!isValidDeletionPreview(preview, productID, offerID))
                throwUnparseableAnswer();
            previews.append(std::move(preview));
        }
        // Stored only after the last offer passed its check, so a review never covers just part of
        // the app.
        operation.resume().setAppDeletionReview(
            WharfenAppDeletionReview{generation, session.identity, productID, previews});
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    if (!co_await std::move(running))
        co_return std::nullopt;
    co_return previews;
}

// None means the choice no longer matches the review. An empty list means it matches but leaves no
// code to delete. clearAppCodes treats the first as an error and the second as done.
std::optional<PendingDeletions> WharfenSyncController::appClearingDeletions(
    const QList<WharfenDeletionPreview> &previews, bool unusedOnly, bool includeDeviceReservations) const
{
    if (!m_appDeletionReview || !m_session)
        return std::nullopt;
    const WharfenAppDeletionReview &review = *m_appDeletionReview;
    if (review.generation != m_generation || review.identity != m_session->identity)
        return std::nullopt;
    const WharfenPromoProduct *product = findProduct(m_products, review.productID);
    if (!product || previews.size() != review.previews.size())
        return std::nullopt;
    TextSet offerIDs;
    for (const WharfenDeletionPreview &preview : previews)
        offerIDs.insert(preview.offerId);
    TextSet currentOfferIDs;
    for (const WharfenPromoPool &offer : product->offers)
        currentOfferIDs.insert(offer.id);
    // Previews for A and A against offers A and B stop here: one distinct id for two previews. An
    // offer added or removed since the review also makes the sets differ.
    if (offerIDs.size() != previews.size() || offerIDs != currentOfferIDs)
        return std::nullopt;
    for (const WharfenDeletionPreview &preview : previews) {
        if (!isValidDeletionPreview(preview, product->id, preview.offerId) || !review.previews.contains(preview))
            return std::nullopt;
        // A missing list says nothing about which codes are unused, so the choice is refused. An
        // empty list passes and simply selects nothing.
        if (unusedOnly && !preview.unusedCodeIds)
            return std::nullopt;
    }

    PendingDeletions deletions;
    TextSet chosen;
    for (const WharfenDeletionPreview &preview : previews) {
        const QList<QString> protectedIDs = preview.protectedCodeIds.value_or(QList<QString>());
        // With codes a, b, c, protected b and unused a, b, the default choice is a, c. With
        // unusedOnly it is a, and with device reservations included as well it is a, b.
        const TextSet guarded = includeDeviceReservations ? TextSet()
                                                          : TextSet(protectedIDs.begin(), protectedIDs.end());
        const QList<QString> unusedIDs = preview.unusedCodeIds.value_or(QList<QString>());
        const TextSet unused(unusedIDs.begin(), unusedIDs.end());
        QList<QString> codeIDs;
        for (const QString &id : preview.codeIds) {
            if (guarded.contains(id) || (unusedOnly && !unused.contains(id)))
                continue;
            // A code two offers list cannot be told apart: reload.
            if (chosen.contains(id))
                return std::nullopt;
            chosen.insert(id);
            codeIDs.append(id);
        }
        if (!codeIDs.isEmpty())
            deletions.append(newDeletion(preview, std::move(codeIDs), false, includeDeviceReservations));
    }
    return deletions;
}

QCoro::Task<bool> WharfenSyncController::clearAppCodes(QList<WharfenDeletionPreview> previews, bool unusedOnly,
                                                       bool includeDeviceReservations)
{
    if (!isReady() || m_isWorking)
        co_return false;
    const std::optional<PendingDeletions> deletions =
        appClearingDeletions(previews, unusedOnly, includeDeviceReservations);
    if (!deletions) {
        setErrorMessage(staleAppSelectionMessage);
        co_return false;
    }
    TextSet ids;
    for (const WharfenPendingDeletion &deletion : *deletions) {
        // Ids are compared in upper case, so two that differ only in letter case count as one and
        // stop the clearing. An empty list passes, 0 against 0.
        if (!uuid::isUuidText(deletion.id))
            co_return false;
        ids.insert(deletion.id.toUpper());
    }
    if (ids.size() != deletions->size())
        co_return false;

    const WharfenMemberSession session = *m_session;
    bool confirmed = false;
    std::function<QCoro::Task<void>(Operation)> body = [&](Operation operation) -> QCoro::Task<void> {
        // Passing true refuses to go on while an older deletion is queued, since
        // queueAndSendDeletions replaces the whole queue.
        auto outbox = operation.resume().sendCompletionsBeforeDeleting(session, operation, true);
        co_await std::move(outbox);
        WharfenSyncController &self = operation.resume();
        // Having nothing to delete counts as success. The review stays in this case, because only
        // queueAndSendDeletions would drop it.
        if (deletions->isEmpty()) {
            self.setNotice(noEligibleCodesNotice);
            confirmed = true;
            co_return;
        }
        auto sending = self.queueAndSendDeletions(*deletions, true, session, operation);
        confirmed = co_await std::move(sending);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    const bool finished = co_await std::move(running);
    co_return finished && confirmed;
}

} // namespace kippet

// Return Codes and Sign Out: every code still held here goes back to the
// service through the completion outbox, saved before it is sent, and only
// when the outbox is empty is this account's offline file removed and the
// member signed out. The plain sign-out leaves codes and file in place.

#include "sync/WharfenSyncController.h"

#include <QLocale>

namespace kippet {

namespace {

// Counts the codes that can go back, names what stands in the way of signing out, and carries out
// the return. returnCodesAndSignOut runs in stages: one save queues the releases and pauses
// refills, syncCompletions sends the queue, and then the offline file is removed and signOut
// called. A stage that fails ends the run with the member not signed out by it. m_pending links
// the stages, since it receives the releases and must be empty before the file may go.
const QString notSavedPrefix = QStringLiteral("Could not save this change. Your codes are unchanged: ");
const QString fileNotRemovedPrefix =
    QStringLiteral("Codes returned, but this device's saved copy could not be removed: ");

// The singular is used for exactly 1; 0 and 2 both read "codes are". QLocale writes the number in
// the user's format, such as 1,200 in US English.
QString stillWaitingMessage(qint64 codes)
{
    return QLocale().toString(codes) + (codes == 1 ? QStringLiteral(" code is") : QStringLiteral(" codes are"))
           + QStringLiteral(" still waiting to return. Stay signed in and try again when you're online.");
}

TextSet queuedCodeIDs(const PendingCompletions &pending)
{
    TextSet ids;
    for (const WharfenPendingCompletion &completion : pending)
        ids.unite(TextSet(completion.codeIDs.begin(), completion.codeIDs.end()));
    return ids;
}

// Adds up list sizes without merging equal ids: completions of {a, b} and {b} count as 3 here,
// while queuedCodeIDs holds 2.
qint64 queuedCodeCount(const PendingCompletions &pending)
{
    qint64 count = 0;
    for (const WharfenPendingCompletion &completion : pending)
        count += completion.codeIDs.size();
    return count;
}

} // namespace

qint64 WharfenSyncController::returnableCodeCount() const
{
    TextSet leftOut = queuedCodeIDs(m_pending);
    leftOut.unite(pendingDeletionCodeIDs());
    leftOut.unite(deletedCodeIDs());
    qint64 count = 0;
    for (const WharfenHandoff &handoff : m_handoffs) {
        for (const WharfenPromoCode &code : handoff.codes) {
            // A code without a state counts as reserved, so it is included unless it is queued,
            // deleted or about to be.
            const bool reserved = !code.handoffState || *code.handoffState == QLatin1String("reserved");
            if (reserved && !leftOut.contains(code.id))
                ++count;
        }
    }
    return count;
}

// The first obstacle found is the one shown, so the order of the tests decides which message the
// member sees.
OptionalText WharfenSyncController::signOutBlocker() const
{
    if (!m_preparedIDs.isEmpty())
        return preparedHandoutsBlocker;
    for (auto copy = m_masterCopies.constBegin(); copy != m_masterCopies.constEnd(); ++copy) {
        if (hasOpenMasterCopy(copy.key()))
            return masterCopyBlocker;
    }
    if (!m_pendingDeletions.isEmpty())
        return deletionsBlocker;
    // The service may already have granted a saved reservation whose answer was lost. Its record
    // holds the request id needed to replay it, so it has to be settled first.
    if (!m_pendingReservations.isEmpty())
        return reservationsBlocker;
    return std::nullopt;
}

QCoro::Task<bool> WharfenSyncController::returnCodesAndSignOut()
{
    if (!m_session || !m_hasLoadedCatalog || m_offlineStorageError || m_isWorking || signOutBlocker())
        co_return false;
    // Copied because the identity is still needed after the waits, when the offline file is
    // removed.
    const memberauth::WharfenMemberSession session = *m_session;

    bool returned = false;
    co_await runOperation(OperationFlag::working, [&](Operation operation) -> QCoro::Task<void> {
        // Made in the save queue, from the state the saves before it leave.
        std::exception_ptr unsaved;
        try {
            QCoro::Task<void> saving =
                operation.resume().saveFirstQueued([&c = operation.resume()]() -> std::optional<SaveStep> {
                    // One return per handoff, of its codes still reserved here
                    // and not yet queued; a code two handoffs list is returned
                    // once.
                    PendingCompletions outbox = c.m_pending;
                    TextSet excluded = queuedCodeIDs(c.m_pending);
                    excluded.unite(c.pendingDeletionCodeIDs());
                    excluded.unite(c.deletedCodeIDs());
                    for (const WharfenHandoff &handoff : c.m_handoffs) {
                        if (std::optional<WharfenPendingCompletion> release = releaseOfHandoff(handoff, excluded)) {
                            // The set grows with each release. With code 1 already queued and
                            // handoffs of {1, 2} and {2, 3}, the first release holds 2 and the
                            // second only 3.
                            excluded.unite(TextSet(release->codeIDs.begin(), release->codeIDs.end()));
                            outbox.append(std::move(*release));
                        }
                    }
                    // topUpOffers skips paused offers; without this a refill could reserve new
                    // codes while the old ones are going back.
                    TextSet paused = c.m_pausedTopUps;
                    for (const WharfenPromoProduct &product : c.m_products) {
                        for (const WharfenPromoPool &offer : product.offers)
                            paused.insert(offerKey(product.id, offer.id));
                    }
                    // Held codes may belong to offers that have left the live list, which the loop
                    // above does not reach.
                    for (const WharfenHandoff &handoff : c.m_handoffs)
                        paused.insert(offerKey(handoff.productId, handoff.offerId));
                    // Built from the full outbox, older completions included, so the handoffs and
                    // the queue saved together agree.
                    const Handoffs handoffs = c.handoffsApplying(outbox);

                    SaveStep step;
                    step.change = [handoffs, outbox, paused](WharfenOfflineSnapshot &snapshot) {
                        snapshot.handoffs = handoffs;
                        snapshot.pending = outbox;
                        snapshot.pausedTopUps = QList<QString>(paused.begin(), paused.end());
                    };
                    step.apply = [&c, paused](const WharfenOfflineSnapshot &written) {
                        c.setPending(written.pending);
                        c.setHandoffs(written.handoffs);
                        c.setPausedTopUps(paused);
                    };
                    return step;
                });
            co_await std::move(saving);
        } catch (...) {
            // Kept until the operation is known to be current; a failed save then ends the run
            // before anything is sent.
            unsaved = std::current_exception();
        }
        if (!operation.isCurrent())
            co_return;
        WharfenSyncController &self = operation.resume();
        if (unsaved) {
            self.setErrorMessage(notSavedPrefix + errorDescription(unsaved));
            co_return;
        }

        std::exception_ptr failure;
        try {
            co_await self.syncCompletions(session, operation.generation());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!operation.isCurrent())
            co_return;
        WharfenSyncController &current = operation.resume();
        if (failure) {
            current.reportError(failure, operation.generation());
            // Asked again because reportError ran in between. The count of waiting codes then
            // replaces the message it set.
            if (operation.isCurrent())
                current.setErrorMessage(stillWaitingMessage(queuedCodeCount(current.m_pending)));
            co_return;
        }
        // The sync can end without an error and still leave completions queued. The file that
        // holds them must then stay, and so must the session.
        if (!current.m_pending.isEmpty())
            co_return;
        // Removal comes before signOut, so a failure leaves the member signed in with the reason
        // shown, and the result stays false.
        try {
            current.m_offline.remove(session.identity.memberID, session.identity.workspaceID);
        } catch (...) {
            current.setErrorMessage(fileNotRemovedPrefix + errorDescription(std::current_exception()));
            co_return;
        }
        current.signOut();
        returned = true;
    });
    co_return returned;
}

} // namespace kippet

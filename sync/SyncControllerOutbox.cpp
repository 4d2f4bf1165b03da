// The completion outbox: codes handed out, redeemed here or given back are
// recorded in `pending` (saved first) and later sent, one request per
// record, until the service has answered each.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "platform/Uuid.h"

#include <QJsonArray>

namespace kippet {

using memberauth::WharfenMemberSession;

// Only builds the step; nothing is saved or changed here. It reads the live state and writes whole
// lists back, so it must be called when no earlier save is still waiting, or from inside the save
// queue.
WharfenSyncController::SaveStep
WharfenSyncController::completionStep(const QList<WharfenSelectedCode> &codes,
                                      const std::optional<QString> &masterProductID,
                                      const std::optional<WharfenPersonalRedemption> &redemption)
{
    if (!m_session)
        throw WharfenPromoAPIError(401, signInAgainShortMessage);
    TextSet codeIDs;
    // The whole list is checked before anything is built. A duplicate code, or one without a
    // receipt id, throws and leaves no partial records.
    for (const WharfenSelectedCode &code : codes) {
        if (codeIDs.contains(code.code.id) || !code.receiptID)
            throwUnparseableAnswer();
        codeIDs.insert(code.code.id);
    }
    // The master product takes precedence over the redemption's. With neither there is no app to
    // file the records under.
    const std::optional<QString> productID =
        masterProductID ? masterProductID : redemption ? std::optional<QString>(redemption->productID) : std::nullopt;
    if (!productID)
        throwUnparseableAnswer();

    // Existing records are kept and new ones appended, one per hand-out: two codes from one
    // hand-out and one from another give two records.
    PendingCompletions pending = m_pending;
    const auto groups = groupSelectedCodesByReceipt(codes); // ordered by hand-out id
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        WharfenPendingCompletion record;
        record.id = uuid::newId();
        record.productID = *productID;
        record.handoffID = it.key();
        for (const WharfenSelectedCode &code : it.value())
            record.codeIDs.append(code.code.id);
        record.action = QStringLiteral("complete");
        pending.append(record);
    }
    const Handoffs handoffs = handoffsApplying(pending);
    const PreparedCodeIDs prepared = preparedWithout(codeIDs);
    MasterCopies masterCopies = m_masterCopies;
    // Only the copied message is stamped. An app without one is left as it is, so no empty entry
    // is created.
    if (masterProductID) {
        const auto copy = masterCopies.find(*masterProductID);
        if (copy != masterCopies.end() && copy->copied)
            copy->copied->usedAt = m_clock->now();
    }
    PersonalRedemptions redemptions = m_personalRedemptions;
    // Keyed by app and offer, so a new redemption replaces the previous one for the same offer.
    if (redemption)
        redemptions.insert(offerKey(redemption->productID, redemption->offerID), *redemption);

    SaveStep step;
    // Records, hand-outs and marks go out in one save, so a code can't be stored as used without
    // the record that reports it.
    step.change = [pending, handoffs, prepared, masterCopies, redemptions](WharfenOfflineSnapshot &snapshot) {
        snapshot.pending = pending;
        snapshot.handoffs = handoffs;
        snapshot.prepared = prepared;
        snapshot.masterCopies = masterCopies;
        snapshot.personalRedemptions = redemptions;
    };
    step.apply = [this](const WharfenOfflineSnapshot &saved) {
        setPending(saved.pending);
        setHandoffs(saved.handoffs);
        setPreparedIDs(saved.prepared);
        setMasterCopies(saved.masterCopies);
        setPersonalRedemptions(saved.personalRedemptions);
    };
    return step;
}

void WharfenSyncController::queueCompletion(const QList<WharfenSelectedCode> &codes,
                                            const std::optional<QString> &masterProductID,
                                            const std::optional<WharfenPersonalRedemption> &redemption)
{
    // Must come first: completionStep reads the live state, and lists built before the waiting
    // saves had finished would overwrite their changes.
    drainSaves();
    saveFirst(completionStep(codes, masterProductID, redemption));
}

QCoro::Task<void> WharfenSyncController::queueCompletionSaved(QList<WharfenSelectedCode> codes,
                                                              std::optional<QString> masterProductID,
                                                              std::optional<WharfenPersonalRedemption> redemption)
{
    // The step is built inside the lambda, when its turn comes, from copies of the arguments that
    // outlast the wait.
    QCoro::Task<void> saving = saveFirstQueued([this, codes, masterProductID, redemption] {
        return std::optional<SaveStep>(completionStep(codes, masterProductID, redemption));
    });
    co_await std::move(saving);
}

// Sends the queued records one at a time, each at most once per run. An ordinary failure is put
// off to the end, while a cancellation or a 401 ends the run at once.
QCoro::Task<void> WharfenSyncController::syncCompletions(WharfenMemberSession session, QUuid generation)
{
    QPointer<WharfenSyncController> self(this);
    // Also keeps the loop finite: a failed record stays in m_pending but isn't picked again. If A
    // fails and B succeeds, the run ends after B and then throws A's error.
    TextSet sent;
    std::exception_ptr deferred;
    for (;;) {
        // Read afresh: records queued while a request was out go out too.
        const WharfenPendingCompletion *next = nullptr;
        for (const WharfenPendingCompletion &record : std::as_const(self->m_pending)) {
            if (!sent.contains(record.id)) {
                next = &record;
                break;
            }
        }
        if (!next)
            break;
        // Copied because m_pending may change during the request, which would leave `next`
        // dangling.
        const WharfenPendingCompletion record = *next;
        sent.insert(record.id);

        WharfenPromoCall call;
        call.method = QStringLiteral("POST");
        call.path = {record.productID, QStringLiteral("handoffs"), record.handoffID,
                     record.action.value_or(QStringLiteral("complete"))};
        call.jsonBody = QJsonObject{{QStringLiteral("deviceId"), self->m_offline.deviceID},
                                    {QStringLiteral("codeIds"), QJsonArray::fromStringList(record.codeIDs)}};
        std::optional<WharfenHandoffResponse> answer;
        std::exception_ptr failure;
        try {
            answer = co_await self->m_api->request<WharfenHandoffResponse>(std::move(call), session);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->m_generation != generation)
            co_return; // a sign-out came in between: drop the result
        WharfenSyncController &c = *self;
        if (failure) {
            bool stops = isCancellation(failure);
            try {
                std::rethrow_exception(failure);
            } catch (const WharfenPromoAPIError &e) {
                // With the session refused, the remaining records would be sent with the same
                // session, so the run stops.
                stops = stops || e.status == 401;
            } catch (...) {
            }
            if (stops)
                std::rethrow_exception(failure);
            // The record stays queued for the next run; the others still go.
            if (!deferred)
                deferred = failure;
            continue;
        }

        // The record leaves the queue and the answered hand-out replaces the
        // held one, made from the state when this save's turn comes.
        QCoro::Task<void> saving = c.saveFirstQueued([&c, recordID = record.id, answered = answer->handoff] {
            PendingCompletions pending = c.m_pending;
            // Removed by id from the current list, so records queued during the request are kept.
            pending.removeIf([&](const WharfenPendingCompletion &queued) { return queued.id == recordID; });
            Handoffs handoffs = c.m_handoffs;
            handoffs.removeIf([&](const WharfenHandoff &handoff) { return handoff.id == answered.id; });
            // The records still waiting are applied to the answer, because the service doesn't
            // know of them yet and its version alone would undo their local effect.
            handoffs.append(c.applyingPendingCompletions(answered, pending));
            SaveStep step;
            step.change = [pending, handoffs](WharfenOfflineSnapshot &snapshot) {
                snapshot.pending = pending;
                snapshot.handoffs = handoffs;
            };
            step.apply = [&c](const WharfenOfflineSnapshot &saved) {
                c.setPending(saved.pending);
                c.setHandoffs(saved.handoffs);
            };
            return std::optional<SaveStep>(std::move(step));
        });
        // Only a stale generation ends the run quietly; any other save error passes to the caller.
        try {
            co_await std::move(saving);
        } catch (const StaleGenerationError &) {
            co_return; // a sign-out came in between
        }
        if (!self || self->m_generation != generation)
            co_return;
    }
    // Only the first failure is thrown, after every record has had its turn, and the success
    // notice is then skipped.
    if (deferred)
        std::rethrow_exception(deferred);
    // An empty outbox gives no notice.
    if (!sent.isEmpty())
        self->setNotice(handoffsSyncedNotice);
}

// Does nothing when signed out, when the generation is old or while other work is running. The
// records then stay in m_pending for a later run.
QCoro::Task<void> WharfenSyncController::pushCompletions(QUuid generation)
{
    if (!m_session || m_isWorking || generation != m_generation)
        co_return;
    // Unlike an operation started by the user, the push leaves errorMessage
    // alone: the action that queued the records may just have set it.
    std::function<QCoro::Task<void>()> step = [this, session = *m_session, generation] {
        // This lambda is no coroutine itself; it passes the values on to syncCompletions, which
        // keeps its own copies while suspended.
        return syncCompletions(session, generation);
    };
    QCoro::Task<bool> running = whileWorking(generation, std::move(step));
    co_await std::move(running);
}

} // namespace kippet

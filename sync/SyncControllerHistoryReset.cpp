// Resetting the service's used-code history for all apps. The request is
// saved on disk before it is first sent and sent again, unchanged, until the
// service either confirms it exactly or refuses it as stale.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "api/records/ImportHistoryRecords.h"
#include "platform/Uuid.h"

#include <QJsonObject>

#include <limits>

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

const QString historyChangedCode = QStringLiteral("history_changed");

// The same request id (as UUIDs, so letter case does not matter), the
// generation after the expected one, and a history at least that new.
bool confirmsHistoryReset(const WharfenImportHistoryResetResponse &answer,
                          const WharfenImportHistoryResetIntent &intent)
{
    if (!uuid::isUuidText(answer.requestId) || !uuid::isUuidText(intent.requestId))
        return false;
    if (QUuid::fromString(answer.requestId) != QUuid::fromString(intent.requestId))
        return false;
    if (intent.expectedGeneration == std::numeric_limits<qint64>::max())
        return false; // no generation follows it
    const qint64 next = intent.expectedGeneration + 1;
    return answer.appliedGeneration == next && answer.history.generation >= next;
}

bool isHistoryChanged(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status == 409 && e.code == historyChangedCode;
    } catch (...) {
        return false;
    }
}

} // namespace

qint64 WharfenSyncController::rememberedUsedCodeCount() const
{
    qint64 total = 0;
    for (const WharfenPromoProduct &product : m_products) {
        if (product.importHistory)
            total += product.importHistory->usedCodeCount;
    }
    return total;
}

bool WharfenSyncController::hasSavedHistoryReset() const
{
    if (!m_session)
        return false;
    try {
        return m_offline.loadHistoryReset(*m_session).has_value();
    } catch (...) {
        return false;
    }
}

bool WharfenSyncController::canResetImportHistory() const
{
    return isReady() && !m_isWorking && m_pending.isEmpty() && m_pendingReservations.isEmpty()
           && m_pendingDeletions.isEmpty();
}

QCoro::Task<bool> WharfenSyncController::resetImportHistory()
{
    if (!m_session || !canResetImportHistory())
        co_return false;
    const WharfenMemberSession session = *m_session;

    std::function<QCoro::Task<void>(Operation)> run = [session](Operation operation) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            WharfenSyncController *c = &operation.resume();
            std::optional<WharfenImportHistoryResetIntent> intent = c->m_offline.loadHistoryReset(session);
            if (!intent) {
                WharfenPromoCall read;
                read.method = QStringLiteral("GET");
                read.path = {QStringLiteral("import-history")};
                auto reading = c->m_api->request<WharfenImportHistoryResponse>(std::move(read), session);
                const WharfenImportHistoryResponse history = co_await std::move(reading);
                c = &operation.resume();
                if (history.history.generation < 0)
                    throw WharfenPromoAPIError(0, refreshBeforeHistoryResetMessage);
                intent = WharfenImportHistoryResetIntent{uuid::newId(), history.history.generation};
                // Saved before anything is sent: a lost answer is re-checked
                // with the same request next time.
                c->m_offline.saveHistoryReset(*intent, session);
            }

            WharfenPromoCall reset;
            reset.method = QStringLiteral("POST");
            reset.path = {QStringLiteral("import-history"), QStringLiteral("reset")};
            reset.jsonBody = QJsonObject{{QStringLiteral("requestId"), intent->requestId},
                                         {QStringLiteral("expectedGeneration"), intent->expectedGeneration},
                                         {QStringLiteral("confirmation"), historyResetConfirmation}};
            auto sending = c->m_api->request<WharfenImportHistoryResetResponse>(std::move(reset), session);
            const WharfenImportHistoryResetResponse answer = co_await std::move(sending);
            c = &operation.resume();
            if (!confirmsHistoryReset(answer, *intent))
                throw WharfenPromoAPIError(0, unconfirmedHistoryResetMessage);

            PromoProducts products = c->m_products;
            for (WharfenPromoProduct &product : products)
                product.importHistory.reset();
            c->setProducts(products);
            c->persistOfflineState();
            c->m_offline.deleteHistoryReset(session);
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            // Refused as stale: the saved request is dropped, the history
            // read again and the user asked to look before resetting.
            if (!operation.isCurrent() || !isHistoryChanged(failure))
                std::rethrow_exception(failure);
            operation.resume().m_offline.deleteHistoryReset(session);
            auto reloading = operation.resume().refreshCatalog(session, operation.generation());
            co_await std::move(reloading);
            throw WharfenPromoAPIError(0, historyChangedMessage);
        }

        // The reset stands; a failed reload is only shown.
        auto reloading = operation.resume().refreshCatalog(session, operation.generation());
        auto reporting = reportingFailure(operation, std::move(reloading));
        co_await std::move(reporting);
        if (operation.isCurrent())
            operation.resume().setNotice(historyResetNotice);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(run));
    co_return co_await std::move(running);
}

} // namespace kippet

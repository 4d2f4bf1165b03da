// The sync cycle. For now it brings the live app list up to date; the
// outbox, queued deletions, saved codes and refills join it in order.

#include "sync/WharfenSyncController.h"

namespace kippet {

QCoro::Task<void> WharfenSyncController::syncCycle()
{
    if (!m_session || m_offlineStorageError)
        co_return;
    co_await runOperation(OperationFlag::working, [](Operation operation) -> QCoro::Task<void> {
        WharfenSyncController &self = operation.resume();
        co_await self.refreshCatalog(*self.m_session, operation.generation());
    });
}

} // namespace kippet

/*
 * Works out the texts and flags of the history block anew on each read, from the controller, its
 * sync controller and the store, and keeps nothing of its own but the last result message and
 * error. Every source's signal is joined to the one `changed`, upon which the properties are read
 * again. A reset runs as a coroutine that can outlive this object, so it holds weak pointers and
 * tests them after the wait.
 */
#include "views/settings/ImportHistoryState.h"

#include "library/models/LibraryModels.h"
#include "platform/store/ModelContext.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"

#include <QLocale>

#include <exception>

namespace kippet::settings {

// m_error is built from sync(), which reads m_controller, so m_controller must stay declared
// before it. Controller and store may both be null; the block then shows zero codes and a disabled
// row.
ImportHistoryState::ImportHistoryState(KippetController *controller, store::ModelContext *context, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_context(context)
    , m_error(sync())
{
    connect(&m_error, &OperationError::changed, this, &ImportHistoryState::changed);
    if (controller)
        connect(controller, &KippetController::isImportingChanged, this, &ImportHistoryState::changed);
    if (WharfenSyncController *sync = this->sync()) {
        // The loop works because these signals share one pointer-to-member type; a signal with
        // another signature needs its own connect.
        for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                            &WharfenSyncController::offlineStorageErrorChanged,
                            &WharfenSyncController::isWorkingChanged, &WharfenSyncController::productsChanged,
                            &WharfenSyncController::pendingChanged, &WharfenSyncController::pendingDeletionsChanged,
                            &WharfenSyncController::pendingReservationsChanged})
            connect(sync, signal, this, &ImportHistoryState::changed);
    }
    // The library's offers come and go with imports and publications.
    if (context)
        connect(context, &store::ModelContext::didSave, this, &ImportHistoryState::changed);
}

ImportHistoryState::~ImportHistoryState() = default;

WharfenSyncController *ImportHistoryState::sync() const { return m_controller ? m_controller->wharfen() : nullptr; }

// Uses the default locale's digits and grouping, so 1234 reads "1,234" in US English. Without a
// sync controller it is 0.
QString ImportHistoryState::rememberedText() const
{
    return QLocale().toString(sync() ? sync()->rememberedUsedCodeCount() : 0);
}

QString ImportHistoryState::resetTitle() const
{
    return sync() && sync()->hasSavedHistoryReset() ? retryAction : resetAction;
}

bool ImportHistoryState::hasPendingLocalImports() const
{
    const WharfenSyncController *sync = this->sync();
    if (!sync || !sync->session() || !m_context)
        return false;
    // Workspace and member must both match, so offers staged by another member on this device do
    // not hold up the reset.
    const auto &identity = sync->session()->identity;
    const QList<PromoOffer *> offers = m_context->fetch<PromoOffer>();
    return std::any_of(offers.begin(), offers.end(), [&](const PromoOffer *offer) {
        return offer->stagedWorkspaceID() == identity.workspaceID && offer->stagedMemberID() == identity.memberID
               && offer->hasPendingPublication();
    });
}

bool ImportHistoryState::resetEnabled() const
{
    // A sync controller implies a controller, so the last test can use m_controller without
    // checking it; keep the sync() test first.
    return sync() && sync()->canResetImportHistory() && !hasPendingLocalImports() && !m_controller->isImporting();
}

// Not the opposite of resetEnabled: while an import runs with nothing pending and the reset
// otherwise possible, the row is disabled but no waiting text shows.
bool ImportHistoryState::showsWaiting() const
{
    return hasPendingLocalImports() || !sync() || !sync()->canResetImportHistory();
}

void ImportHistoryState::reset()
{
    if (!resetEnabled())
        return;
    // Not tied to the window: the reset and the local clearing finish even
    // when Settings closes.
    QPointer<WharfenSyncController> sync = this->sync();
    QCoro::Task<bool> resetting = m_error.run([sync] { return sync->resetImportHistory(); });
    // The lambda captures nothing and takes everything as parameters, because parameters are
    // copied into the coroutine's frame while captures would die with the temporary lambda at the
    // first suspension. The returned task is not kept; the work goes on without it.
    [](QPointer<KippetController> controller, QPointer<store::ModelContext> context,
       QPointer<ImportHistoryState> self, QPointer<WharfenSyncController> sync,
       QCoro::Task<bool> resetting) -> QCoro::Task<void> {
        // Any of the four objects may be gone after this wait.
        const bool confirmed = co_await std::move(resetting);
        if (self && sync) {
            const OptionalText failure = self->m_error.message();
            if (confirmed) {
                // A failed reload after the reset is a sync failure, and
                // stays the controller's.
                self->m_error.set(std::nullopt);
            } else {
                // The failure is now the last outcome: an earlier "History
                // reset." beside it would contradict it.
                if (self->m_resultMessage) {
                    self->m_resultMessage.reset();
                    Q_EMIT self->changed();
                }
            }
            // Compares the texts first, so that a different message on the controller, from some
            // other operation, stays.
            if (!confirmed && failure && sync->errorMessage() == failure) {
                // Shown here as the reset's; the controller's copy would
                // read as a failed sync. With the block gone it stays there,
                // so that the failure is not lost.
                sync->setErrorMessage(std::nullopt);
            }
        }
        // Without a confirmed reset the local history is kept, in step with what the service still
        // remembers.
        if (!confirmed || !controller)
            co_return;
        // Stays false when the store has gone as well as when clearing throws; both end in the
        // message that the shared reset succeeded but the local one did not.
        bool cleared = false;
        if (context) {
            try {
                // Outside the test of `self`, so the device is cleared even after the window has
                // closed.
                controller->clearLocalImportHistory(context);
                cleared = true;
            } catch (const std::exception &) {
                cleared = false;
            }
        }
        if (self) {
            self->m_resultMessage = cleared ? resetDone : localClearFailed;
            Q_EMIT self->changed();
        }
    }(m_controller, m_context, this, sync, std::move(resetting));
}

} // namespace kippet::settings

#include "moc_ImportHistoryState.cpp"

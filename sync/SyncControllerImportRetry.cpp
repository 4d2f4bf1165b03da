// After each completed sync, saved imports whose publication stopped half-way
// are published again: each one at most once per run of the application.

#include "sync/WharfenSyncController.h"

#include "library/models/LibraryModels.h"

namespace kippet {

QString WharfenSyncController::importRetryKey(const PromoOffer &offer)
{
    return offer.importIntentID().isEmpty() ? offer.identity() : offer.importIntentID();
}

QCoro::Task<qint64> WharfenSyncController::retrySavedImports(QList<PromoOffer *> offers)
{
    if (!isReady())
        co_return 0;
    const memberauth::WharfenMemberIdentity identity = m_session->identity;
    // A sign-out (a retry answered 401 included) ends the pass: it then sets
    // no message, puts none back and counts nothing.
    const QUuid generation = m_generation;
    QPointer<WharfenSyncController> self(this);
    QList<QPointer<PromoOffer>> queue;
    for (PromoOffer *offer : offers)
        queue.append(offer);

    qint64 finished = 0;
    for (const QPointer<PromoOffer> &offer : queue) {
        if (!self || self->m_generation != generation)
            co_return finished;
        if (!offer || !offer->publicationPending() || offer->publicationDetailsJSON().isEmpty()
            || offer->publicationRejectedBeforeImport() || offer->stagedWorkspaceID() != identity.workspaceID
            || offer->stagedMemberID() != identity.memberID)
            continue;
        const QString key = importRetryKey(*offer);
        if (self->m_automaticImportRetries.contains(key))
            continue;
        TextSet retried = self->m_automaticImportRetries;
        retried.insert(key);
        self->setAutomaticImportRetries(retried);

        // Wait for the operation that holds the controller to end.
        for (int check = 0; check < importRetryIdleChecks && self && self->m_isWorking; ++check) {
            try {
                auto pause = cancellableSleep(self->m_importRetryPause);
                co_await std::move(pause);
            } catch (...) {
                // A cancelled pause only shortens the wait.
            }
        }
        if (!self || self->m_generation != generation || self->m_isWorking || !self->m_session
            || self->m_session->identity.memberID != identity.memberID
            || self->m_session->identity.workspaceID != identity.workspaceID || !offer)
            break;

        const OptionalText messageBefore = self->m_errorMessage;
        auto publishing = self->publishImport(
            offer.data(), offer->publishedProductID(),
            offer->publicationCreatesPool() ? std::nullopt : std::optional<QString>(offer->publishedOfferID()),
            offer->publicationPoolName(), offer->publicationWebsite(), offer->publicationWebCodeCount());
        const bool published = co_await std::move(publishing);
        if (!self || self->m_generation != generation)
            co_return finished;
        if (published)
            ++finished;
        else
            self->setErrorMessage(messageBefore); // an automatic retry leaves no message of its own
    }

    if (!self || self->m_generation != generation)
        co_return finished;
    if (finished == 1)
        self->setNotice(oneImportRetriedNotice);
    else if (finished > 1)
        self->setNotice(QString::number(finished) + QStringLiteral(" saved imports finished syncing to Wharfen."));
    co_return finished;
}

} // namespace kippet

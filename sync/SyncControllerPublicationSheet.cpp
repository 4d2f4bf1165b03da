// What the publish sheet and the list of unfinished imports do with a saved
// import: publish it after its classification is saved, cancel it, or take a
// refused publication back for review.

#include "sync/SyncControllerPublicationSupport.h"

#include "library/models/LibraryModels.h"
#include "platform/Uuid.h"

namespace kippet {

using namespace publication;

namespace {

const QString unassignedAdamId = QStringLiteral("unassigned");

bool stagedBy(const PromoOffer &offer, const memberauth::WharfenMemberIdentity &identity)
{
    return offer.stagedWorkspaceID() == identity.workspaceID && offer.stagedMemberID() == identity.memberID;
}

// Back to a saved import that was never frozen: what the publication froze
// and every trace of where it went are cleared; a request id becomes a new
// one, so the next import is a new request for the service. The offer's
// name, details and choices stay.
void returnToReview(PromoOffer &offer)
{
    const QString empty(QLatin1String(""));
    offer.setPublicationPending(false);
    offer.setPublicationDetailsJSON(empty);
    offer.setPublicationCodesCSV(empty);
    offer.setPublicationWebCodeCount(std::nullopt);
    offer.setPublicationAppleBatchID(empty);
    offer.setPublicationExpectedRevision(empty);
    offer.setPublicationMetadataAttempted(false);
    offer.setPublicationRejectedBeforeImport(false);
    offer.setPublishedWorkspaceID(empty);
    offer.setPublishedMemberID(empty);
    offer.setPublishedProductID(empty);
    offer.setPublishedOfferID(empty);
    if (!offer.importIntentID().isEmpty()) {
        offer.setImportIntentID(uuid::newId());
        offer.setImportResetGeneration(std::nullopt);
    }
}

} // namespace

QCoro::Task<bool> WharfenSyncController::saveAndPublishImport(PromoOffer *offer, OfferClassifyFields fields,
                                                              QString productID, std::optional<QString> offerID,
                                                              qint64 webCodeCount)
{
    if (!offer || !m_session || !m_hasLoadedCatalog || m_offlineStorageError || m_isWorking
        || !stagedBy(*offer, m_session->identity))
        co_return false;

    if (!offer->hasPendingPublication()) {
        std::optional<QString> problem = fields.validationMessage();
        if (!problem)
            problem = fields.promoDetails().validationMessage();
        const std::optional<ImportClassification> classification = ImportClassification::fromFields(fields);
        if (problem || !classification) {
            setErrorMessage(problem);
            co_return false;
        }

        const WharfenPromoProduct *product = findProduct(m_products, productID);
        if (!product || (offer->publicationPending() && offer->publishedProductID() != productID)) {
            setErrorMessage(chooseAppMessage);
            co_return false;
        }
        const QString appStoreID = product->appStoreId.value_or(QString());
        if (offer->adamId() != unassignedAdamId && !appStoreID.isEmpty() && appStoreID != offer->adamId()) {
            setErrorMessage(otherAppStoreAppMessage);
            co_return false;
        }
        if (webCodeCount < 0 || webCodeCount > offer->unusedCodeCount()
            || (webCodeCount > 0 && !classification->details.isRedeemableNow(m_clock->now()))) {
            setErrorMessage(promoPageChoiceMessage);
            co_return false;
        }
        if (!libraryContext(offer)) {
            setErrorMessage(saveImportFirstMessage);
            co_return false;
        }

        offer->apply(*classification);
        try {
            saveLibrary(offer);
        } catch (...) {
            setErrorMessage(QStringLiteral("Could not save the import: ") + errorDescription(std::current_exception()));
            co_return false;
        }
    }

    auto publishing =
        publishImport(offer, productID, offerID, fields.name.trimmed(), webCodeCount > 0, webCodeCount);
    co_return co_await std::move(publishing);
}

bool WharfenSyncController::cancelImport(PromoOffer *offer)
{
    if (!offer || (offer->isPublished() && !offer->publicationPending()) || offer->publicationImportAttempted()
        || !m_session || !stagedBy(*offer, m_session->identity))
        return true;
    store::ModelContext *context = libraryContext(offer);
    if (!context)
        return true;

    context->beginChangeGroup();
    if (offer->isPublished() && offer->publicationDetailsJSON().isEmpty()) {
        // A published offer that gained codes and was not frozen again: only
        // its new publication is dropped. The offer and every code it holds
        // stay, since the library does not record which of its codes reached
        // the service.
        endPendingPublication(*offer);
    } else if (offer->hasPendingPublication() && !offer->publicationCreatesPool()) {
        // Frozen for an existing offer: a published offer that gained codes
        // is frozen exactly so, and nothing tells it from a first
        // publication, so its codes may be on the service already. It goes
        // back for review with every code; a second cancel removes an import
        // that now looks never published.
        returnToReview(*offer);
    } else {
        context->deleteObject(offer);
    }
    try {
        context->save();
    } catch (...) {
        context->discardChangeGroup();
        setErrorMessage(QStringLiteral("Could not cancel this import: ") + errorDescription(std::current_exception()));
        return false;
    }
    context->endChangeGroup();
    return true;
}

bool WharfenSyncController::restartPublicationReview(PromoOffer *offer)
{
    if (!offer || !m_session || !m_hasLoadedCatalog || m_offlineStorageError || m_isWorking
        || !offer->publicationRejectedBeforeImport() || offer->publicationImportAttempted()
        || !stagedBy(*offer, m_session->identity))
        return false;

    returnToReview(*offer);
    try {
        saveLibrary(offer);
    } catch (...) {
        setErrorMessage(errorDescription(std::current_exception()));
        return false;
    }
    return true;
}

} // namespace kippet

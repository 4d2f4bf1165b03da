// Sending a frozen publication: create the offer (a new one), store its
// public name and details, import the codes, or ask whether a started
// import completed; then apply the confirmation to the offer. Every request
// is built from the saved publication fields alone, and the flag saying it
// was started is saved before it goes out, so a later attempt sends the same
// client offer id and import request id.

#include "sync/SyncControllerPublicationSupport.h"

#include "api/WharfenPromoAPI.h"
#include "api/WharfenPromoAPIError.h"
#include "api/records/ImportHistoryRecords.h"
#include "api/records/OfferCreationRecords.h"
#include "library/import/PromoCSVParser.h"
#include "library/models/LibraryModels.h"
#include "library/offer/AppleVerification.h"
#include "platform/Uuid.h"
#include "sync/upload/ImportRequestBody.h"

#include <QJsonDocument>

namespace kippet {

using memberauth::WharfenMemberSession;
using namespace publication;

namespace {

const QString frozenFilename = QStringLiteral("frozen.csv");

// Both texts read as UUIDs (strictly: 8-4-4-4-12 hexadecimal digits, nothing
// around them) and name the same one.
int apiStatus(const std::exception_ptr &error)
{
    // The error is thrown again because an exception pointer can't be inspected directly. The
    // pointer must not be null, so sendPublication tests failure before calling this.
    try {
        std::rethrow_exception(error);
    } catch (const WharfenPromoAPIError &e) {
        return e.status;
    } catch (...) {
        // No HTTP status is -1, so an error of another type can't pass for the 404 that
        // sendPublication looks for.
        return -1;
    }
}

// Each later test replaces the text chosen before it, so the last one that holds wins: replayed,
// then used codes, then deleted codes, then the plain text. With 5 imported, 2 skipped and 3
// deleted, the notice reads "Published 5 codes. 3 previously deleted codes were not added again."
// and the 2 goes unmentioned.
QString importNoticeText(const WharfenImportResponse &answer, const WharfenPromoDetails &details)
{
    QString text = details.codeKind == QStringLiteral("custom")
                       ? WharfenSyncController::reusablePublishedNotice
                       : QStringLiteral("Published %1 codes; %2 already in Wharfen.")
                             .arg(QString::number(answer.imported), QString::number(answer.skipped));
    if (answer.deletedSkipped.value_or(0) > 0)
        text = QStringLiteral("Published %1 codes. %2 previously deleted codes were not added again.")
                   .arg(QString::number(answer.imported), QString::number(*answer.deletedSkipped));
    if (answer.usedSkipped.value_or(0) > 0)
        text = QStringLiteral("Imported %1 codes. %2 already-used codes were kept unavailable.")
                   .arg(QString::number(answer.imported), QString::number(*answer.usedSkipped));
    if (answer.replayed.value_or(false))
        text = WharfenSyncController::importReplayedNotice;
    return text;
}

} // namespace

// Runs to its end or throws; publicationBody treats a normal return as a confirmed import. After
// each request the operation is resumed and the offer fetched again through stillFrozen, since it
// may have been deleted or taken back for review during the wait.
QCoro::Task<void> WharfenSyncController::sendPublication(Operation operation, PromoOffer *rawOffer, bool appIsLive)
{
    const QPointer<PromoOffer> offer(rawOffer);
    // A copy, so that all requests of this send use the same session even if the controller's own
    // changes during a wait.
    const WharfenMemberSession session = *m_session;
    WharfenPromoAPI *api = m_api;

    // Older saved publications have no Promo Page count: it follows their
    // Promo Page choice.
    if (!rawOffer->publicationWebCodeCount()) {
        // Counted from the frozen CSV and not from the offer's present codes, which may differ
        // from what is about to be sent.
        const qint64 count = rawOffer->publicationWebsite()
                                 ? PromoCSVParser::parse(rawOffer->publicationCodesCSV(), frozenFilename).codes.size()
                                 : 0;
        rawOffer->setPublicationWebCodeCount(count);
    }
    saveLibrary(rawOffer);

    const WharfenPromoDetails details = json::decode<WharfenPromoDetails>(rawOffer->publicationDetailsJSON().toUtf8());
    const QString productID = rawOffer->publishedProductID();
    const QString codesCSV = rawOffer->publicationCodesCSV();
    // Built before the first wait, so later changes to the offer can't alter what is measured here
    // and sent at the end.
    const QJsonObject body = makeImportRequestBody(
        rawOffer->publishedOfferID(), codesCSV, rawOffer->publicationWebsite(), rawOffer->publicationWebCodeCount(),
        rawOffer->publicationAppleBatchID(), rawOffer->importIntentID(), rawOffer->importResetGeneration());
    const qint64 bodyBytes = QJsonDocument(body).toJson(QJsonDocument::Compact).size();
    // Kept as a value and not refused at once: an import that was already started must first be
    // looked up, even if it is now too large to send again.
    const std::optional<QString> sizeMessage = PromoCSVParser::uploadTooLargeMessage(codesCSV, bodyBytes);

    std::optional<WharfenImportResponse> answer;
    // A started import that can't be sent again is asked about. One whose app is live and whose
    // size fits skips this branch and posts the same body again below.
    if (rawOffer->publicationImportAttempted() && (!appIsLive || sizeMessage)) {
        // The import may have completed: ask for the saved request.
        const QString requestID = rawOffer->importIntentID();
        if (!uuid::isUuidText(requestID))
            refuse(olderSavedImportMessage);
        WharfenPromoCall lookup;
        lookup.path = {productID, QStringLiteral("imports"), QStringLiteral("by-request"), requestID};
        std::exception_ptr failure;
        try {
            auto looking = api->request<WharfenImportResponse>(std::move(lookup), session);
            answer = co_await std::move(looking);
        } catch (...) {
            failure = std::current_exception();
        }
        WharfenSyncController &self = operation.resume();
        // A 404 means the service has no such import. Any other failure leaves the outcome
        // unknown, so the started flag stays set and the next attempt can ask again.
        if (failure && apiStatus(failure) != 404)
            std::rethrow_exception(failure);
        if (failure && sizeMessage) {
            PromoOffer &target = stillFrozen(offer);
            // With the started flag cleared and the rejected flag set, restartPublicationReview
            // accepts the offer. Both are set here because endRefusedPublication marks nothing for
            // a 413.
            target.setPublicationImportAttempted(false);
            target.setPublicationRejectedBeforeImport(true);
            saveLibrary(&target);
            refuse(*sizeMessage, 413, QStringLiteral("local_import_too_large"));
        }
        if (failure)
            refuse(noCompletedImportMessage);
        self.acknowledgeImport(&stillFrozen(offer), *answer, details);
        co_return;
    }

    // Comes before the offer is created, so an import turned down for its size leaves no new offer
    // behind on the service.
    checkImportRequestSize(codesCSV, body);
    if (!rawOffer->publicationImportAttempted()) {
        if (rawOffer->publicationCreatesPool()) {
            // Repeated until the import starts, always with the same client id.
            WharfenPromoCall create;
            create.method = QStringLiteral("POST");
            create.path = {productID, QStringLiteral("offers")};
            create.jsonBody = QJsonObject{{QStringLiteral("name"), rawOffer->publicationPoolName()},
                                          {QStringLiteral("clientOfferId"), rawOffer->publishedOfferID()}};
            auto creating = api->request<WharfenOfferResponse>(std::move(create), session);
            const WharfenOfferResponse created = co_await std::move(creating);
            operation.resume();
            PromoOffer &target = stillFrozen(offer);
            // Compared only until the details request has been attempted. After that, the
            // service's details may already be the ones sent from here.
            if (!target.publicationMetadataAttempted() && created.promos) {
                const WharfenCreatedPoolSnapshot::Selection &selected = created.promos->selectedOffer;
                if (selected.details && *selected.details != details)
                    refuse(offerChangedMessage, 409);
                // This revision replaces the frozen one and goes out with the details request
                // below.
                if (selected.detailsUpdatedAt)
                    target.setPublicationExpectedRevision(*selected.detailsUpdatedAt);
            }
        }
        PromoOffer &target = stillFrozen(offer);
        // Saved before the request goes out, so a retry after a crash skips the comparison above.
        target.setPublicationMetadataAttempted(true);
        saveLibrary(&target);

        WharfenPromoCall store;
        store.method = QStringLiteral("PUT");
        store.path = {productID, QStringLiteral("offers"), target.publishedOfferID(), QStringLiteral("details")};
        // An empty revision means none is known, and the request is then built without one.
        const QString expected = target.publicationExpectedRevision();
        store.jsonBody = offerDetailsBody(target.publicationPoolName(), details,
                                          expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
        auto storing = api->request<WharfenPromoDetailsResponse>(std::move(store), session);
        const WharfenPromoDetailsResponse stored = co_await std::move(storing);
        WharfenSyncController &self = operation.resume();
        PromoOffer &sent = stillFrozen(offer);
        // The details just stored have a new revision; a retry before the import starts must
        // expect this one, not the earlier.
        sent.setPublicationExpectedRevision(stored.detailsUpdatedAt);
        self.applyOfferDetails(stored, productID);
        saveLibrary(&sent);
        // From here a lost answer may hide a completed import. The saved flag makes cancelImport
        // leave the offer alone and lets the next attempt go straight to the import or the lookup.
        sent.setPublicationImportAttempted(true);
        saveLibrary(&sent);
    }

    WharfenPromoCall import;
    import.method = QStringLiteral("POST");
    import.path = {productID, QStringLiteral("import")};
    import.jsonBody = body;
    auto importing = api->request<WharfenImportResponse>(std::move(import), session);
    const WharfenImportResponse imported = co_await std::move(importing);
    WharfenSyncController &self = operation.resume();
    self.acknowledgeImport(&stillFrozen(offer), imported, details);
}

void WharfenSyncController::acknowledgeImport(PromoOffer *offer, const WharfenImportResponse &answer,
                                              const WharfenPromoDetails &frozenDetails)
{
    // An answer without a request id counts as a mismatch. The publication then stays pending,
    // since nothing has been cleared yet.
    if (!offer->importIntentID().isEmpty()
        && !uuid::sameUuid(answer.importRequestId.value_or(QString()), offer->importIntentID()))
        refuse(unconfirmedImportMessage);

    // Read before endPendingPublication empties these fields; they are needed again if the save
    // fails.
    const QString sentDetails = offer->publicationDetailsJSON();
    const QString sentCodes = offer->publicationCodesCSV();
    const QString sentRevision = offer->publicationExpectedRevision();
    offer->setName(offer->publicationPoolName());
    offer->setDetailsJSON(sentDetails);
    endPendingPublication(*offer);
    try {
        saveLibrary(offer);
    } catch (...) {
        // Back to Import sent, so that the next attempt asks again.
        offer->setPublicationPending(true);
        offer->setPublicationDetailsJSON(sentDetails);
        offer->setPublicationCodesCSV(sentCodes);
        offer->setPublicationExpectedRevision(sentRevision);
        offer->setPublicationMetadataAttempted(true);
        offer->setPublicationImportAttempted(true);
        // The caller must see the failure, or publicationBody would report the import as
        // confirmed.
        throw;
    }

    const QString text = importNoticeText(answer, frozenDetails);
    // Reached only once the finished state is saved, so no success notice appears for a
    // publication that is still pending.
    setNotice(text);
    setImportNotice(text);
}

} // namespace kippet

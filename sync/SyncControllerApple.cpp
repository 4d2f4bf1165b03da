// Apple's side of an offer: looking up the batch of an App Store Connect
// export, and asking the service to check an offer's batches with Apple
// again. Neither takes a working flag; both send each request once.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "library/import/PromoCSVParser.h"
#include "platform/time/DateTime.h"

#include <QJsonObject>

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

const QString appStoreConnectSource = QStringLiteral("appStoreConnect");
const QString batchMetadataScope = QStringLiteral("batchMetadata");

// The lookup's answer to pass on, or none when its match does not fit the
// request.
std::optional<WharfenBatchResolution> fittingResolution(const WharfenBatchResolution &answer,
                                                        const QString &productID, const QString &batchID)
{
    // An answer without a match goes on unchanged, so the caller still gets what the service said
    // about it.
    if (!answer.match)
        return answer;
    const WharfenBatchMatch &match = *answer.match;
    if (match.productId != productID || !isValidOfferIdentifier(batchID))
        return std::nullopt;
    // Batch ids are compared without regard to letter case, here and in the helpers below, so
    // "AB-1" and "ab-1" are the same batch.
    if (!match.batchId || match.batchId->toLower() != batchID.toLower())
        return std::nullopt;
    if (match.source != appStoreConnectSource)
        return std::nullopt;
    return answer;
}

// The first batch of the verification with that lower-cased id.
const WharfenAppleBatchVerification *batchWithID(const WharfenAppleOfferVerification &verification,
                                                 const QString &lowerID)
{
    // The caller must pass the id already in lower case; a mixed-case one is never found. The
    // pointer leads into `verification` and is good only while that object lives unchanged.
    for (const WharfenAppleBatchVerification &batch : verification.batches)
        if (batch.batchId.toLower() == lowerID)
            return &batch;
    return nullptr;
}

QSet<QString> lowerBatchIDs(const WharfenAppleOfferVerification &verification)
{
    QSet<QString> ids;
    for (const WharfenAppleBatchVerification &batch : verification.batches)
        ids.insert(batch.batchId.toLower());
    return ids;
}

// The offer still holds the same batches with the same code counts, and
// the answer covers exactly those batches and the offer's code total.
bool answerFitsOffer(const WharfenPromoPool &offer, qint64 startTotal, const WharfenAppleOfferVerification &start,
                     const WharfenAppleOfferVerification &answer)
{
    // If the offer held 500 codes at the start and holds 600 now, the answer describes an older
    // state and must not be written.
    if (offer.summary.total != startTotal || !offer.appleVerification)
        return false;
    const WharfenAppleOfferVerification &current = *offer.appleVerification;
    if (current.totalCodes != start.totalCodes || lowerBatchIDs(current) != lowerBatchIDs(start))
        return false;
    // Counts are compared batch by batch, because codes moving from one batch to another would
    // leave the totals equal.
    for (const WharfenAppleBatchVerification &batch : start.batches) {
        const WharfenAppleBatchVerification *now = batchWithID(current, batch.batchId.toLower());
        if (!now || now->codeCount != batch.codeCount)
            return false;
    }
    return answer.scope == batchMetadataScope && answer.totalCodes == offer.summary.total
           && lowerBatchIDs(answer) == lowerBatchIDs(current);
}

// No batch of the answer was checked before what is shown now.
bool answerIsFresh(const WharfenAppleOfferVerification &current, const WharfenAppleOfferVerification &answer)
{
    for (const WharfenAppleBatchVerification &shown : current.batches) {
        const auto shownAt = shown.checkedAt ? datetime::parseInternetDateTime(*shown.checkedAt) : std::nullopt;
        // A shown batch without a readable time sets no lower limit. For the others, an answer
        // without a readable time counts as older, and an equal time is accepted: shown 10:00
        // takes 10:00 but not 09:59.
        if (!shownAt)
            continue;
        const WharfenAppleBatchVerification *answered = batchWithID(answer, shown.batchId.toLower());
        const auto answeredAt = answered && answered->checkedAt
                                    ? datetime::parseInternetDateTime(*answered->checkedAt)
                                    : std::nullopt;
        if (!answeredAt || *answeredAt < *shownAt)
            return false;
    }
    return true;
}

} // namespace

// There are three outcomes. None means not ready, a changed generation or a match that does not
// fit; a failed request gives an "unavailable" resolution; otherwise the service's answer is
// passed on.
QCoro::Task<std::optional<WharfenBatchResolution>> WharfenSyncController::resolveAppleBatch(QString productID,
                                                                                           QString batchID)
{
    if (!isReady())
        co_return std::nullopt;
    const QUuid generation = m_generation;
    const WharfenMemberSession session = *m_session;
    // The controller may be destroyed or change generation while the request runs, so after the
    // await it is reached only through this pointer and compared with the saved generation.
    QPointer<WharfenSyncController> self(this);

    WharfenPromoCall call;
    call.method = QStringLiteral("POST");
    call.path = {QStringLiteral("apple"), QStringLiteral("resolve-batch")};
    call.jsonBody = QJsonObject{{QStringLiteral("productId"), productID}, {QStringLiteral("batchId"), batchID}};
    call.timeout = appleRequestTimeoutSeconds;

    std::optional<WharfenBatchResolution> answer;
    try {
        answer = co_await m_api->request<WharfenBatchResolution>(std::move(call), session);
    } catch (...) {
        // Whatever went wrong, the caller offers to type the details in;
        // nothing is reported and a refused session is left to the next sync.
    }
    // This comes before the look at `answer`, so a failure that arrives after the change gives
    // none and not the "unavailable" text.
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    if (!answer) {
        WharfenBatchResolution unavailable;
        unavailable.reason = appleLookupUnavailableReason;
        unavailable.message = appleLookupUnavailableMessage;
        co_return unavailable;
    }
    co_return fittingResolution(*answer, productID, batchID);
}

// Picks the batches, marks the offer as being checked and leaves the requests to
// checkAppleBatches. The result counts requests sent, including one that failed. It is 0 when the
// controller is not ready, the offer is already being checked, or no batch qualifies.
QCoro::Task<int> WharfenSyncController::verifyAppleOffer(QString productID, QString offerID,
                                                         std::optional<QStringList> batchIDs, bool reportsErrors,
                                                         std::optional<QDateTime> attemptAt, CancellationToken token)
{
    const QString key = offerKey(productID, offerID);
    if (!isReady() || m_checkingAppleOffers.contains(key))
        co_return 0;
    const WharfenPromoProduct *product = findProduct(m_products, productID);
    const WharfenPromoPool *offer = findOffer(product, offerID);
    if (!product || !offer || !offer->appleVerification)
        co_return 0;
    // These copies are the baseline each answer is compared with. The pointers into m_products
    // cannot serve for that, because checkAppleBatches replaces the list as answers arrive.
    const OptionalText startAppStoreID = product->appStoreId;
    const qint64 startTotal = offer->summary.total;
    const WharfenAppleOfferVerification start = *offer->appleVerification;

    // Must come before the first recordActivationAttempt, which throws without a session.
    kippetPreferences().updateSession(*m_session);

    // No list means every batch of the offer, while an empty list means none and ends with 0.
    // Requested ids that the offer does not hold are ignored.
    QSet<QString> wanted;
    if (batchIDs) {
        for (const QString &id : *batchIDs)
            wanted.insert(id.toLower());
    } else {
        wanted = lowerBatchIDs(start);
    }
    QList<WharfenAppleBatchVerification> batches;
    QSet<QString> kept;
    for (const WharfenAppleBatchVerification &batch : start.batches) {
        const QString id = batch.batchId.toLower();
        // Batches "AB-1" and "ab-1" give one request, for whichever comes first in the offer.
        if (wanted.contains(id) && isValidOfferIdentifier(batch.batchId) && !kept.contains(id)) {
            kept.insert(id);
            batches.append(batch);
        }
    }
    if (batches.isEmpty())
        co_return 0;

    // Nothing suspends between the test of m_checkingAppleOffers above and this write, so two
    // calls for one offer cannot both get past it.
    TextSet checking = m_checkingAppleOffers;
    checking.insert(key);
    setCheckingAppleOffers(checking);
    const QUuid generation = m_generation;
    QPointer<WharfenSyncController> self(this);
    int sent = 0;
    try {
        sent = co_await checkAppleBatches(productID, offerID, startAppStoreID, startTotal, start, batches,
                                          reportsErrors, attemptAt, generation, token);
    } catch (...) {
        // checkAppleBatches reports what it must; nothing reaches the caller.
    }
    // Reached after success and failure alike, so the mark does not outlive the check while the
    // controller exists.
    if (self)
        self->finishAppleOfferCheck(generation, key);
    co_return sent;
}

// Sends one request per batch, in order. An error, a lost generation, a cancelled token or an
// answer that no longer fits the offer ends the run; an answer older than what is shown skips only
// its own batch. Answers already written stay.
QCoro::Task<int> WharfenSyncController::checkAppleBatches(QString productID, QString offerID,
                                                          OptionalText startAppStoreID, qint64 startTotal,
                                                          WharfenAppleOfferVerification startVerification,
                                                          QList<WharfenAppleBatchVerification> batches,
                                                          bool reportsErrors, OptionalTime attemptAt,
                                                          QUuid generation, CancellationToken token)
{
    QPointer<WharfenSyncController> self(this);
    WharfenPromoAPI *api = m_api;
    const QString revisionKey = QStringLiteral("apple:") + offerKey(productID, offerID);
    const auto stillCurrent = [&] { return self && self->m_generation == generation && !token.isCancelled(); };
    const auto report = [&](const std::exception_ptr &error) {
        if (reportsErrors && self)
            self->reportError(error, generation);
    };

    int sent = 0;
    for (const WharfenAppleBatchVerification &batch : batches) {
        if (!stillCurrent() || !self->m_session)
            co_return sent;
        // Read again for each batch, so a session replaced within the same generation is used from
        // the next request on.
        const WharfenMemberSession session = *self->m_session;
        try {
            // The attempt is recorded before the request goes out. If that fails, the batch is
            // neither sent nor counted; if the request fails later, the attempt stays recorded. A
            // given attemptAt is shared by all batches, otherwise each takes the clock's time.
            self->kippetPreferences().recordActivationAttempt(batch, attemptAt ? *attemptAt : self->m_clock->now());
        } catch (...) {
            report(std::current_exception());
            co_return sent;
        }

        WharfenPromoCall call;
        call.method = QStringLiteral("POST");
        call.path = {productID, QStringLiteral("offers"), offerID, QStringLiteral("apple-verification")};
        call.jsonBody = QJsonObject{{QStringLiteral("batchId"), batch.batchId}};
        call.timeout = appleRequestTimeoutSeconds;
        // Counted before the await, so with three batches where the second request fails the
        // result is 2.
        ++sent;
        std::optional<WharfenAppleVerificationResponse> answer;
        try {
            answer = co_await api->request<WharfenAppleVerificationResponse>(std::move(call), session, token);
        } catch (...) {
            report(std::current_exception());
            co_return sent;
        }

        // Nothing runs between here and the write: the checks and the
        // write see the same state.
        if (!stillCurrent())
            co_return sent;
        PromoProducts products = self->m_products;
        // The App Store id must still be the one from the start. An answer obtained for an earlier
        // id is not written to the app.
        auto app = std::find_if(products.begin(), products.end(), [&](const WharfenPromoProduct &p) {
            return p.id == productID && p.appStoreId == startAppStoreID;
        });
        if (app == products.end())
            co_return sent;
        auto offer = std::find_if(app->offers.begin(), app->offers.end(),
                                  [&](const WharfenPromoPool &o) { return o.id == offerID; });
        if (offer == app->offers.end())
            co_return sent;
        const WharfenAppleOfferVerification &fresh = answer->appleVerification;
        // The comparison is with the state at the start, not with the previous round. If the first
        // answer changes a batch's code count from 100 to 120, the second answer no longer fits
        // and the run ends.
        if (!answerFitsOffer(*offer, startTotal, startVerification, fresh))
            co_return sent;
        if (!answerIsFresh(*offer->appleVerification, fresh))
            continue;

        // Kept for undoing the change: persistOfflineState takes no data, so the new list has to
        // be in place before saving, and a failed save puts the old one back.
        const PromoProducts before = self->m_products;
        offer->appleVerification = fresh;
        self->setProducts(products);
        try {
            self->persistOfflineState();
        } catch (...) {
            self->setProducts(before);
            report(std::current_exception());
            co_return sent;
        }
        // The revision rises only after a successful save, so neither a skipped nor an undone
        // answer changes it.
        MetadataRevisions revisions = self->m_metadataRevisions;
        ++revisions[revisionKey];
        self->setMetadataRevisions(revisions);
    }
    co_return sent;
}

void WharfenSyncController::finishAppleOfferCheck(const QUuid &generation, const QString &key)
{
    // With another generation the set belongs to a later state, and removing the key could clear a
    // mark made there.
    if (generation != m_generation)
        return;
    // Taken from the member again and not from verifyAppleOffer's copy, because checks of other
    // offers may have started or ended meanwhile.
    TextSet checking = m_checkingAppleOffers;
    checking.remove(key);
    setCheckingAppleOffers(checking);
}

} // namespace kippet

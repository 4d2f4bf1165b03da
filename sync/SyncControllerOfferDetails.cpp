// Saving an offer's public name and Apple details on the service, and
// merging the service's answer into the live app list.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"
#include "library/offer/AppleVerification.h"

namespace kippet {

// Without an expected time the key is left out altogether instead of being sent as null.
QJsonObject WharfenSyncController::offerDetailsBody(const QString &publicName, const WharfenPromoDetails &details,
                                                    const std::optional<QString> &expectedUpdatedAt)
{
    QJsonObject body{{QStringLiteral("publicName"), publicName}, {QStringLiteral("details"), json::encode(details)}};
    if (expectedUpdatedAt)
        body.insert(QStringLiteral("expectedUpdatedAt"), *expectedUpdatedAt);
    return body;
}

// Edits a copy of the list and publishes it with one setProducts call. An app that is no longer
// listed leaves everything unchanged.
void WharfenSyncController::applyOfferDetails(const WharfenPromoDetailsResponse &answer, const QString &productID)
{
    PromoProducts products = m_products;
    for (WharfenPromoProduct &product : products) {
        if (product.id != productID)
            continue;
        for (WharfenPromoPool &offer : product.offers) {
            // The new time goes to every offer of the app, while the name and details go only to
            // the answered one. A later save of a sibling offer thus starts from the same time.
            offer.detailsUpdatedAt = answer.detailsUpdatedAt;
            if (offer.id == answer.offerId) {
                offer.name = answer.publicName;
                offer.details = answer.details;
            }
        }
        setProducts(products);
        return;
    }
}

QCoro::Task<bool> WharfenSyncController::saveOfferDetails(QString productID, QString offerID, QString publicName,
                                                          WharfenPromoDetails details,
                                                          std::optional<QString> expectedUpdatedAt)
{
    // The input checks that follow run before any request, so a refused save costs no call and
    // leaves the live list alone.
    if (!isReady() || m_isWorking)
        co_return false;
    if (const std::optional<QString> problem = details.detailsValidationMessage()) {
        setErrorMessage(problem);
        co_return false;
    }
    // A name made only of spaces counts as missing.
    if (publicName.trimmed().isEmpty()) {
        setErrorMessage(publicNameMissingMessage);
        co_return false;
    }

    const memberauth::WharfenMemberSession session = *m_session;
    std::function<QCoro::Task<void>(Operation)> body = [=, this](Operation operation) -> QCoro::Task<void> {
        WharfenPromoCall call;
        call.method = QStringLiteral("PUT");
        call.path = {productID, QStringLiteral("offers"), offerID, QStringLiteral("details")};
        call.jsonBody = offerDetailsBody(publicName, details, expectedUpdatedAt);
        auto saving = m_api->request<WharfenPromoDetailsResponse>(std::move(call), session);
        const WharfenPromoDetailsResponse answer = co_await std::move(saving);
        // After the wait the controller is taken from the operation, not from the captured `this`;
        // this must come before any state is touched.
        WharfenSyncController &self = operation.resume();
        self.applyOfferDetails(answer, productID);
        // Persisted after the merge, so that the stored state includes the service's answer.
        self.persistOfflineState();
        self.setNotice(offerDetailsSavedNotice);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(body));
    co_return co_await std::move(running);
}

} // namespace kippet

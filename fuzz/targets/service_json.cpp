// Every answer body the Wharfen service sends: the promo API's records and
// failure bodies, and the sign-in service's configuration, session and
// error bodies. Each input is read as each of them, as the client would, and
// what is read goes through the rules that use it.

#include "fuzz/support/FuzzTarget.h"

#include "api/WharfenPromoAPIError.h"
#include "api/livelist/LiveListDerived.h"
#include "api/records/AppleGenerationRecords.h"
#include "api/records/DeletionRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "api/records/HandoffRecords.h"
#include "api/records/ImportHistoryRecords.h"
#include "api/records/LiveAppRecords.h"
#include "api/records/OfferCreationRecords.h"
#include "api/records/PolicyRecords.h"
#include "api/records/PurchaseAvailability.h"
#include "memberauth/MemberAuthClient.h"
#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthRecords.h"
#include "memberauth/MemberAuthTransport.h"

#include <QTimeZone>

#include <concepts>
#include <optional>

namespace {

using namespace kippet;

const QDateTime &now()
{
    static const QDateTime instant(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
    return instant;
}

// The record, when the bytes read as one. A record that read must write and
// read back as itself: the client keeps what the service sent.
template <class T>
std::optional<T> decoded(const QByteArray &input)
{
    std::optional<T> record;
    try {
        record = json::decode<T>(input);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
    const QByteArray written = json::encodeBytes(*record);
    std::optional<T> reread;
    try {
        reread = json::decode<T>(written);
    } catch (const json::DecodeError &) {
        kippet::fuzz::fail("a record that was read cannot be read again once written");
    }
    if constexpr (std::equality_comparable<T>)
        kippet::fuzz::check(*reread == *record, "a record reads back as another");
    return record;
}

void useHandoff(const WharfenHandoff &handoff)
{
    shareCodeLines(handoff);
    promoShareText(handoff, QStringLiteral("App"), QStringLiteral("Offer"), std::nullopt, true);
    promoShareText(handoff, QStringLiteral("App"), QStringLiteral("Offer"), handoff.details, false);
}

void useProduct(const WharfenPromoProduct &product)
{
    availableCodeCount(product, now());
    offerSummaryText(product, now());
    inventorySummaryText(product, now());
    isFreeAppWithoutPurchases(product, now());
    isPaidAppWithoutPurchases(product, now());
    activationWaitEnd(product.offers, now());
    product.iconURL(QUrl(QStringLiteral("https://wharfen.example")));
    mergedPurchaseAvailability(product.purchaseAvailability, product.purchaseAvailability, product.appStoreId);
    for (const WharfenPromoPool &offer : product.offers) {
        const qint64 handout = handoutAvailableCount(offer, now());
        const qint64 promoPage = promoPageAvailableCount(offer, now());
        kippet::fuzz::check(handout >= 0 && promoPage >= 0, "an offer has a negative number of codes");
        isExpiredOffer(offer, now());
        isPlaceholderOffer(offer);
        if (offer.details)
            matchingPool(product, *offer.details);
    }
}

void useSessionPayload(const memberauth::MemberAuthExchangePayload &payload)
{
    using namespace kippet::memberauth;
    WharfenMemberSession session;
    try {
        session = payload.makeSession();
    } catch (const MemberAuthError &) {
        return;
    }
    session.isUsable(now());
    session.needsRefresh(now());
    // The client keeps only a valid session (an https origin without
    // credentials, query or fragment); any other is refused before it is
    // stored, so only a valid one has to read back unchanged.
    if (!session.isValid())
        return;
    WharfenMemberSession stored;
    try {
        stored = WharfenMemberSession::fromJson(session.toJson());
    } catch (const json::DecodeError &) {
        kippet::fuzz::fail("a session from the service cannot be read back once stored");
    }
    kippet::fuzz::check(stored == session, "a stored session reads back as another");
}

} // namespace

void kippet::fuzz::testOneInput(const QByteArray &input)
{
    using namespace kippet::memberauth;

    if (auto catalog = decoded<WharfenCatalogResponse>(input)) {
        for (const WharfenPromoProduct &product : catalog->products)
            useProduct(product);
    }
    if (auto answer = decoded<WharfenHandoffsResponse>(input)) {
        for (const WharfenHandoff &handoff : answer->handoffs)
            useHandoff(handoff);
    }
    if (auto answer = decoded<WharfenHandoffResponse>(input))
        useHandoff(answer->handoff);
    if (auto answer = decoded<WharfenTopUpResponse>(input); answer && answer->handoff)
        useHandoff(*answer->handoff);
    if (auto answer = decoded<WharfenGenerationJobResponse>(input))
        answer->job.statusText();
    if (auto answer = decoded<WharfenGenerationJobsResponse>(input)) {
        for (const WharfenGenerationJob &job : answer->jobs) {
            job.statusText();
            for (const WharfenGenerationCandidate &candidate : job.candidates)
                candidate.matchesReview(job.review);
        }
    }
    if (auto answer = decoded<WharfenPurchaseAvailabilityResponse>(input))
        mergedPurchaseAvailability(answer->purchaseAvailability, std::nullopt, QStringLiteral("1234567890"));
    decoded<WharfenApplePurchaseResponse>(input);
    decoded<WharfenAppleGenerationOptionsResponse>(input);
    decoded<WharfenDeletionPreviewResponse>(input);
    decoded<WharfenDeletionResponse>(input);
    decoded<WharfenImportResponse>(input);
    decoded<WharfenImportHistoryResponse>(input);
    decoded<WharfenImportHistoryResetResponse>(input);
    decoded<WharfenKippetVisibilityResponse>(input);
    decoded<WharfenOfferResponse>(input);
    decoded<WharfenPolicyResponse>(input);
    decoded<WharfenDistributionResponse>(input);

    // Failure bodies of the promo API.
    for (int status : {400, 401, 409, 500}) {
        const WharfenPromoAPIError error = WharfenPromoAPIError::fromFailureAnswer(status, input);
        check(error.status == status, "a failure answer changed its status");
        check(!error.setupURL || error.setupURL->isValid(), "a failure answer gave an invalid setup address");
    }

    // Answers of the sign-in service, as the transport reads them.
    MemberAuthResponse response;
    response.body = input;
    for (int status : {200, 401}) {
        response.statusCode = status;
        try {
            MemberAuthTransport::decodeResponse<MemberAuthClerkConfig>(response);
        } catch (const MemberAuthError &) {
        }
        try {
            useSessionPayload(MemberAuthTransport::decodeResponse<MemberAuthExchangePayload>(response));
        } catch (const MemberAuthError &) {
        }
    }
    decoded<MemberAuthRefreshRefusal>(input);
}

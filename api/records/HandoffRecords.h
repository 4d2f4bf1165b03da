#pragma once

// Hand-outs (the service says handoffs): groups of codes of one offer that
// the service has set aside for this device, and the answers that carry
// them. WharfenHandoff is also kept in the offline snapshot.

#include "api/records/LiveAppRecords.h"
#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet {

// Identified by `id`. Time stamps are kept as the service sent them.
struct WharfenHandoff {
    QString id;
    QString productId;
    QString offerId;
    QString state;
    QString createdAt;
    QString updatedAt;
    QList<WharfenPromoCode> codes;
    std::optional<WharfenPromoDetails> details;
    std::optional<QString> productName;
    std::optional<QString> offerName;
    std::optional<QList<QString>> deletedCodeIds;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenHandoff;
        return std::make_tuple(field("id", &R::id), field("productId", &R::productId), field("offerId", &R::offerId),
                               field("state", &R::state), field("createdAt", &R::createdAt),
                               field("updatedAt", &R::updatedAt), field("codes", &R::codes),
                               field("details", &R::details), field("productName", &R::productName),
                               field("offerName", &R::offerName), field("deletedCodeIds", &R::deletedCodeIds));
    }
    bool operator==(const WharfenHandoff &) const = default;
};

// The answer of a refill request; it may hold no hand-out.
struct WharfenTopUpResponse {
    std::optional<WharfenHandoff> handoff;

    static auto jsonFields() { return std::make_tuple(json::field("handoff", &WharfenTopUpResponse::handoff)); }
};

// The answer of a completion, a release or the reload of one hand-out.
struct WharfenHandoffResponse {
    WharfenHandoff handoff;

    static auto jsonFields() { return std::make_tuple(json::field("handoff", &WharfenHandoffResponse::handoff)); }
};

// This device's saved-code list, or one page of it.
struct WharfenHandoffsResponse {
    QList<WharfenHandoff> handoffs;
    std::optional<bool> complete;
    std::optional<qint64> bankSyncVersion;
    std::optional<QString> nextCursor;
    std::optional<QString> snapshotRevision;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenHandoffsResponse;
        return std::make_tuple(field("handoffs", &R::handoffs), field("complete", &R::complete),
                               field("bankSyncVersion", &R::bankSyncVersion), field("nextCursor", &R::nextCursor),
                               field("snapshotRevision", &R::snapshotRevision));
    }
};

} // namespace kippet

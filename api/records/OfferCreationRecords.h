#pragma once

// The answer of creating (or selecting) an offer on the service.

#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QString>

#include <optional>

namespace kippet {

struct WharfenCreatedPoolSnapshot {
    // What the service holds for the offer that the request selected.
    struct Selection {
        std::optional<QString> detailsUpdatedAt;
        std::optional<WharfenPromoDetails> details;

        static auto jsonFields()
        {
            using namespace json;
            return std::make_tuple(field("detailsUpdatedAt", &Selection::detailsUpdatedAt),
                                   field("details", &Selection::details));
        }
    };

    Selection selectedOffer;

    static auto jsonFields()
    {
        return std::make_tuple(json::field("selectedOffer", &WharfenCreatedPoolSnapshot::selectedOffer));
    }
};

struct WharfenOfferResponse {
    QString offerId;
    std::optional<WharfenCreatedPoolSnapshot> promos;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("offerId", &WharfenOfferResponse::offerId),
                               field("promos", &WharfenOfferResponse::promos));
    }
};

} // namespace kippet

#pragma once

// The account's code policy and one offer's Promo Page distribution, with
// the answers that carry them.

#include "platform/json/JsonRecord.h"

#include <QString>

#include <optional>

namespace kippet {

// Saved in the offline snapshot as well as decoded. Decoding checks JSON
// types only; which policies are usable is the sync engine's rule.
struct WharfenPromoPolicy {
    qint64 schemaVersion = 0;
    qint64 offlineCodesPerDevice = 0;
    qint64 defaultWebCodes = 0;
    qint64 revision = 0;
    std::optional<QString> updatedAt;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPromoPolicy;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion),
                               field("offlineCodesPerDevice", &R::offlineCodesPerDevice),
                               field("defaultWebCodes", &R::defaultWebCodes), field("revision", &R::revision),
                               field("updatedAt", &R::updatedAt));
    }
    bool operator==(const WharfenPromoPolicy &) const = default;
};

// The answer of PUT "policy".
struct WharfenPolicyResponse {
    WharfenPromoPolicy policy;

    static auto jsonFields() { return std::make_tuple(json::field("policy", &WharfenPolicyResponse::policy)); }
};

struct WharfenPromoDistribution {
    QString productId;
    QString offerId;
    qint64 webCodeCount = 0;
    qint64 kippetCodeCount = 0;
    qint64 sharedCodeCount = 0;
    qint64 availableCount = 0;
    qint64 heldCount = 0;
    bool enabled = false;
    QString updatedAt;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPromoDistribution;
        return std::make_tuple(field("productId", &R::productId), field("offerId", &R::offerId),
                               field("webCodeCount", &R::webCodeCount), field("kippetCodeCount", &R::kippetCodeCount),
                               field("sharedCodeCount", &R::sharedCodeCount),
                               field("availableCount", &R::availableCount), field("heldCount", &R::heldCount),
                               field("enabled", &R::enabled), field("updatedAt", &R::updatedAt));
    }
};

// The answer of GET and PUT product id, "offers", offer id, "distribution".
struct WharfenDistributionResponse {
    WharfenPromoDistribution distribution;

    static auto jsonFields()
    {
        return std::make_tuple(json::field("distribution", &WharfenDistributionResponse::distribution));
    }
};

} // namespace kippet

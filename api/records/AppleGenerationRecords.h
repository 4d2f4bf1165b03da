/*
 * Holds the records from which a code generation is put together, each with the table that ties
 * its members to JSON keys. Purchases arrive first, in pages; the kind and id of a chosen purchase
 * then name the request for its options, which bring the existing offers, regions, code limits and
 * choices for a new free offer. The records only carry data: ranges, cross references and text
 * values are not checked here. A new member needs an entry in jsonFields, while the defaulted
 * comparisons include it by themselves.
 */
#pragma once

// An app's App Store purchases and one purchase's generation choices, as the
// service sends them for code generation.

#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet {

// One in-app purchase or subscription of the app; identified by `id`.
struct WharfenApplePurchase {
    // Not enough on its own in a list of mixed kinds; use purchaseKey there, which gives
    // "subscription:42" for kind "subscription" and id "42".
    QString id;
    QString kind; // "subscription", ...
    QString name;
    QString productId;
    QString productKind;
    std::optional<QString> subscriptionDuration;
    QString state;
    // Starts as false, so a record that was never filled in does not offer production codes.
    bool canGenerateProduction = false;
    std::optional<QString> unavailableReason;
    QString purchaseToken;

    // `kind`, ":" and `id`: tells purchases apart across kinds.
    QString purchaseKey() const { return kind + QLatin1Char(':') + id; }

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenApplePurchase;
        // The strings are the service's key names and the pointers say where the values go.
        // Renaming a member is a local change; changing a string changes the format that is read.
        return std::make_tuple(field("id", &R::id), field("kind", &R::kind), field("name", &R::name),
                               field("productId", &R::productId), field("productKind", &R::productKind),
                               field("subscriptionDuration", &R::subscriptionDuration), field("state", &R::state),
                               field("canGenerateProduction", &R::canGenerateProduction),
                               field("unavailableReason", &R::unavailableReason),
                               field("purchaseToken", &R::purchaseToken));
    }
    // Compares every member, purchaseToken and state included, so two copies of the same purchase
    // may differ. To find a purchase again, compare purchaseKey instead.
    bool operator==(const WharfenApplePurchase &) const = default;
};

// One page of the app's purchases; absent or empty `nextCursor` on the last.
struct WharfenApplePurchaseCatalog {
    QString productId;
    QString appStoreId;
    QList<WharfenApplePurchase> purchases;
    // Test for both absent and empty before asking for another page; testing for presence alone
    // would carry on after a last page that sends "".
    std::optional<QString> nextCursor;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenApplePurchaseCatalog;
        return std::make_tuple(field("productId", &R::productId), field("appStoreId", &R::appStoreId),
                               field("purchases", &R::purchases), field("nextCursor", &R::nextCursor));
    }
    bool operator==(const WharfenApplePurchaseCatalog &) const = default;
};

// The answer of GET product id, "apple", "purchases".
struct WharfenApplePurchaseResponse {
    WharfenApplePurchaseCatalog catalog;

    // The wrapper mirrors the outer object of the answer, whose content sits under "catalog". It
    // has no comparison of its own; compare the catalogs.
    static auto jsonFields() { return std::make_tuple(json::field("catalog", &WharfenApplePurchaseResponse::catalog)); }
};

// One existing Apple offer of the purchase; identified by `id`.
struct WharfenAppleGenerationOffer {
    QString id;
    QString name;
    bool active = false;
    WharfenPromoDetails details;
    // Absent means that the service gave no count, which is not the same as a count of 0; the same
    // holds for sandboxCodeCount.
    std::optional<qint64> productionCodeCount;
    std::optional<qint64> sandboxCodeCount;
    // Has three states. Testing the optional itself only tells whether a value was sent, so a sent
    // false also passes that test; read the value as well.
    std::optional<bool> autoRenewEnabled;
    std::optional<QString> offerEligibility;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenAppleGenerationOffer;
        return std::make_tuple(field("id", &R::id), field("name", &R::name), field("active", &R::active),
                               field("details", &R::details), field("productionCodeCount", &R::productionCodeCount),
                               field("sandboxCodeCount", &R::sandboxCodeCount),
                               field("autoRenewEnabled", &R::autoRenewEnabled),
                               field("offerEligibility", &R::offerEligibility));
    }
    bool operator==(const WharfenAppleGenerationOffer &) const = default;
};

// One region; identified by `id`.
struct WharfenAppleGenerationTerritory {
    QString id;
    QString name;
    // May be missing, so a price shown for a region has to cope without a currency.
    std::optional<QString> currencyCode;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenAppleGenerationTerritory;
        return std::make_tuple(field("id", &R::id), field("name", &R::name), field("currencyCode", &R::currencyCode));
    }
    bool operator==(const WharfenAppleGenerationTerritory &) const = default;
};

// Code counts one generation may request (not checked here: max may be
// below min).
struct WharfenAppleGenerationRange {
    // An untouched range is 0 to 0. Because the bounds may arrive in the wrong order, compare them
    // before use: std::clamp, for one, has undefined behaviour when max is below min.
    qint64 min = 0;
    qint64 max = 0;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("min", &WharfenAppleGenerationRange::min),
                               field("max", &WharfenAppleGenerationRange::max));
    }
    bool operator==(const WharfenAppleGenerationRange &) const = default;
};

// The limits for production and sandbox codes are kept apart, so pick the range by the environment
// of the codes to be generated; a count allowed in one may be outside the other.
struct WharfenAppleGenerationCapabilities {
    WharfenAppleGenerationRange production;
    WharfenAppleGenerationRange sandbox;

    static auto jsonFields()
    {
        using namespace json;
        return std::make_tuple(field("production", &WharfenAppleGenerationCapabilities::production),
                               field("sandbox", &WharfenAppleGenerationCapabilities::sandbox));
    }
    bool operator==(const WharfenAppleGenerationCapabilities &) const = default;
};

// The choices for creating a free offer, as opposed to adding codes to one of the existing offers.
// The lists hold the service's own text values in the order received, and any of them may be
// empty.
struct WharfenAppleFreeOfferOptions {
    QList<QString> durations;
    QList<QString> customerEligibility;
    QList<QString> offerEligibility;
    // An absent list and an empty one are different values and also compare as different.
    std::optional<QList<bool>> autoRenewEnabledChoices;
    // Nothing here ensures that this default occurs among autoRenewEnabledChoices, so check before
    // preselecting it.
    std::optional<bool> defaultAutoRenewEnabled;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenAppleFreeOfferOptions;
        return std::make_tuple(field("durations", &R::durations),
                               field("customerEligibility", &R::customerEligibility),
                               field("offerEligibility", &R::offerEligibility),
                               field("autoRenewEnabledChoices", &R::autoRenewEnabledChoices),
                               field("defaultAutoRenewEnabled", &R::defaultAutoRenewEnabled));
    }
    bool operator==(const WharfenAppleFreeOfferOptions &) const = default;
};

// Everything the service says about generating codes for one purchase. Existing offers and the
// choices for a new one stand side by side, and the code limits apply to the purchase as a whole,
// not to a single offer.
struct WharfenAppleGenerationOptions {
    // A full copy of the purchase and not just its id, so it can differ from the entry in an
    // earlier catalog page.
    WharfenApplePurchase purchase;
    QList<WharfenAppleGenerationOffer> offers;
    QList<WharfenAppleGenerationTerritory> territories;
    WharfenAppleGenerationCapabilities capabilities;
    WharfenAppleFreeOfferOptions newFreeOffer;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenAppleGenerationOptions;
        return std::make_tuple(field("purchase", &R::purchase), field("offers", &R::offers),
                               field("territories", &R::territories), field("capabilities", &R::capabilities),
                               field("newFreeOffer", &R::newFreeOffer));
    }
    bool operator==(const WharfenAppleGenerationOptions &) const = default;
};

// The answer of GET product id, "apple", "purchases", kind, id, "options".
struct WharfenAppleGenerationOptionsResponse {
    WharfenAppleGenerationOptions options;

    static auto jsonFields()
    {
        // The member type has its own field table, so the nested object is described there and
        // only its key is named here.
        return std::make_tuple(json::field("options", &WharfenAppleGenerationOptionsResponse::options));
    }
};

} // namespace kippet

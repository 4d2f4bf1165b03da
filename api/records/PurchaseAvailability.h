#pragma once

// The service's check of an App Store app: does it sell in-app purchases,
// and is its download free or paid. Carried by every live app and by the
// answer of a single-app check; the merges decide which of two answers about
// the same App Store app is kept.

#include "platform/json/JsonRecord.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kippet {

struct WharfenDownloadPricing {
    QString status; // "free", "paid" or another text of the service
    std::optional<QString> checkedAt;
    std::optional<QString> appleAppId;
    bool stale = false;
    std::optional<QString> error;

    // True only for an answer checked at most a day ago (and at most five
    // minutes ahead of now), for the given status and App Store app, not
    // stale and without an error text (an empty one counts).
    bool isFresh(const QString &expectedStatus, const QString &expectedAppleAppId, const QDateTime &now) const;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenDownloadPricing;
        return std::make_tuple(field("status", &R::status), field("checkedAt", &R::checkedAt),
                               field("appleAppId", &R::appleAppId), field("stale", &R::stale),
                               field("error", &R::error));
    }
    bool operator==(const WharfenDownloadPricing &) const = default;
};

struct WharfenPurchaseAvailability {
    QString status; // "hasPurchases", "none", "unknown" or another text
    std::optional<QString> checkedAt;
    std::optional<QString> appleAppId;
    bool stale = false;
    std::optional<QString> error;
    std::optional<WharfenDownloadPricing> downloadPricing;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPurchaseAvailability;
        return std::make_tuple(field("status", &R::status), field("checkedAt", &R::checkedAt),
                               field("appleAppId", &R::appleAppId), field("stale", &R::stale),
                               field("error", &R::error), field("downloadPricing", &R::downloadPricing));
    }
    bool operator==(const WharfenPurchaseAvailability &) const = default;
};

// The answer of GET product id, "purchase-availability".
struct WharfenPurchaseAvailabilityResponse {
    QString productId;
    WharfenPurchaseAvailability purchaseAvailability;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPurchaseAvailabilityResponse;
        return std::make_tuple(field("productId", &R::productId),
                               field("purchaseAvailability", &R::purchaseAvailability));
    }
};

// The time of a check: an internet date-time with or without fractional
// seconds; none for an absent or unreadable text.
std::optional<QDateTime> purchaseCheckTime(const std::optional<QString> &checkedAt);

// Which download pricing to keep for the App Store app appStoreId.
std::optional<WharfenDownloadPricing> mergedDownloadPricing(const std::optional<WharfenDownloadPricing> &incoming,
                                                            const std::optional<WharfenDownloadPricing> &current,
                                                            const QString &appStoreId);

// Which purchase availability to keep for the App Store app appStoreId; its
// download pricing is merged when both answers belong to the app.
std::optional<WharfenPurchaseAvailability>
mergedPurchaseAvailability(const std::optional<WharfenPurchaseAvailability> &incoming,
                           const std::optional<WharfenPurchaseAvailability> &current,
                           const std::optional<QString> &appStoreId);

} // namespace kippet

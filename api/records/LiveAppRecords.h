#pragma once

// The workspace's live apps as the member promo API describes them: each
// product with its offers (the service calls an offer a pool) and each offer
// with its code counts; the codes handed to this device; the answer of a
// hidden-app change; and the live app list answer. Saved in the offline
// snapshot as on the wire.

#include "api/records/ImportHistoryRecords.h"
#include "api/records/PolicyRecords.h"
#include "api/records/PurchaseAvailability.h"
#include "library/offer/AppleVerification.h"
#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet {

struct WharfenPromoSummary {
    qint64 total = 0;
    qint64 available = 0;
    qint64 claimed = 0;
    qint64 disabled = 0;
    qint64 expired = 0;
    qint64 other = 0;
    qint64 claimable = 0;
    std::optional<qint64> kippetAvailable;
    std::optional<qint64> kippetUnavailable;
    std::optional<qint64> expiredAvailable;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPromoSummary;
        return std::make_tuple(field("total", &R::total), field("available", &R::available),
                               field("claimed", &R::claimed), field("disabled", &R::disabled),
                               field("expired", &R::expired), field("other", &R::other),
                               field("claimable", &R::claimable), field("kippetAvailable", &R::kippetAvailable),
                               field("kippetUnavailable", &R::kippetUnavailable),
                               field("expiredAvailable", &R::expiredAvailable));
    }
    bool operator==(const WharfenPromoSummary &) const = default;
};

// One offer of a live app; identified by `id`.
struct WharfenPromoPool {
    QString id;
    QString name;
    bool enabled = false;
    QString updatedAt;
    WharfenPromoSummary summary;
    std::optional<WharfenPromoDetails> details;
    std::optional<QString> detailsUpdatedAt;
    std::optional<WharfenCustomCode> customCode;
    std::optional<WharfenAppleOfferVerification> appleVerification;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPromoPool;
        return std::make_tuple(field("id", &R::id), field("name", &R::name), field("enabled", &R::enabled),
                               field("updatedAt", &R::updatedAt), field("summary", &R::summary),
                               field("details", &R::details), field("detailsUpdatedAt", &R::detailsUpdatedAt),
                               field("customCode", &R::customCode),
                               field("appleVerification", &R::appleVerification));
    }
    bool operator==(const WharfenPromoPool &) const = default;
};

// One code as the service hands it to this device; identified by `id`.
struct WharfenPromoCode {
    QString id;
    QString code;
    std::optional<QString> redeemUrl;   // checked before use
    QString status;
    std::optional<QString> handoffState; // absent or "reserved", "completed", "released"

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPromoCode;
        return std::make_tuple(field("id", &R::id), field("code", &R::code), field("redeemUrl", &R::redeemUrl),
                               field("status", &R::status), field("handoffState", &R::handoffState));
    }
    bool operator==(const WharfenPromoCode &) const = default;
};

// One live app of the workspace; identified by `id`.
struct WharfenPromoProduct {
    QString id;
    QString name;
    QString slug;
    std::optional<QString> appStoreId;
    std::optional<QString> iconUrl;
    QList<WharfenPromoPool> offers;
    std::optional<QString> type;   // "app" for an App Store app
    std::optional<QString> status; // "active" for a live product
    std::optional<bool> isStarred;
    std::optional<bool> isHiddenInKippet;
    std::optional<qint64> kippetVisibilityRevision;
    std::optional<WharfenPurchaseAvailability> purchaseAvailability;
    std::optional<WharfenImportHistory> importHistory;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPromoProduct;
        return std::make_tuple(field("id", &R::id), field("name", &R::name), field("slug", &R::slug),
                               field("appStoreId", &R::appStoreId), field("iconUrl", &R::iconUrl),
                               field("offers", &R::offers), field("type", &R::type), field("status", &R::status),
                               field("isStarred", &R::isStarred), field("isHiddenInKippet", &R::isHiddenInKippet),
                               field("kippetVisibilityRevision", &R::kippetVisibilityRevision),
                               field("purchaseAvailability", &R::purchaseAvailability),
                               field("importHistory", &R::importHistory));
    }
    bool operator==(const WharfenPromoProduct &) const = default;

    // The icon's absolute https URL, read relative to baseURL (api/icons/IconDownload.cpp).
    std::optional<QUrl> iconURL(const std::optional<QUrl> &baseURL) const;
};

// The answer of PUT product id, "visibility".
struct WharfenKippetVisibilityResponse {
    QString productId;
    bool hidden = false;
    qint64 revision = 0;
    QString requestId;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenKippetVisibilityResponse;
        return std::make_tuple(field("productId", &R::productId), field("hidden", &R::hidden),
                               field("revision", &R::revision), field("requestId", &R::requestId));
    }
};

// The answer of GET on the promo root: the live app list.
struct WharfenCatalogResponse {
    QList<WharfenPromoProduct> products;
    std::optional<qint64> catalogVersion; // the list is used only when it is 2
    std::optional<WharfenPromoPolicy> policy;
    std::optional<qint64> bankSyncVersion;
    std::optional<qint64> bankSnapshotVersion;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenCatalogResponse;
        return std::make_tuple(field("products", &R::products), field("catalogVersion", &R::catalogVersion),
                               field("policy", &R::policy), field("bankSyncVersion", &R::bankSyncVersion),
                               field("bankSnapshotVersion", &R::bankSnapshotVersion));
    }
};

} // namespace kippet

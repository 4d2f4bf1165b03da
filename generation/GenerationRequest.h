#pragma once

// The body with which this device asks the service to prepare a
// code-generation job, the check that it fits the purchase's generation
// options, and the test that the service's review describes it.

#include "api/records/AppleGenerationRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "platform/json/JsonRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kippet {

// A new free Apple offer that the service is to create.
struct WharfenNewFreeOffer {
    QString referenceName;
    QList<QString> customerEligibility;
    QList<QString> territoryIds;
    std::optional<QString> duration;         // subscriptions only
    std::optional<QString> offerEligibility; // subscriptions only
    std::optional<bool> autoRenewEnabled;    // subscriptions only

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenNewFreeOffer;
        return std::make_tuple(field("referenceName", &R::referenceName),
                               field("customerEligibility", &R::customerEligibility),
                               field("territoryIds", &R::territoryIds), field("duration", &R::duration),
                               field("offerEligibility", &R::offerEligibility),
                               field("autoRenewEnabled", &R::autoRenewEnabled));
    }
    bool operator==(const WharfenNewFreeOffer &) const = default;
};

struct WharfenGenerationRequest {
    QString requestId; // a UUID made on this device
    QString purchaseToken;
    QString purchaseId;
    QString purchaseKind;
    std::optional<QString> appleOfferId;
    std::optional<WharfenNewFreeOffer> newOffer;
    qint64 count = 0;
    QString environment; // "production" or "sandbox"
    QString expiresOn;   // "yyyy-MM-dd", Pacific time
    std::optional<QString> publicName;
    std::optional<QString> wharfenOfferId;
    qint64 resetGeneration = 0;
    qint64 webCodeCount = 0;

    // The first message that makes the request unfit for the purchase's
    // options at that instant, or none. Never fails.
    std::optional<QString> validationMessage(const WharfenAppleGenerationOptions &options, const QDateTime &now) const;

    // True when the job's review describes the batch this request asked for.
    bool matchesReview(const WharfenGenerationJob &job) const;

    // The body as it is saved and sent: compact JSON with sorted keys.
    QByteArray encoded() const;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationRequest;
        return std::make_tuple(field("requestId", &R::requestId), field("purchaseToken", &R::purchaseToken),
                               field("purchaseId", &R::purchaseId), field("purchaseKind", &R::purchaseKind),
                               field("appleOfferId", &R::appleOfferId), field("newOffer", &R::newOffer),
                               field("count", &R::count), field("environment", &R::environment),
                               field("expiresOn", &R::expiresOn), field("publicName", &R::publicName),
                               field("wharfenOfferId", &R::wharfenOfferId),
                               field("resetGeneration", &R::resetGeneration),
                               field("webCodeCount", &R::webCodeCount));
    }
    bool operator==(const WharfenGenerationRequest &) const = default;
};

// Compact JSON of an object with its keys in sorted order.
QByteArray sortedCompactJSON(const QJsonObject &object);

} // namespace kippet

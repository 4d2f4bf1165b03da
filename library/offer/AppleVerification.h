#pragma once

// What the service learned from Apple about offer-code batches and offers,
// as the member promo API sends it, and the activation-time rules built on
// it. Timestamps stay the texts received; they are read (internet
// date-time, with fractional seconds first) only where a rule needs them,
// and a text that does not read never fails a rule.

#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kippet {

// Apple's view of one batch. Only the scope "batchMetadata" is trusted.
struct WharfenAppleBatchVerification {
    QString scope;
    QString status; // "active", "activating", "inactive", "expired", "recheck", ...
    QString batchId;
    std::optional<QString> checkedAt;
    std::optional<QString> createdAt;
    std::optional<QString> expiresAt;
    std::optional<QString> activationEndsAt;
    std::optional<QString> environment;
    std::optional<qint64> numberOfCodes;
    bool individualRedemptionVerified = false;
    std::optional<qint64> codeCount;
    std::optional<QString> generatedAt;
    std::optional<QString> timingSource; // "wharfenGeneration" when the service generated it
    std::optional<bool> activationIsEstimate;

    static auto jsonFields()
    {
        using namespace kippet::json;
        using B = WharfenAppleBatchVerification;
        return std::make_tuple(field("scope", &B::scope), field("status", &B::status), field("batchId", &B::batchId),
                               field("checkedAt", &B::checkedAt), field("createdAt", &B::createdAt),
                               field("expiresAt", &B::expiresAt), field("activationEndsAt", &B::activationEndsAt),
                               field("environment", &B::environment), field("numberOfCodes", &B::numberOfCodes),
                               field("individualRedemptionVerified", &B::individualRedemptionVerified),
                               field("codeCount", &B::codeCount), field("generatedAt", &B::generatedAt),
                               field("timingSource", &B::timingSource),
                               field("activationIsEstimate", &B::activationIsEstimate));
    }
    bool operator==(const WharfenAppleBatchVerification &) const = default;

    // The activation end while the batch still waits for activation at `now`.
    std::optional<QDateTime> pendingActivationEnd(const QDateTime &now) const;
    // Whether Apple should be asked again about the batch's activation.
    bool needsActivationRecheck(const QDateTime &now, bool includeOverdue) const;
};

// The roll-up over an offer's batches.
struct WharfenAppleOfferVerification {
    QString scope;
    QString status; // "inactive", "expired", "unverified", "partial", ...
    std::optional<QString> checkedAt;
    qint64 totalCodes = 0;
    qint64 verifiedCodes = 0;
    qint64 unverifiedCodes = 0;
    QList<WharfenAppleBatchVerification> batches;
    bool individualRedemptionVerified = false;

    static auto jsonFields()
    {
        using namespace kippet::json;
        using O = WharfenAppleOfferVerification;
        return std::make_tuple(field("scope", &O::scope), field("status", &O::status),
                               field("checkedAt", &O::checkedAt), field("totalCodes", &O::totalCodes),
                               field("verifiedCodes", &O::verifiedCodes), field("unverifiedCodes", &O::unverifiedCodes),
                               field("batches", &O::batches),
                               field("individualRedemptionVerified", &O::individualRedemptionVerified));
    }
    bool operator==(const WharfenAppleOfferVerification &) const = default;

    // The batches still waiting for activation at `now`, in batch order,
    // each with its activation end.
    QList<std::pair<WharfenAppleBatchVerification, QDateTime>> activatingBatches(const QDateTime &now) const;
};

// Answer of the offer-verification request.
struct WharfenAppleVerificationResponse {
    WharfenAppleOfferVerification appleVerification;

    static auto jsonFields()
    {
        return std::make_tuple(json::field("appleVerification", &WharfenAppleVerificationResponse::appleVerification));
    }
    bool operator==(const WharfenAppleVerificationResponse &) const = default;
};

// Activation timing of a batch that the service generated.
struct WharfenActivationTiming {
    std::optional<QString> generatedAt;
    std::optional<QString> activationEndsAt;
    std::optional<QString> timingSource;
    std::optional<bool> activationIsEstimate;

    static auto jsonFields()
    {
        using namespace kippet::json;
        using T = WharfenActivationTiming;
        return std::make_tuple(field("generatedAt", &T::generatedAt), field("activationEndsAt", &T::activationEndsAt),
                               field("timingSource", &T::timingSource),
                               field("activationIsEstimate", &T::activationIsEstimate));
    }
    bool operator==(const WharfenActivationTiming &) const = default;
};

// A batch that the service found for an App Store Connect batch id.
struct WharfenBatchMatch {
    QString productId;
    QString publicName;
    WharfenPromoDetails details;
    std::optional<QString> batchId;
    std::optional<QString> source;
    std::optional<qint64> numberOfCodes;
    std::optional<WharfenAppleBatchVerification> verification;

    static auto jsonFields()
    {
        using namespace kippet::json;
        using M = WharfenBatchMatch;
        return std::make_tuple(field("productId", &M::productId), field("publicName", &M::publicName),
                               field("details", &M::details), field("batchId", &M::batchId),
                               field("source", &M::source), field("numberOfCodes", &M::numberOfCodes),
                               field("verification", &M::verification));
    }
    bool operator==(const WharfenBatchMatch &) const = default;
};

// Answer of the batch lookup; every field optional.
struct WharfenBatchResolution {
    std::optional<WharfenBatchMatch> match;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<WharfenAppleBatchVerification> verification;

    static auto jsonFields()
    {
        using namespace kippet::json;
        using R = WharfenBatchResolution;
        return std::make_tuple(field("match", &R::match), field("reason", &R::reason), field("message", &R::message),
                               field("verification", &R::verification));
    }
    bool operator==(const WharfenBatchResolution &) const = default;
};

// Answer of saving an offer's details.
struct WharfenPromoDetailsResponse {
    QString offerId;
    QString publicName;
    WharfenPromoDetails details;
    QString detailsUpdatedAt; // the service's stamp, kept as text

    static auto jsonFields()
    {
        using namespace kippet::json;
        using P = WharfenPromoDetailsResponse;
        return std::make_tuple(field("offerId", &P::offerId), field("publicName", &P::publicName),
                               field("details", &P::details), field("detailsUpdatedAt", &P::detailsUpdatedAt));
    }
    bool operator==(const WharfenPromoDetailsResponse &) const = default;
};

// Whole minutes left until an activation end (rounded up) while it lies
// more than 0 and at most 65 minutes ahead; none otherwise.
std::optional<int> activationMinutesLeft(const QDateTime &end, const QDateTime &now);

} // namespace kippet

/*
 * Models a generation job as nested value types: a job holds its review by value, the review holds
 * the purchase and the offer details, and candidates and an optional result sit beside them.
 * Candidates are tested against the review through matchesReview, and statusText derives the
 * display text from the status string. Each struct names its JSON keys in jsonFields, and the
 * nested records also compare member by member, so comparing two jobs covers the whole tree. The
 * two response wrappers carry one job or a list and have no comparison.
 */
#pragma once

// The service's record of one code-generation job on its way through Apple:
// the review of what it will do, the candidate batches, the result, and the
// answers that carry jobs. Saved with the generation requests as well.

#include "library/offer/AppleVerification.h"
#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet {

struct WharfenGenerationReviewPurchase {
    QString id;
    QString kind;
    QString name;
    QString productId;
    QString productKind;
    // Unset and empty are different values to the comparison below, so code that fills this in
    // should not swap one for the other.
    std::optional<QString> subscriptionDuration;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationReviewPurchase;
        return std::make_tuple(field("id", &R::id), field("kind", &R::kind), field("name", &R::name),
                               field("productId", &R::productId), field("productKind", &R::productKind),
                               field("subscriptionDuration", &R::subscriptionDuration));
    }
    // A defaulted comparison needs every member type to be comparable. Adding a member without
    // operator== deletes this one, and with it the comparison of the review and the job that
    // contain it.
    bool operator==(const WharfenGenerationReviewPurchase &) const = default;
};

// Holds the values a candidate batch is measured against: count, environment and expiresOn take
// part in matchesReview, the other members do not.
struct WharfenGenerationJobReview {
    WharfenGenerationReviewPurchase purchase;
    QString appleReferenceName;
    bool createsAppleOffer = false;
    // Separate from the job's own appleOfferId. Nothing in these records keeps the two in step, so
    // read the one that is meant.
    std::optional<QString> appleOfferId;
    // Must equal a candidate's numberOfCodes exactly: with a count of 500, a batch of 499 or 501
    // does not match.
    qint64 count = 0;
    QString environment; // "production" or "sandbox"
    // Kept as text and compared as text with the candidate's expiry, so the same day written
    // without leading zeros would not match.
    QString expiresOn;   // "yyyy-MM-dd", Pacific time
    QString publicName;
    QString wharfenOfferId;
    bool createsWharfenOffer = false;
    // Stored independently of count; the struct does not enforce that it stays within it.
    qint64 webCodeCount = 0;
    qint64 resetGeneration = 0;
    WharfenPromoDetails details;
    // Three states: unset is not the same as false, so test for presence before reading the value.
    std::optional<bool> autoRenewEnabled;
    std::optional<QString> offerEligibility;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationJobReview;
        return std::make_tuple(
            field("purchase", &R::purchase), field("appleReferenceName", &R::appleReferenceName),
            field("createsAppleOffer", &R::createsAppleOffer), field("appleOfferId", &R::appleOfferId),
            field("count", &R::count), field("environment", &R::environment), field("expiresOn", &R::expiresOn),
            field("publicName", &R::publicName), field("wharfenOfferId", &R::wharfenOfferId),
            field("createsWharfenOffer", &R::createsWharfenOffer), field("webCodeCount", &R::webCodeCount),
            field("resetGeneration", &R::resetGeneration), field("details", &R::details),
            field("autoRenewEnabled", &R::autoRenewEnabled), field("offerEligibility", &R::offerEligibility));
    }
    bool operator==(const WharfenGenerationJobReview &) const = default;
};

// An Apple batch that may be the one a job created; identified by `batchId`.
struct WharfenGenerationCandidate {
    QString batchId;
    // These fields are optional so that a batch with gaps can still be held and listed; a gap in
    // count, expiry, environment or active makes matchesReview return false instead of being taken
    // as a default.
    std::optional<qint64> numberOfCodes;
    std::optional<QString> expiresOn;
    std::optional<QString> environment;
    std::optional<bool> active;
    // Plays no part in matchesReview, so two batches that differ only in id and creation time can
    // both match one review.
    std::optional<QString> createdAt;

    // True only for an active batch with an id whose count, expiry and
    // environment are present and equal to the review's.
    bool matchesReview(const WharfenGenerationJobReview &review) const;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationCandidate;
        return std::make_tuple(field("batchId", &R::batchId), field("numberOfCodes", &R::numberOfCodes),
                               field("expiresOn", &R::expiresOn), field("environment", &R::environment),
                               field("active", &R::active), field("createdAt", &R::createdAt));
    }
    bool operator==(const WharfenGenerationCandidate &) const = default;
};

struct WharfenGenerationResult {
    QString offerId;
    // The three counts are independent values as received; no total is kept or checked here.
    qint64 imported = 0;
    qint64 skipped = 0;
    qint64 usedSkipped = 0;
    QString importRequestId;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationResult;
        return std::make_tuple(field("offerId", &R::offerId), field("imported", &R::imported),
                               field("skipped", &R::skipped), field("usedSkipped", &R::usedSkipped),
                               field("importRequestId", &R::importRequestId));
    }
    bool operator==(const WharfenGenerationResult &) const = default;
};

// Identified by `id`.
struct WharfenGenerationJob {
    // Jobs with the same id can still be unequal, since operator== compares every member. Use the
    // id to find a job and the operator to see whether it changed.
    QString id;
    QString requestId;
    QString productId;
    qint64 revision = 0;
    // Kept as a string, not an enum, so a value this build does not know survives decoding and
    // gets the fallback text from statusText.
    QString status;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> message;
    WharfenGenerationJobReview review;
    std::optional<QString> appleOfferId;
    std::optional<QString> batchId;
    // Can hold none, one or several batches, and being listed does not imply a match with the
    // review. Order counts when jobs are compared.
    QList<WharfenGenerationCandidate> candidates;
    // Unset is distinct from a present result whose counts are all 0.
    std::optional<WharfenGenerationResult> result;
    QString nextAction; // "start", "check", "chooseBatch", "reviewImport", "none", ...
    std::optional<bool> canResumeAutomatically;
    std::optional<WharfenActivationTiming> activation;
    std::optional<QString> setupCode;
    std::optional<QString> setupUrl;

    // The user-facing text of `status`.
    QString statusText() const;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenGenerationJob;
        // The keys are the names used in JSON, so a member can be renamed freely as long as its
        // string stays the same. Changing a string would also affect jobs already saved under the
        // old key.
        return std::make_tuple(
            field("id", &R::id), field("requestId", &R::requestId), field("productId", &R::productId),
            field("revision", &R::revision), field("status", &R::status), field("createdAt", &R::createdAt),
            field("updatedAt", &R::updatedAt), field("message", &R::message), field("review", &R::review),
            field("appleOfferId", &R::appleOfferId), field("batchId", &R::batchId),
            field("candidates", &R::candidates), field("result", &R::result), field("nextAction", &R::nextAction),
            field("canResumeAutomatically", &R::canResumeAutomatically), field("activation", &R::activation),
            field("setupCode", &R::setupCode), field("setupUrl", &R::setupUrl));
    }
    // Includes revision and updatedAt, so two copies with the same content but a different time
    // stamp are unequal.
    bool operator==(const WharfenGenerationJob &) const = default;
};

// The answer of preparing, acting on or looking up one job.
struct WharfenGenerationJobResponse {
    WharfenGenerationJob job;

    static auto jsonFields() { return std::make_tuple(json::field("job", &WharfenGenerationJobResponse::job)); }
};

// The answer of GET product id, "apple", "generation-jobs".
struct WharfenGenerationJobsResponse {
    QList<WharfenGenerationJob> jobs;

    static auto jsonFields() { return std::make_tuple(json::field("jobs", &WharfenGenerationJobsResponse::jobs)); }
};

} // namespace kippet

/*
 * Builds the body of a generation request, checks it before it is sent and compares it with a
 * job's review. Validation measures the request against the purchase, limits, offers and choices
 * in the given options, and gives the message for the first rule that breaks, or none when all
 * hold. The comparison with a review then tells whether a job describes the same batch. Both
 * compare most texts through sameText, so a different Unicode composition of the same characters
 * does not count as a change.
 */
#include "generation/GenerationRequest.h"

#include "library/links/RedemptionLink.h"
#include "library/offer/OfferDates.h"
#include "platform/Uuid.h"

#include <QJsonDocument>
#include <QSet>

namespace kippet {

namespace {

// Texts compare as the same characters, whatever their composition.
bool sameText(const QString &a, const QString &b)
{
    // Equal strings skip the normalization. Otherwise "é" as one character equals "e" followed by
    // a combining accent, while letter case still counts.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool containsText(const QList<QString> &list, const QString &text)
{
    for (const QString &entry : list) {
        if (sameText(entry, text))
            return true;
    }
    return false;
}

// Empty after trimming, longer than the limit untrimmed, or holding a
// control or format character.
bool isBadName(const QString &name, qsizetype limit)
{
    // The size counts UTF-16 units, so a character such as U+1F600 uses two of the limit.
    return name.trimmed().isEmpty() || name.size() > limit || containsControlCharacter(name);
}

const QString reloadMessage = QStringLiteral("Reload the selected purchase before generating codes.");

} // namespace

QByteArray sortedCompactJSON(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so its compact text is in key order.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray WharfenGenerationRequest::encoded() const
{
    return sortedCompactJSON(json::encode(*this));
}

// The order of the checks matters: later steps rely on earlier ones, such as the reading of
// newOffer on the test that exactly one kind of offer is set.
std::optional<QString> WharfenGenerationRequest::validationMessage(const WharfenAppleGenerationOptions &options,
                                                                   const QDateTime &now) const
{
    const WharfenApplePurchase &purchase = options.purchase;

    if (publicName && isBadName(*publicName, 160))
        return QStringLiteral("Use a public offer name of at most 160 characters without line breaks or control characters.");
    // An empty token is refused even if the options hold an empty one too, which would otherwise
    // compare as equal.
    if (!uuid::isUuidText(requestId) || !sameText(purchaseId, purchase.id) || !sameText(purchaseKind, purchase.kind)
        || purchaseToken.isEmpty() || !sameText(purchaseToken, purchase.purchaseToken))
        return reloadMessage;
    if (environment != QLatin1String("production") && environment != QLatin1String("sandbox"))
        return QStringLiteral("Choose Production or Sandbox.");
    const bool sandbox = environment == QLatin1String("sandbox");
    if (!sandbox && !purchase.canGenerateProduction)
        return purchase.unavailableReason.value_or(QStringLiteral("This purchase cannot generate production codes yet."));

    const WharfenAppleGenerationRange &range = sandbox ? options.capabilities.sandbox : options.capabilities.production;
    // If the range's maximum lies below its minimum, the upper bound becomes the minimum: with min
    // 1 and max 0 only a count of 1 passes.
    if (count < range.min || count > std::max(range.min, range.max))
        return QStringLiteral("Choose between %1 and %2 codes.").arg(range.min).arg(range.max);
    // A production batch of 100 allows 0 to 100 Promo Page codes, a sandbox batch only 0.
    if (webCodeCount < 0 || webCodeCount > count || (sandbox && webCodeCount != 0))
        return QStringLiteral("Promo Page codes must be between zero and the batch quantity. Sandbox codes stay private.");
    if (resetGeneration < 0)
        return QStringLiteral("Sync Wharfen before preparing this batch.");
    if (!isValidExpirationDate(expiresOn))
        return QStringLiteral("Enter the expiration as MM/DD/YYYY.");

    const PacificDateFormatter formatter = pacificDateFormatter();
    const std::optional<QDateTime> expiry = formatter.date(expiresOn);
    // Months are added in the formatter's time zone, so the calendar day is the one in which the
    // expiry is read. With now at 10:00 on 1 June there, the horizon is 10:00 on 1 December: the
    // start of 1 December passes, that of 2 December does not. addMonths falls back to the last
    // day of a shorter month.
    const QDateTime horizon = now.toTimeZone(formatter.timeZone()).addMonths(6);
    if (!expiry || !(*expiry > now) || *expiry > horizon)
        return QStringLiteral("Choose a future expiration within six months. Codes expire at the start of that date in Pacific Time.");

    // Equal presence means both or neither is set, and both cases are refused. Past this line, a
    // request without appleOfferId surely has newOffer.
    if (appleOfferId.has_value() == newOffer.has_value())
        return QStringLiteral("Choose an existing offer or create a new free offer.");
    // An existing offer needs only to be listed and active; the rules for a new offer below do not
    // apply to it.
    if (appleOfferId) {
        for (const WharfenAppleGenerationOffer &offer : options.offers) {
            if (offer.active && sameText(offer.id, *appleOfferId))
                return std::nullopt;
        }
        return QStringLiteral("Choose an active Apple offer.");
    }

    const WharfenNewFreeOffer &offer = *newOffer;
    const WharfenAppleFreeOfferOptions &choices = options.newFreeOffer;
    if (isBadName(offer.referenceName, 64))
        return QStringLiteral("Use an Apple reference name of at most 64 characters without line breaks or control characters.");
    if (offer.customerEligibility.isEmpty())
        return QStringLiteral("Choose who can redeem the new offer.");
    for (const QString &group : offer.customerEligibility) {
        if (!containsText(choices.customerEligibility, group))
            return QStringLiteral("Choose who can redeem the new offer.");
    }
    // Collected as plain ids so that containsText can compare them as it does the other choices.
    QList<QString> territoryIds;
    for (const WharfenAppleGenerationTerritory &territory : options.territories)
        territoryIds.append(territory.id);
    if (offer.territoryIds.isEmpty())
        return QStringLiteral("Choose at least one available region.");
    for (const QString &territory : offer.territoryIds) {
        if (!containsText(territoryIds, territory))
            return QStringLiteral("Choose at least one available region.");
    }

    // What counts is whether a field is set, not its value: autoRenewEnabled holding false is
    // refused here as well.
    if (purchase.kind != QLatin1String("subscription")) {
        if (offer.duration || offer.offerEligibility || offer.autoRenewEnabled)
            return QStringLiteral("Subscription choices do not apply to this purchase.");
        return std::nullopt;
    }
    if (!offer.autoRenewEnabled)
        return QStringLiteral("Choose whether the free subscription offer renews.");
    // The test above makes the dereference valid. An unset offerEligibility does not equal the
    // text, so it passes here and is refused by the next check.
    if (!*offer.autoRenewEnabled && offer.offerEligibility == QStringLiteral("stackWithIntroOffers"))
        return QStringLiteral("An offer without automatic renewal replaces the introductory offer.");
    if (!offer.duration || !containsText(choices.durations, *offer.duration) || !offer.offerEligibility
        || !containsText(choices.offerEligibility, *offer.offerEligibility))
        return QStringLiteral("Choose the free period and how it works with introductory offers.");
    return std::nullopt;
}

// Required fields must agree one by one. Optional ones are compared only when the request sets
// them, so a request without a public name accepts whichever name the review shows.
bool WharfenGenerationRequest::matchesReview(const WharfenGenerationJob &job) const
{
    const WharfenGenerationJobReview &review = job.review;
    if (!sameText(review.purchase.id, purchaseId) || !sameText(review.purchase.kind, purchaseKind))
        return false;
    if (review.count != count || !sameText(review.environment, environment) || !sameText(review.expiresOn, expiresOn))
        return false;
    if (review.webCodeCount != webCodeCount || review.resetGeneration != resetGeneration)
        return false;
    if (publicName && !sameText(review.publicName, *publicName))
        return false;
    if (wharfenOfferId && !sameText(review.wharfenOfferId, *wharfenOfferId))
        return false;
    // The review must use an existing offer and name the same one; its optional id is tested
    // before it is read.
    if (appleOfferId)
        return !review.createsAppleOffer && review.appleOfferId && sameText(*review.appleOfferId, *appleOfferId);
    // A new offer is recognised by its reference name, as the request holds no Apple id for it. A
    // request with neither kind of offer matches nothing.
    return newOffer && review.createsAppleOffer && sameText(review.appleReferenceName, newOffer->referenceName);
}

} // namespace kippet

/*
 * Checks one offer-details record, describes it in sentences and completes it from a second
 * record. Each validator returns the first problem it meets as text for the user, so the order of
 * the checks decides which message appears; validationMessage runs the structural check before its
 * own rules. summaryLines builds the display lines and shareSummary filters them by their wording,
 * so those two must change together. The prefill methods return a new record and leave both inputs
 * as they were; fillingMissingFields relies on overlaidDetails, which merges the JSON forms of two
 * records.
 */
#include "library/offer/PromoDetails.h"

#include "library/offer/AppleEnums.h"
#include "library/offer/OfferDates.h"
#include "platform/locale/LocaleFormat.h"

#include <QSet>

#include <cmath>

namespace kippet {

namespace {
// Exactly three ASCII capitals ("^[A-Z]{3}$", with nothing after the last
// letter: not even a line break).
bool isThreeCapitals(const QString &s)
{
    // The length test also rules out a trailing line break: "USD" passes, while "USD\n" has four
    // characters and fails.
    if (s.size() != 3)
        return false;
    for (QChar c : s)
        if (c < u'A' || c > u'Z')
            return false;
    return true;
}

// The codes that detailsValidationMessage accepts. customerEligibilityLabel has a label for each
// of these six; a code added here alone would appear in summaries as its raw text.
const QSet<QString> &eligibilityCodes()
{
    static const QSet<QString> codes{QStringLiteral("newCustomers"),   QStringLiteral("recentPurchasers"),
                                     QStringLiteral("pastPurchasers"), QStringLiteral("newSubscribers"),
                                     QStringLiteral("existingSubscribers"), QStringLiteral("expiredSubscribers")};
    return codes;
}

// The finite test has to be there for NaN, which compares false with everything and would pass
// "price < 0" alone. Zero is allowed.
bool isNegativeOrNotFinite(double price) { return !std::isfinite(price) || price < 0; }

// Present and not empty after trimming white space and line breaks.
bool given(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

// Blank text counts as absent: "  " gives none, " Pro " gives "Pro".
std::optional<QString> trimmedIfGiven(const std::optional<QString> &text)
{
    if (!given(text))
        return std::nullopt;
    return text->trimmed();
}
} // namespace

QString customerEligibilityLabel(const QString &code)
{
    if (code == u"newCustomers") return QStringLiteral("New customers");
    if (code == u"recentPurchasers") return QStringLiteral("Recent purchasers");
    if (code == u"pastPurchasers") return QStringLiteral("Past purchasers");
    if (code == u"newSubscribers") return QStringLiteral("New subscribers");
    if (code == u"existingSubscribers") return QStringLiteral("Existing subscribers");
    if (code == u"expiredSubscribers") return QStringLiteral("Expired subscribers");
    return code;
}

// ---- validation ------------------------------------------------------------

std::optional<QString> WharfenPromoDetails::detailsValidationMessage() const
{
    // Only schema version 1 is accepted, and another version is reported with the same message as
    // an unknown product kind.
    if (schemaVersion != 1 || !fromRawValue<AppleIAPType>(productKind))
        return QStringLiteral("Choose what the code unlocks, or Not specified.");
    // Both texts are closed sets. Once this has passed, a codeKind that is not "custom" must be
    // "oneTime", which the later checks build on.
    if ((codeKind != u"oneTime" && codeKind != u"custom") || (environment != u"production" && environment != u"sandbox"))
        return QStringLiteral("Choose a valid code kind and environment.");
    // An empty list passes just as an absent one does, and summaryLines leaves out both.
    if (customerEligibility) {
        for (const QString &code : *customerEligibility)
            if (!eligibilityCodes().contains(code))
                return QStringLiteral("Choose the eligible customer groups shown in App Store Connect.");
    }
    // The size is tested before the shape of the codes. Repeated codes are not merged, so each
    // repetition counts towards the 250.
    if (territoryCodes) {
        if (territoryCodes->size() > 250)
            return QStringLiteral("Use at most 250 Apple territory codes.");
        for (const QString &code : *territoryCodes)
            if (!isThreeCapitals(code))
                return QStringLiteral("Use Apple's three-letter territory codes, separated by commas.");
    }
    // Both ends of the range are allowed, 1 and 1,000,000. A limit on a one-time code is refused
    // whatever its value.
    if (redemptionLimit && (codeKind != u"custom" || *redemptionLimit < 1 || *redemptionLimit > 1000000))
        return QStringLiteral("A total redemption limit applies only to reusable custom codes and must be between one "
                              "and 1,000,000.");
    if (expiresOn && !isValidExpirationDate(*expiresOn)) // the day shape, and a real Pacific day
        return QStringLiteral("Use an expiration date in YYYY-MM-DD format.");
    if (codeKind == u"custom" && environment == u"sandbox")
        return QStringLiteral("Sandbox supports one-time test codes, not reusable custom codes.");
    // This tests whether a price is present, not its amount: a dealPrice of 0 without a currency
    // is refused too. A currency without prices passes.
    if ((originalPrice || dealPrice) && !currencyCode)
        return QStringLiteral("Choose a currency for the prices, or leave unknown prices blank.");
    if (currencyCode && !isThreeCapitals(*currencyCode))
        return QStringLiteral("Use a three-letter currency code, such as USD.");
    if (originalPrice && isNegativeOrNotFinite(*originalPrice))
        return QStringLiteral("The regular price must be a positive number or zero.");
    if (dealPrice && isNegativeOrNotFinite(*dealPrice))
        return QStringLiteral("The offer price must be a positive number or zero.");
    // Presence counts here, not the value: a stored autoRenewEnabled of false is already refused
    // for other product kinds.
    if ((autoRenewEnabled || introOfferEligibility) && productKind != u"autoRenewableSubscription")
        return QStringLiteral("Renewal and introductory-offer settings apply only to auto-renewable subscriptions.");
    if (introOfferEligibility && *introOfferEligibility != u"stackWithIntroOffers"
        && *introOfferEligibility != u"replaceIntroOffers")
        return QStringLiteral("Choose how this offer works with introductory offers.");
    // Runs only for a stored false; an absent choice sets no conditions. An absent offerKind
    // passes as well, as only a named kind other than "free" conflicts.
    if (autoRenewEnabled && !*autoRenewEnabled) {
        if (offerKind && *offerKind != u"free")
            return QStringLiteral("An offer without automatic renewal must be a free subscription offer.");
        // An empty optional is unequal to any text, so a missing choice passes without a separate
        // test.
        if (introOfferEligibility == QStringLiteral("stackWithIntroOffers"))
            return QStringLiteral("An offer without automatic renewal cannot combine with introductory offers.");
    }
    // An unknown offerKind gets this message only when renewal is not switched off; with renewal
    // off, the "free" test above has already returned.
    if (offerKind && !fromRawValue<AppleOfferKind>(*offerKind))
        return QStringLiteral("Choose a valid offer type.");
    if (subscriptionDuration && !fromRawValue<AppleSubscriptionDuration>(*subscriptionDuration))
        return QStringLiteral("Choose a valid subscription duration.");
    return std::nullopt;
}

std::optional<QString> WharfenPromoDetails::validationMessage() const
{
    // A structural problem is reported first, so the rules below can count on known raw values.
    if (auto message = detailsValidationMessage())
        return message;
    // "app" allows just one combination, oneTime with production. Custom codes in the sandbox were
    // already turned away by the structural check.
    if (productKind == u"app" && (codeKind == u"custom" || environment == u"sandbox"))
        return QStringLiteral("App-download promo codes are production one-time codes. Choose One-time codes and "
                              "Production, or select the in-app purchase this code unlocks.");
    // Asked last, so a missing date is mentioned only when nothing else is the matter.
    return missingExpirationMessage();
}

// ---- summaries ---------------------------------------------------------------

QString WharfenPromoDetails::priceText(double amount) const
{
    // Validation demands a currency for any price, so the plain decimal form below serves records
    // that have not passed it, such as one still being edited.
    if (currencyCode)
        return locale::formatCurrency(amount, *currencyCode);
    return locale::formatDecimal(amount, 0, 2);
}

QStringList WharfenPromoDetails::summaryLines() const
{
    QStringList lines;
    // An unknown product kind is shown as unspecified. The title line is appended without a
    // condition, so the list is never empty, even for a default record.
    const auto kind = fromRawValue<AppleIAPType>(productKind);
    lines.append(title(kind.value_or(AppleIAPType::unspecified)));

    const auto nonEmpty = [](const std::optional<QString> &s) { return s && !s->isEmpty(); };
    if (nonEmpty(iapName))
        lines.append(QStringLiteral("Purchase: ") + *iapName);
    if (nonEmpty(iapProductId))
        lines.append(QStringLiteral("Product ID: ") + *iapProductId);
    if (nonEmpty(referenceName))
        lines.append(QStringLiteral("Apple reference: ") + *referenceName);
    // A value that matches no known duration is left out, not shown raw.
    if (subscriptionDuration) {
        if (const auto duration = fromRawValue<AppleSubscriptionDuration>(*subscriptionDuration))
            lines.append(QStringLiteral("Subscription: ") + title(*duration));
    }
    if (offerKind) {
        if (const auto offer = fromRawValue<AppleOfferKind>(*offerKind)) {
            // The title depends on the product kind as well as the offer kind. offerDuration is
            // appended as stored, unlike subscriptionDuration, which is looked up first.
            QString line = title(*offer, kind.value_or(AppleIAPType::unspecified));
            if (offerDuration)
                line += QStringLiteral(" for ") + *offerDuration;
            lines.append(line);
        }
    }
    if (originalPrice)
        lines.append(QStringLiteral("Regular price: ") + priceText(*originalPrice));
    // Exactly 0 reads "Free" and needs no currency; any other amount goes through priceText.
    if (dealPrice)
        lines.append(*dealPrice == 0 ? QStringLiteral("Offer price: Free")
                                     : QStringLiteral("Offer price: ") + priceText(*dealPrice));
    // autoRenewEnabled has three states with a sentence each: absent, true and false. The absent
    // case must be tested first, because the next branch reads the value.
    if (productKind == u"autoRenewableSubscription") {
        if (!autoRenewEnabled)
            lines.append(QStringLiteral("Apple shows the renewal terms before redemption."));
        else if (*autoRenewEnabled)
            lines.append(QStringLiteral("After the offer period ends, the subscription renews at the regular App "
                                        "Store price unless canceled."));
        else
            lines.append(QStringLiteral("This offer does not renew automatically after the free period."));
    }
    if (introOfferEligibility == QStringLiteral("stackWithIntroOffers"))
        lines.append(QStringLiteral("Combines with eligible introductory offers."));
    else if (introOfferEligibility == QStringLiteral("replaceIntroOffers"))
        lines.append(QStringLiteral("Replaces the introductory offer."));
    if (productKind == u"nonRenewingSubscription")
        lines.append(QStringLiteral("This subscription does not renew automatically."));
    if (expiresOn)
        lines.append(QStringLiteral("Code redemption ends at the start of ") + expirationDisplayText(*expiresOn)
                     + QStringLiteral(" (Pacific Time)"));
    if (customerEligibility && !customerEligibility->isEmpty()) {
        QStringList labels;
        for (const QString &code : *customerEligibility)
            labels.append(customerEligibilityLabel(code));
        lines.append(QStringLiteral("Eligible: ") + labels.join(QStringLiteral(", ")));
    }
    // Up to five codes are listed by name; a sixth turns the line into a count, "Available in 6
    // specified territories".
    if (territoryCodes && !territoryCodes->isEmpty()) {
        if (territoryCodes->size() <= 5)
            lines.append(QStringLiteral("Territories: ") + territoryCodes->join(QStringLiteral(", ")));
        else
            lines.append(QStringLiteral("Available in %1 specified territories").arg(territoryCodes->size()));
    }
    if (redemptionLimit)
        lines.append(QStringLiteral("Apple total redemption limit: %1 \u00B7 usage is tracked by Apple")
                         .arg(*redemptionLimit));
    if (environment == u"sandbox")
        lines.append(QStringLiteral("Sandbox test code \u00B7 not for production redemption"));
    return lines;
}

QStringList WharfenPromoDetails::shareSummary() const
{
    QStringList out;
    for (const QString &line : summaryLines()) {
        // The two prefixes repeat the wording used in summaryLines; if a label changes there but
        // not here, the line ends up in the shared text. "Not specified" must match the whole
        // line, so a purchase of that name, shown as "Purchase: Not specified", stays.
        if (line.startsWith(u"Apple reference:") || line.startsWith(u"Product ID:") || line == u"Not specified")
            continue;
        out.append(line);
    }
    return out;
}

// ---- prefill -------------------------------------------------------------------

WharfenPromoDetails WharfenPromoDetails::prefilledPurchase(const WharfenPromoDetails &other) const
{
    const WharfenPromoDetails &s = *this;
    const WharfenPromoDetails &o = other;
    // Two product ids settle whether the purchases are the same. When they agree after trimming,
    // differing names no longer stand in the way.
    const bool bothIds = given(s.iapProductId) && given(o.iapProductId);
    if (bothIds && s.iapProductId->trimmed() != o.iapProductId->trimmed())
        return s;
    // "unspecified" is compatible with every kind; only two different named kinds conflict.
    if (s.productKind != u"unspecified" && o.productKind != u"unspecified" && s.productKind != o.productKind)
        return s;
    // With an id missing on either side, the names decide, but only if both are given. An app
    // download is then no match for details that already carry an in-app product id.
    if (!bothIds) {
        if (given(s.iapName) && given(o.iapName) && s.iapName->trimmed() != o.iapName->trimmed())
            return s;
        if (o.productKind == u"app" && given(s.iapProductId))
            return s;
    }

    // Starts from these details, so fields not assigned below, such as prices, expiry and
    // territories, are not taken from the other record.
    WharfenPromoDetails result = s;
    result.productKind = s.productKind == u"unspecified" ? o.productKind : s.productKind;
    // Text already present is kept exactly as typed, spaces included; only borrowed text is
    // trimmed.
    result.iapName = given(s.iapName) ? s.iapName : trimmedIfGiven(o.iapName);
    result.iapProductId = given(s.iapProductId) ? s.iapProductId : trimmedIfGiven(o.iapProductId);
    // The other record must itself be a subscription. If its kind is "unspecified", its duration
    // is not taken, although the result may be a subscription.
    if (!given(s.subscriptionDuration) && result.productKind == u"autoRenewableSubscription"
        && result.productKind == o.productKind)
        result.subscriptionDuration = o.subscriptionDuration;
    // The renewal choices belong to one Apple offer: taken only when both
    // name the same reference.
    if (given(s.referenceName) && o.referenceName == s.referenceName
        && result.productKind == u"autoRenewableSubscription") {
        // The condition tests presence, so a stored false is kept and not replaced by the other
        // record's true.
        result.autoRenewEnabled = s.autoRenewEnabled ? s.autoRenewEnabled : o.autoRenewEnabled;
        result.introOfferEligibility = s.introOfferEligibility ? s.introOfferEligibility : o.introOfferEligibility;
    }
    return result;
}

WharfenPromoDetails WharfenPromoDetails::fillingMissingFields(const WharfenPromoDetails &other) const
{
    const WharfenPromoDetails &s = *this;
    const WharfenPromoDetails &o = other;
    // Stricter than prefilledPurchase: texts are compared untrimmed and a product id is required.
    // Two absent reference names count as equal.
    const bool samePurchase = s.iapProductId && !s.iapProductId->isEmpty() && o.iapProductId == s.iapProductId
        && o.referenceName == s.referenceName && s.productKind == o.productKind && s.codeKind == o.codeKind
        && s.environment == o.environment;
    if (!samePurchase)
        return s;

    // These details are the top layer, so their values win and the other record only fills gaps.
    // If the merged record cannot be decoded, they come back unchanged.
    return overlaidDetails(o, s).value_or(s);
}

std::optional<WharfenPromoDetails> overlaidDetails(const WharfenPromoDetails &base, const WharfenPromoDetails &top)
{
    QJsonObject merged = json::encode(base);
    // The top currency will replace the base one, so a base price of 9.99 USD would otherwise turn
    // into 9.99 EUR. If only one side names a currency, the base prices stay.
    if (base.currencyCode && top.currencyCode && *base.currencyCode != *top.currencyCode) {
        // Prices in another currency are not this offer's prices.
        merged.remove(QStringLiteral("originalPrice"));
        merged.remove(QStringLiteral("dealPrice"));
    }
    // Laid on after the removal, so prices that the top record names itself are kept. insert
    // replaces the value of an existing key.
    const QJsonObject over = json::encode(top);
    for (auto it = over.begin(); it != over.end(); ++it)
        merged.insert(it.key(), it.value());
    try {
        return json::decodeValue<WharfenPromoDetails>(merged);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

} // namespace kippet

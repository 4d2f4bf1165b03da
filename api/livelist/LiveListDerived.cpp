#include "api/livelist/LiveListDerived.h"

#include "library/offer/AppleVerification.h"
#include "library/links/RedemptionLink.h"
#include "platform/locale/LocaleFormat.h"

#include <QSet>
#include <QStringList>

#include <limits>

namespace kippet {

namespace {

// Counts come from the service; a sum that would leave the integer range
// stays at its bound instead of wrapping.
qint64 addCounts(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // An overflow needs two operands of the same sign, so the sign of b alone tells which bound
    // was crossed: the maximum plus 1 stays the maximum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 totalCodes(const WharfenPromoProduct &product, bool (*include)(const WharfenPromoPool &))
{
    qint64 sum = 0;
    for (const WharfenPromoPool &offer : product.offers)
        if (include(offer))
            sum = addCounts(sum, offer.summary.total);
    return sum;
}

bool hasNoPurchasesFor(const WharfenPromoProduct &product)
{
    // Returning true guarantees that appStoreId and purchaseAvailability are set, which
    // hasFreshPricing relies on.
    if (!product.appStoreId || product.appStoreId->isEmpty() || !product.purchaseAvailability)
        return false;
    const WharfenPurchaseAvailability &availability = *product.purchaseAvailability;
    // The answer must be about this very app: a result recorded for another App Store id, a stale
    // one or one with an error does not prove that there are no purchases.
    return availability.status == u"none" && availability.appleAppId == product.appStoreId && !availability.stale
        && !availability.error;
}

bool hasFreshPricing(const WharfenPromoProduct &product, const QString &status, const QDateTime &now)
{
    // Dereferences purchaseAvailability and appStoreId without a test, so call it only after
    // hasNoPurchasesFor has returned true.
    const auto &pricing = product.purchaseAvailability->downloadPricing;
    return pricing && pricing->isFresh(status, *product.appStoreId, now);
}

} // namespace

qint64 deviceCount(const WharfenPromoPool &offer)
{
    // Only an absent kippetAvailable falls back to available; a 0 that was sent stays 0.
    return offer.summary.kippetAvailable.value_or(offer.summary.available);
}

bool isExpiredOffer(const WharfenPromoPool &offer, const QDateTime &now)
{
    if (!offer.details)
        return false;
    const auto expiration = offer.details->expirationDate();
    // The expiration instant itself already counts as expired. An offer without an expiration date
    // never expires here.
    return expiration && now >= *expiration;
}

bool isCustomOffer(const WharfenPromoPool &offer) { return hasCustomCodeKind(offer.details); }

bool hasCustomCodeKind(const std::optional<WharfenPromoDetails> &details)
{
    // Missing details give false, so an offer without details is counted among the one-time
    // offers.
    return details && details->codeKind == u"custom";
}

bool isSandboxOffer(const WharfenPromoPool &offer) { return offer.details && offer.details->environment == u"sandbox"; }

bool isPlaceholderOffer(const WharfenPromoPool &offer)
{
    return offer.id == u"default" && offer.name == u"App Store Promo Code" && offer.summary.total == 0
        && !offer.details && !offer.customCode;
}

QString collapsedText(const QString &text) { return text.simplified(); }

qint64 handoutAvailableCount(const WharfenPromoPool &offer, const QDateTime &now)
{
    // A custom offer adds nothing here because its one code is reusable and not a stock that runs
    // down; inventorySummaryText counts such offers separately.
    if (isExpiredOffer(offer, now) || isCustomOffer(offer))
        return 0;
    return deviceCount(offer);
}

qint64 promoPageAvailableCount(const WharfenPromoPool &offer, const QDateTime &now)
{
    if (!offer.enabled)
        return 0;
    // Without details there is neither an expiration date nor an environment to test, so the
    // claimable count stands as it is.
    if (!offer.details)
        return offer.summary.claimable;
    if (isExpiredOffer(offer, now) || isSandboxOffer(offer))
        return 0;
    return offer.summary.claimable;
}

qint64 availableCodeCount(const WharfenPromoProduct &product, const QDateTime &now)
{
    qint64 sum = 0;
    for (const WharfenPromoPool &offer : product.offers)
        sum = addCounts(sum, handoutAvailableCount(offer, now));
    return sum;
}

QString offerSummaryText(const WharfenPromoProduct &product, const QDateTime &now)
{
    if (availableCodeCount(product, now) < 1)
        return inventorySummaryText(product, now);
    QString firstName;
    QSet<QString> names;
    for (const WharfenPromoPool &offer : product.offers) {
        if (isPlaceholderOffer(offer))
            continue;
        // The set has no order, so the first name is kept aside for the case that it turns out to
        // be the only one.
        if (names.isEmpty())
            firstName = offer.name;
        // Offers are told apart by name here, not by id: two offers both called "Spring" give
        // "Spring", while "Spring" and "Summer" give "2 offers".
        names.insert(offer.name);
    }
    if (names.size() == 1)
        return firstName;
    if (names.size() > 1)
        return QString::number(names.size()) + QStringLiteral(" offers");
    return inventorySummaryText(product, now);
}

QString inventorySummaryText(const WharfenPromoProduct &product, const QDateTime &now)
{
    qint64 reusable = 0; // custom offers with their custom code
    qint64 expired = 0;  // of those, the expired ones
    for (const WharfenPromoPool &offer : product.offers) {
        if (isCustomOffer(offer) && offer.customCode) {
            ++reusable;
            if (isExpiredOffer(offer, now))
                ++expired;
        }
    }
    // Adds up the codes ever held by offers that are not custom, expired ones included, whereas
    // the number left skips expired offers. With 200 codes in a live offer, 150 of them left, and
    // 100 in an expired one, the text is "150 of 300 left".
    const qint64 oneTime = totalCodes(product, [](const WharfenPromoPool &o) { return !isCustomOffer(o); });
    const QString left = locale::formatInteger(availableCodeCount(product, now));
    const QString dot = QStringLiteral(" \u00B7 ");

    if (reusable == 0)
        return oneTime > 0 ? left + QStringLiteral(" of ") + locale::formatInteger(oneTime) + QStringLiteral(" left")
                           : QStringLiteral("No promo codes");
    const QString usable = QString::number(reusable - expired);
    if (oneTime == 0) {
        // From here on the app has custom codes only. Three of them with one expired give "2
        // reusable" and "1 expired"; if all three are expired, the text is "3 expired custom
        // codes".
        if (expired == reusable)
            return reusable == 1 ? QStringLiteral("Expired custom code")
                                 : QString::number(reusable) + QStringLiteral(" expired custom codes");
        if (expired > 0)
            return usable + QStringLiteral(" reusable") + dot + QString::number(expired) + QStringLiteral(" expired");
        return reusable == 1 ? QStringLiteral("Reusable custom code")
                             : QString::number(reusable) + QStringLiteral(" reusable custom codes");
    }
    // One-time and custom codes together: the total is dropped in favour of the reusable count, so
    // 40 codes left beside two live custom codes give "40 left" and "2 reusable".
    QString text = left + QStringLiteral(" left") + dot + usable + QStringLiteral(" reusable");
    if (expired > 0)
        text += dot + QString::number(expired) + QStringLiteral(" expired");
    return text;
}

bool isFreeAppWithoutPurchases(const WharfenPromoProduct &product, const QDateTime &now)
{
    // Has to come first, since the two checks after it dereference purchaseAvailability and
    // appStoreId.
    if (!hasNoPurchasesFor(product))
        return false;
    if (!purchaseCheckTime(product.purchaseAvailability->checkedAt))
        return false;
    if (!hasFreshPricing(product, QStringLiteral("free"), now))
        return false;
    if (totalCodes(product, [](const WharfenPromoPool &) { return true; }) != 0)
        return false;
    // A custom code may exist on an offer whose total is 0, so the sum above does not rule it out.
    for (const WharfenPromoPool &offer : product.offers)
        if (offer.customCode)
            return false;
    return true;
}

bool isPaidAppWithoutPurchases(const WharfenPromoProduct &product, const QDateTime &now)
{
    // The order matters: the second call is reached only when the first has established the fields
    // it dereferences. Unlike the free case, existing codes do not matter here.
    return hasNoPurchasesFor(product) && hasFreshPricing(product, QStringLiteral("paid"), now);
}

std::optional<WharfenPromoPool> matchingPool(const WharfenPromoProduct &product, const WharfenPromoDetails &details)
{
    // Without a product id, a reference name and a definite product kind the match would rest on
    // too little, so such an import joins no offer.
    if (details.codeKind != u"oneTime" || !details.iapProductId || details.iapProductId->isEmpty()
        || !details.referenceName || details.referenceName->isEmpty() || details.productKind == u"unspecified")
        return std::nullopt;
    std::optional<WharfenPromoPool> found;
    for (const WharfenPromoPool &offer : product.offers) {
        if (!offer.details)
            continue;
        const WharfenPromoDetails &d = *offer.details;
        // The expiration date separates offers only once they hold codes: an offer with a total of
        // 0 fits an import with another date, one with codes needs the same date.
        const bool candidate = d.iapProductId == details.iapProductId && d.referenceName == details.referenceName
            && d.productKind == details.productKind && d.codeKind == details.codeKind
            && d.environment == details.environment
            && (offer.summary.total == 0 || d.expiresOn == details.expiresOn);
        if (!candidate)
            continue;
        if (found)
            return std::nullopt; // two offers fit: the import cannot tell which
        found = offer;
    }
    return found;
}

QString shareCodeLines(const WharfenHandoff &handoff)
{
    const bool sandbox = handoff.details && handoff.details->environment == u"sandbox";
    QStringList entries;
    entries.reserve(handoff.codes.size());
    for (const WharfenPromoCode &code : handoff.codes) {
        // A sandbox hand-out gets no link at all; otherwise a missing redeemUrl is passed on as
        // empty text, and without a resulting link the code stands alone.
        const auto link = sandbox ? std::nullopt : appleRedemptionURL(code.redeemUrl.value_or(QString()), code.code);
        entries.append(link ? code.code + u'\n' + link->toString(QUrl::FullyEncoded) : code.code);
    }
    return entries.join(QStringLiteral("\n\n"));
}

QString promoShareText(const WharfenHandoff &handoff, const QString &productName, const QString &offerName,
                       const std::optional<WharfenPromoDetails> &details, bool includeDetails)
{
    const std::optional<WharfenPromoDetails> &effective = details ? details : handoff.details;

    QString label;
    // The in-app purchase's name goes before the offer name, except for codes of the app itself. A
    // name that is missing or only white space leaves the label empty, and the offer name takes
    // over.
    if (effective && effective->productKind != u"app")
        label = collapsedText(effective->iapName.value_or(QString()));
    if (label.isEmpty())
        label = collapsedText(offerName);
    QStringList titleParts;
    for (const QString &part : {collapsedText(productName), label})
        if (!part.isEmpty())
            titleParts.append(part);
    const QString title = titleParts.isEmpty() ? QStringLiteral("Promo codes") : titleParts.join(QStringLiteral(" - "));

    // Sandbox codes are listed without links or the details' share lines, even when includeDetails
    // is set, because they are redeemed in the device's settings.
    if (effective && effective->environment == u"sandbox") {
        QStringList codes;
        for (const WharfenPromoCode &code : handoff.codes)
            codes.append(code.code);
        return title + QStringLiteral("\nSandbox test codes\n\n") + codes.join(u'\n')
            + QStringLiteral("\n\nUse with your Sandbox Apple Account in Settings.");
    }

    QStringList heading{title};
    if (includeDetails && effective)
        heading += effective->shareSummary();
    return heading.join(u'\n') + QStringLiteral("\n\n") + shareCodeLines(handoff);
}

std::optional<QDateTime> activationWaitEnd(const QList<WharfenPromoPool> &offers, const QDateTime &now)
{
    std::optional<QDateTime> earliest;
    for (const WharfenPromoPool &offer : offers) {
        // Offers without codes, expired or without verification data have no activation worth
        // waiting for.
        if (offer.summary.total < 1 || isExpiredOffer(offer, now) || !offer.appleVerification)
            continue;
        for (const auto &activating : offer.appleVerification->activatingBatches(now)) {
            const QDateTime &end = activating.second;
            // The minutes value serves only as a filter for windows that still count. Of two such
            // windows ending in 40 and 20 minutes, the one in 20 is returned.
            if (activationMinutesLeft(end, now) && (!earliest || end < *earliest))
                earliest = end;
        }
    }
    return earliest;
}

} // namespace kippet

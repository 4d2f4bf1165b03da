/*
 * Decides which offers of an app are shown and how one offer's expiry and stock are presented. The
 * availability and expiry terms come from LiveListDerived; stockWarning builds on them, and both
 * the status marks and the meter tint build on stockWarning, so a changed threshold shows in both
 * places. Pass the same now to calls whose results appear together.
 */
#include "api/livelist/OfferRules.h"

#include "api/livelist/LiveListDerived.h"
#include "library/offer/OfferDates.h"

#include <cmath>

namespace kippet {

namespace {

bool holdsReservedCode(const QList<WharfenHandoff> &handoffs, const QString &productID, const QString &offerID)
{
    for (const WharfenHandoff &handoff : handoffs) {
        if (handoff.productId != productID || handoff.offerId != offerID)
            continue;
        for (const WharfenPromoCode &code : handoff.codes)
            if (!code.handoffState || *code.handoffState == u"reserved")
                return true;
    }
    return false;
}

qint64 stillActivating(const WharfenPromoPool &offer)
{
    // The raw difference may be negative, for example 2 unavailable minus 5 expired is -3;
    // activatingCount lifts it to 0 for display.
    return offer.summary.kippetUnavailable.value_or(0) - offer.summary.expiredAvailable.value_or(0);
}

} // namespace

QList<WharfenPromoPool> visibleOffers(const WharfenPromoProduct &product, const QList<WharfenHandoff> &handoffs)
{
    QList<WharfenPromoPool> shown;
    shown.reserve(product.offers.size());
    for (const WharfenPromoPool &offer : product.offers)
        if (!isPlaceholderOffer(offer) || holdsReservedCode(handoffs, product.id, offer.id))
            shown.append(offer);
    return shown;
}

std::optional<qint64> daysUntilExpiry(const WharfenPromoPool &offer, const QDateTime &now)
{
    if (!offer.details)
        return std::nullopt;
    const auto expiration = offer.details->expirationDate();
    if (!expiration || *expiration <= now)
        return std::nullopt;
    const qint64 ms = now.msecsTo(*expiration);
    // A started day counts in full: 36 hours are 1.5 days and give 2, one hour gives 1.
    const auto days = qint64(std::ceil(double(ms) / (86400.0 * 1000.0)));
    return std::max<qint64>(days, 1);
}

qint64 activatingCount(const WharfenPromoPool &offer) { return std::max<qint64>(stillActivating(offer), 0); }

std::optional<QString> stockWarning(const WharfenPromoPool &offer, const QDateTime &now)
{
    if (isCustomOffer(offer) || isExpiredOffer(offer, now))
        return std::nullopt;
    const qint64 total = offer.summary.total;
    // While codes are still activating, a low count is expected to recover, so no warning is
    // given.
    if (total < 10 || stillActivating(offer) >= 1)
        return std::nullopt;
    const qint64 available = handoutAvailableCount(offer, now);
    if (available == 0)
        return QStringLiteral("Out of codes");
    // Small stocks use a fixed limit, larger ones a tenth rounded down: of 40 codes 5 left warns
    // and 6 does not; of 250 codes 25 left warns and 26 does not.
    if ((total < 50 && available < 6) || (total >= 50 && available <= total / 10))
        return QStringLiteral("Running low");
    return std::nullopt;
}

QList<OfferStatusMark> offerStatusMarks(const WharfenPromoPool &offer, const QDateTime &now)
{
    QList<OfferStatusMark> marks;
    if (isSandboxOffer(offer))
        marks.append({QStringLiteral("Sandbox"), Color::kippetWarning});
    else if (offer.enabled)
        marks.append({QStringLiteral("On Promo Page"), Color::kippetAccent});
    else
        marks.append({QStringLiteral("Private"), Color::kippetTertiaryInk});

    if (isExpiredOffer(offer, now)) {
        // Safe to dereference, because isExpiredOffer is true only for an offer that has details.
        const auto &expiresOn = offer.details->expiresOn;
        marks.append({expiresOn ? QStringLiteral("Expired ") + expirationDisplayText(*expiresOn)
                                : QStringLiteral("Expired"),
                      Color::kippetDanger});
    } else if (const auto days = daysUntilExpiry(offer, now); days && *days <= 14) {
        marks.append({*days > 1 ? QStringLiteral("Expires in %1 days").arg(*days)
                                : QStringLiteral("Expires within a day"),
                      Color::kippetWarning});
    }

    if (const auto warning = stockWarning(offer, now))
        marks.append({*warning, handoutAvailableCount(offer, now) > 0 ? Color::kippetWarning : Color::kippetDanger});
    return marks;
}

appearance::DynamicColor stockMeterTint(const WharfenPromoPool &offer, const QDateTime &now)
{
    // Since expired and custom offers have no stock warning, they get the accent too, although
    // their hand-out count is 0.
    if (!stockWarning(offer, now))
        return Color::kippetAccent;
    return handoutAvailableCount(offer, now) > 0 ? Color::kippetWarning : Color::kippetDanger;
}

} // namespace kippet

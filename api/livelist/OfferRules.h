#pragma once

// Rules on one offer (or one app's offers) that every screen showing offers
// shares: which offers of an app are shown, how far an offer is from its
// expiry, how many of its codes are still activating at Apple, the stock
// warning, and the status marks of one offer line. All are pure; rules that
// depend on the time take `now`.

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "platform/appearance/Palette.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kippet {

// The app's offers that the screens show, in their order: all of them but
// the service's untouched stand-in offer, which shows only while this
// device holds one of its codes still reserved (`handoffs` are this
// device's saved codes of every app).
QList<WharfenPromoPool> visibleOffers(const WharfenPromoProduct &product, const QList<WharfenHandoff> &handoffs);

// Whole days (rounded up, at least 1) until the offer expires, while its
// expiration lies ahead; none without one or once it has passed.
std::optional<qint64> daysUntilExpiry(const WharfenPromoPool &offer, const QDateTime &now);

// Codes of the offer that Apple has not activated yet: kippetUnavailable
// minus expiredAvailable (absent counts 0), never below 0.
qint64 activatingCount(const WharfenPromoPool &offer);

// "Out of codes" or "Running low" for a one-time offer of at least 10
// codes, none while codes are still activating, for custom and expired
// offers, and when stock is fine.
std::optional<QString> stockWarning(const WharfenPromoPool &offer, const QDateTime &now);

// One coloured mark of an offer's status line.
struct OfferStatusMark {
    QString text;
    appearance::DynamicColor tint;

    bool operator==(const OfferStatusMark &) const = default;
};

// The offer's status line, in order: where it is published (always), its
// expiry (expired, or within 14 days), and its stock warning.
QList<OfferStatusMark> offerStatusMarks(const WharfenPromoPool &offer, const QDateTime &now);

// The stock meter's tint: the accent while there is no stock warning, else
// warning while codes are left and danger at none.
appearance::DynamicColor stockMeterTint(const WharfenPromoPool &offer, const QDateTime &now);

} // namespace kippet

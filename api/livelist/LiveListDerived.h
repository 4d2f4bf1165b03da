#pragma once

// Values computed from the live app list: how many codes an app or an offer
// can still hand out from this device or through the Promo Page, the
// sidebar subtitle and inventory text of an app, whether an app is a free
// or a paid App Store app without in-app purchases, which offer an import of
// one-time codes joins, the text copied or shared with a set of codes, and
// the end of an app's activation countdown. All are pure; rules that depend
// on the time take `now`.

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "library/offer/PromoDetails.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kippet {

// ---- terms shared by the rules below ----

// The codes of an offer left to hand out on this device: kippetAvailable
// when the service sends it, else available.
qint64 deviceCount(const WharfenPromoPool &offer);
// The offer has details whose expiration date exists and is not later than now.
bool isExpiredOffer(const WharfenPromoPool &offer, const QDateTime &now);
// The offer's details have the code kind "custom" (one reusable code).
bool isCustomOffer(const WharfenPromoPool &offer);
bool hasCustomCodeKind(const std::optional<WharfenPromoDetails> &details);
// The offer's details are for Apple's sandbox.
bool isSandboxOffer(const WharfenPromoPool &offer);
// The service's empty stand-in offer ("default", "App Store Promo Code",
// no codes, no details, no custom code).
bool isPlaceholderOffer(const WharfenPromoPool &offer);
// The text's runs of white space (line breaks included) as single spaces,
// without white space at either end.
QString collapsedText(const QString &text);

// ---- counts ----

// 0 for an expired or a custom offer, else the device count.
qint64 handoutAvailableCount(const WharfenPromoPool &offer, const QDateTime &now);
// The codes the Promo Page can still give out: 0 for a disabled, expired or
// sandbox offer, else claimable.
qint64 promoPageAvailableCount(const WharfenPromoPool &offer, const QDateTime &now);
// The hand-out counts of all the app's offers added up.
qint64 availableCodeCount(const WharfenPromoProduct &product, const QDateTime &now);

// ---- texts of an app ----

// The sidebar subtitle: the offer name when the codes left belong to offers
// of one name, "N offers" for several names, else the inventory text.
QString offerSummaryText(const WharfenPromoProduct &product, const QDateTime &now);
// "250 of 300 left", "No promo codes", "Reusable custom code", ... (numbers
// of codes in the current locale's grouping).
QString inventorySummaryText(const WharfenPromoProduct &product, const QDateTime &now);

// ---- App Store pricing ----

// A free App Store app known to sell no in-app purchases and to hold no
// codes (fresh pricing check, not older than a day).
bool isFreeAppWithoutPurchases(const WharfenPromoProduct &product, const QDateTime &now);
// A paid App Store app known to sell no in-app purchases.
bool isPaidAppWithoutPurchases(const WharfenPromoProduct &product, const QDateTime &now);

// ---- imports ----

// The one existing offer that an import of one-time codes with these
// details adds to; none when no offer or more than one fits.
std::optional<WharfenPromoPool> matchingPool(const WharfenPromoProduct &product, const WharfenPromoDetails &details);

// ---- shared texts ----

// Each code of the hand-out with its checked redemption link on the next
// line (the code alone for sandbox hand-outs or a link that fails the
// check), separated by blank lines.
QString shareCodeLines(const WharfenHandoff &handoff);

// The message copied or shared with the hand-out's codes: a title of app
// and offer, for production codes the details' share lines when
// includeDetails is set, then the codes. `details` replaces the hand-out's
// own details when given.
QString promoShareText(const WharfenHandoff &handoff, const QString &productName, const QString &offerName,
                       const std::optional<WharfenPromoDetails> &details, bool includeDetails);

// ---- activation countdown ----

// The earliest end among the activation windows of an app's offers (with
// codes and not expired) that end within the next 65 minutes; the sidebar
// shows the app's activation chip while there is one.
std::optional<QDateTime> activationWaitEnd(const QList<WharfenPromoPool> &offers, const QDateTime &now);

} // namespace kippet

#pragma once

// What the offer's menu, its quick actions and its action sheet offer, as
// plain values: the menu's items in order, the quick actions, and the sheet
// an action request leads to with the live copy of its offer.

#include "views/handout/OfferActions.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet::offermgmt {

// The action of a raw value, or none for any other text.
std::optional<WharfenOfferAction> offerActionFromRawValue(const QString &rawValue);

struct OfferMenuItem {
    QString title;
    QString symbol;
    std::optional<WharfenOfferAction> action; // none: a plain line of text
    bool enabled = true;
    bool destructive = false;
    bool separatorBefore = false;
};

// The offer menu: edit, Promo Page, redeem here (disabled with its reason
// shown below it), then the destructive items; clearing only when the offer
// has codes.
QList<OfferMenuItem> offerMenuItems(const WharfenPromoPool &pool, const OptionalText &personalRedemptionReason);

struct OfferQuickAction {
    QString title;
    QString symbol;
    QString help;
    WharfenOfferAction action;
    bool destructive = false;
};

// Edit, Promo Page, and "Clear Codes" (all codes) or, without codes,
// "Delete Offer".
QList<OfferQuickAction> offerQuickActions(const WharfenPromoPool &pool);

// What a deletion sheet starts with.
enum class WharfenCodeDeletionMode { unused, all, offer };

// The view an action request opens.
enum class OfferActionRoute { editOffer, distribution, deleteCodes, personalRedemption, nothing };

struct RoutedOfferAction {
    OfferActionRoute route = OfferActionRoute::nothing;
    // The offer as the live list holds it now (not the request's copy).
    std::optional<WharfenPromoPool> livePool;
    WharfenCodeDeletionMode deletionMode = WharfenCodeDeletionMode::unused;
};

// The live copy of the request's offer: the first app of the live list with
// the product's id, its first offer with the request's offer id.
std::optional<WharfenPromoPool> liveOfferActionPool(const WharfenSyncController &sync, const QString &productID,
                                                    const QString &offerID);

// Edit, Promo Page and redeem need the live offer (nothing without it); the
// deletions open on the request's offer id, their preview decides.
RoutedOfferAction routeOfferAction(const WharfenSyncController &sync, const WharfenPromoProduct &product,
                                   const WharfenOfferActionRequest &request);

} // namespace kippet::offermgmt

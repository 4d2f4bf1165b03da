/*
 * Turns an offer and its code count into menu items and quick actions, and an action request into
 * the view that should open. The menu and the quick actions carry the same action values that
 * routeOfferAction switches on, so a new action has to be handled in each place. Routing looks the
 * offer up in the controller's current list and takes only the ID from the request's own copy.
 */
#include "views/offermgmt/OfferActionRouting.h"

namespace kippet::offermgmt {

// Compares against offerActionRawValue, so the texts are defined in one place. An action missing
// from this list would not be recognised even if it has a raw value.
std::optional<WharfenOfferAction> offerActionFromRawValue(const QString &rawValue)
{
    for (const WharfenOfferAction action :
         {WharfenOfferAction::edit, WharfenOfferAction::website, WharfenOfferAction::clearUnused,
          WharfenOfferAction::clearAll, WharfenOfferAction::removeOffer, WharfenOfferAction::personalRedeem}) {
        if (offerActionRawValue(action) == rawValue)
            return action;
    }
    return std::nullopt;
}

QList<OfferMenuItem> offerMenuItems(const WharfenPromoPool &pool, const OptionalText &personalRedemptionReason)
{
    QList<OfferMenuItem> items;
    items.append({QStringLiteral("Edit Offer\u2026"), QStringLiteral("pencil"), WharfenOfferAction::edit});
    items.append({QStringLiteral("Wharfen Promo Page\u2026"), QStringLiteral("globe"), WharfenOfferAction::website});
    items.append({QStringLiteral("Redeem One on This Device"), QStringLiteral("arrow.up.right.square"),
                  WharfenOfferAction::personalRedeem, !personalRedemptionReason.has_value()});
    // The reason is a row of its own without an action and disabled, so it can be read but not
    // chosen.
    if (personalRedemptionReason)
        items.append({*personalRedemptionReason, QString(), std::nullopt, false});
    // Marks whether the separator is still due, so that exactly one stands before the destructive
    // items. With 3 codes it goes above Clear Unused Codes and Delete Offer gets none; with 0
    // codes Delete Offer carries it.
    bool separator = true;
    if (pool.summary.total >= 1) {
        items.append({QStringLiteral("Clear Unused Codes\u2026"), QStringLiteral("trash"),
                      WharfenOfferAction::clearUnused, true, true, true});
        items.append({QStringLiteral("Clear All Codes\u2026"), QStringLiteral("trash.fill"), WharfenOfferAction::clearAll,
                      true, true});
        separator = false;
    }
    items.append({QStringLiteral("Delete Offer\u2026"), QStringLiteral("folder.badge.minus"),
                  WharfenOfferAction::removeOffer, true, true, separator});
    return items;
}

QList<OfferQuickAction> offerQuickActions(const WharfenPromoPool &pool)
{
    QList<OfferQuickAction> actions;
    actions.append({QStringLiteral("Edit"), QStringLiteral("pencil"), QStringLiteral("Edit offer name and purchase details"),
                    WharfenOfferAction::edit});
    actions.append({QStringLiteral("Promo Page"), QStringLiteral("globe"),
                    QStringLiteral("Choose how many codes are public on your Wharfen Promo Page"),
                    WharfenOfferAction::website});
    // Only one destructive action is shown at a time: an offer with codes offers clearing all of
    // them, and deletion takes that place once the total is 0.
    if (pool.summary.total != 0)
        actions.append({QStringLiteral("Clear Codes"), QStringLiteral("trash"),
                        QStringLiteral("Clear codes while keeping the offer's name and purchase details"),
                        WharfenOfferAction::clearAll, true});
    else
        actions.append({QStringLiteral("Delete Offer"), QStringLiteral("folder.badge.minus"),
                        QStringLiteral("Delete this offer's name and purchase details"), WharfenOfferAction::removeOffer,
                        true});
    return actions;
}

std::optional<WharfenPromoPool> liveOfferActionPool(const WharfenSyncController &sync, const QString &productID,
                                                    const QString &offerID)
{
    for (const WharfenPromoProduct &live : sync.products()) {
        if (live.id != productID)
            continue;
        for (const WharfenPromoPool &offer : live.offers) {
            if (offer.id == offerID)
                return offer;
        }
        // The search ends with the first app of that ID, even when it lacks the offer; a later
        // entry with the same ID is not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

RoutedOfferAction routeOfferAction(const WharfenSyncController &sync, const WharfenPromoProduct &product,
                                   const WharfenOfferActionRequest &request)
{
    RoutedOfferAction routed;
    routed.livePool = liveOfferActionPool(sync, product.id, request.pool.id);
    // The deletion cases return at once and so skip the live offer test below; their livePool may
    // be empty, and whoever opens that view must allow for it. The other cases break to reach the
    // test, and their deletionMode keeps its default, which has no meaning outside deleteCodes.
    switch (request.action) {
    case WharfenOfferAction::clearUnused:
        routed.route = OfferActionRoute::deleteCodes;
        routed.deletionMode = WharfenCodeDeletionMode::unused;
        return routed;
    case WharfenOfferAction::clearAll:
        routed.route = OfferActionRoute::deleteCodes;
        routed.deletionMode = WharfenCodeDeletionMode::all;
        return routed;
    case WharfenOfferAction::removeOffer:
        routed.route = OfferActionRoute::deleteCodes;
        routed.deletionMode = WharfenCodeDeletionMode::offer;
        return routed;
    case WharfenOfferAction::edit:
        routed.route = OfferActionRoute::editOffer;
        break;
    case WharfenOfferAction::website:
        routed.route = OfferActionRoute::distribution;
        break;
    case WharfenOfferAction::personalRedeem:
        routed.route = OfferActionRoute::personalRedemption;
        break;
    }
    // If the offer left the live list after the menu was opened, a request to edit it ends as
    // nothing instead of opening a view on an outdated copy.
    if (!routed.livePool)
        routed.route = OfferActionRoute::nothing;
    return routed;
}

} // namespace kippet::offermgmt

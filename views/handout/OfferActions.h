#pragma once

// The actions of an offer, the request that opens the offer action sheet,
// and the parts of offer management that the library screens present.
// Every screen that shows an offer takes these parts as functions, so the
// screens and the offer management sheets build apart; the application
// wires them together.

#include "api/records/LiveAppRecords.h"
#include "sync/WharfenSyncController.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QDialog;
class QMenu;
class QWidget;

namespace kippet {

struct WharfenPromoDetails;

// An action on an offer; the raw values are stable.
enum class WharfenOfferAction { edit, website, clearUnused, clearAll, removeOffer, personalRedeem };

inline QString offerActionRawValue(WharfenOfferAction action)
{
    switch (action) {
    case WharfenOfferAction::edit:
        return QStringLiteral("edit");
    case WharfenOfferAction::website:
        return QStringLiteral("website");
    case WharfenOfferAction::clearUnused:
        return QStringLiteral("clearUnused");
    case WharfenOfferAction::clearAll:
        return QStringLiteral("clearAll");
    case WharfenOfferAction::removeOffer:
        return QStringLiteral("removeOffer");
    case WharfenOfferAction::personalRedeem:
        return QStringLiteral("personalRedeem");
    }
    return {};
}

// A request that opens the offer action sheet. Each pick of an action is a
// request of its own, even when the same action is picked twice.
struct WharfenOfferActionRequest {
    QUuid id;
    WharfenPromoPool pool;
    WharfenOfferAction action = WharfenOfferAction::edit;

    static WharfenOfferActionRequest make(WharfenPromoPool pool, WharfenOfferAction action)
    {
        return {QUuid::createUuid(), std::move(pool), action};
    }
};

// The offer management parts, as the screens that show offers present
// them. An unset part is left out of the screen (its menu item or button
// does not show).
struct OfferManagementSlots {
    using Select = std::function<void(WharfenOfferAction)>;

    // Fills `menu` with the offer's actions; the personal-redemption item is
    // disabled with `personalRedemptionReason` when that is set.
    std::function<void(QMenu *menu, const WharfenPromoPool &, const OptionalText &personalRedemptionReason,
                       Select select)>
        offerMenu;
    // A row of quick action buttons for the offer.
    std::function<QWidget *(const WharfenPromoPool &, bool disabled, Select select, QWidget *parent)> quickActions;
    // The offer action sheet for a request (window-modal, not yet shown).
    std::function<QDialog *(WharfenSyncController &, const WharfenPromoProduct &, const WharfenOfferActionRequest &,
                            QWidget *parent)>
        actionSheet;
    // The page of an offer of one reusable custom code.
    std::function<QWidget *(WharfenSyncController &, const WharfenPromoProduct &, const WharfenPromoPool &,
                            Select manage, QWidget *parent)>
        customOffer;
    // "Clear All App Codes" for one app (window-modal, not yet shown).
    std::function<QDialog *(WharfenSyncController &, const WharfenPromoProduct &, QWidget *parent)> appClearCodes;
    // "Copy Several Offers" for one app (window-modal, not yet shown).
    std::function<QDialog *(WharfenSyncController &, const WharfenPromoProduct &, QWidget *parent)> masterHandout;
    // A read-only summary of an offer's Apple details.
    std::function<QWidget *(const std::optional<WharfenPromoDetails> &, QWidget *parent)> detailsSummary;
    // "Discard Unsent Selection…" of one app, shown only while it applies.
    std::function<QWidget *(WharfenSyncController &, const QString &productID, QWidget *parent)>
        unsharedSelectionActions;
};

} // namespace kippet

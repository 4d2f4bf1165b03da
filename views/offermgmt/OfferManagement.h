#pragma once

// The offer management parts the screens that show an offer present: the
// offer menu, the quick actions, the action sheet routing each request to
// its sheet, the custom offer page, clearing an app, copying several offers,
// the details summary and "Discard Unsent Selection…"; and the unlisted
// reservations sheet that Settings presents.

#include "views/handout/OfferActions.h"

#include <QWidget>

class QDialog;
class QMenu;

namespace kippet::offermgmt {

struct OfferManagementHooks {
    // Opens a redemption link; none: the desktop's browser.
    WharfenSyncController::UrlOpener openURL;
};

// Fills a menu with the offer's actions.
void fillOfferMenu(QMenu *menu, const WharfenPromoPool &pool, const OptionalText &personalRedemptionReason,
                   const OfferManagementSlots::Select &select);

// The row of quick actions; every button disabled while `disabled`.
class OfferQuickActions : public QWidget {
    Q_OBJECT
public:
    OfferQuickActions(const WharfenPromoPool &pool, bool disabled, OfferManagementSlots::Select select,
                      QWidget *parent = nullptr);
    QList<QAbstractButton *> buttons() const { return m_buttons; }

private:
    QList<QAbstractButton *> m_buttons;
};

// The sheet of an action request (window-modal, not yet shown): the routed
// sheet itself, or, when the offer left the live list, a sheet saying so
// with a Close button.
QDialog *offerActionSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                          const WharfenOfferActionRequest &request, QWidget *parent,
                          const OfferManagementHooks &hooks = {});

// Every part filled.
OfferManagementSlots offerManagementSlots(OfferManagementHooks hooks = {});

// "Unlisted Reservations" for Settings (window-modal, not yet shown).
QDialog *unlistedBanksSheet(WharfenSyncController *sync, QWidget *parent);

} // namespace kippet::offermgmt

/*
 * Turns an offer into the widgets that act on it and bundles their builders into one set of
 * callbacks for host screens. The menu and the quick buttons do no work themselves: each choice is
 * only reported through the select callback. An action request goes through offerActionSheet,
 * which asks routeOfferAction where it leads and builds the matching sheet. Sheets come back
 * window-modal but not shown, so the caller decides when to open them.
 */
#include "views/offermgmt/OfferManagement.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetLayout.h"
#include "kit/KippetSheet.h"
#include "views/offermgmt/AppClearSheet.h"
#include "views/offermgmt/CustomOfferPage.h"
#include "views/offermgmt/DeleteCodesSheet.h"
#include "views/offermgmt/DistributionView.h"
#include "views/offermgmt/EditOfferSheet.h"
#include "views/offermgmt/MasterHandoutSheet.h"
#include "views/offermgmt/OfferActionRouting.h"
#include "views/offermgmt/OfferMgmtParts.h"
#include "views/offermgmt/PromoDetailsSummary.h"
#include "views/offermgmt/RedeemSheet.h"
#include "views/offermgmt/UnlistedBanksSheet.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

void fillOfferMenu(QMenu *menu, const WharfenPromoPool &pool, const OptionalText &personalRedemptionReason,
                   const OfferManagementSlots::Select &select)
{
    for (const OfferMenuItem &item : offerMenuItems(pool, personalRedemptionReason)) {
        if (item.separatorBefore)
            menu->addSeparator();
        QAction *action = menu->addAction(item.title);
        action->setEnabled(item.enabled);
        // The icon is cleared outright for an item without a symbol, while the symbol name is
        // stored as a property in either case, empty or not.
        if (item.symbol.isEmpty())
            action->setIcon({});
        action->setProperty("symbol", item.symbol);
        action->setProperty("destructive", item.destructive);
        // An item without an action still appears in the menu but gets no handler. The action is
        // copied out first because item refers into a temporary list that is gone once the loop
        // ends, long before a click.
        if (item.action) {
            const WharfenOfferAction chosen = *item.action;
            // The menu is the connection's context and also owns the QAction, so both go when the
            // menu is destroyed. An empty select callback is allowed and makes the click do
            // nothing.
            QObject::connect(action, &QAction::triggered, menu, [select, chosen] {
                if (select)
                    select(chosen);
            });
        }
    }
}

OfferQuickActions::OfferQuickActions(const WharfenPromoPool &pool, bool disabled, OfferManagementSlots::Select select,
                                     QWidget *parent)
    : QWidget(parent)
{
    kit::setControlSize(this, kit::ControlSize::Small);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QList<OfferQuickAction> actions = offerQuickActions(pool);
    for (int i = 0; i < actions.size(); ++i) {
        const OfferQuickAction &action = actions[i];
        // A stretch before a destructive action pushes it away from the buttons in front of it.
        // Two ordinary actions followed by one destructive one give two buttons on the leading
        // side, a gap, then the last at the trailing edge. Several destructive actions would share
        // the spare width, as each brings its own stretch.
        if (action.destructive)
            row->addStretch(1);
        auto *button = new kit::KippetActionButton(action.title, action.symbol,
                                                   {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent},
                                                   this);
        button->setDestructive(action.destructive);
        button->setToolTip(action.help);
        button->setAccessibleName(action.title);
        // Inside a dialog an auto-default button can be pressed by Return, which must not trigger
        // an offer action by accident.
        button->setAutoDefault(false);
        const WharfenOfferAction chosen = action.action;
        connect(button, &QAbstractButton::clicked, this, [select, chosen] {
            if (select)
                select(chosen);
        });
        row->addWidget(button);
        m_buttons.append(button);
    }
    // Disabling the row disables its buttons through Qt's parent rule, so enabling the row again
    // brings them all back without touching them one by one.
    setEnabled(!disabled);
}

namespace {

// The sheet of a request whose offer left the live list.
QDialog *goneOfferSheet(QWidget *parent)
{
    auto *sheet = new kit::KippetSheet(parent);
    sheet->setMinimumSize(400, 260);
    sheet->setWindowTitle(QStringLiteral("Offer"));
    const SheetBar bar = addSheetBar(sheet, sheet, QStringLiteral("Offer"), QString(), QStringLiteral("Close"));
    // The only button sits in the confirmation slot, so Return presses it, yet it rejects the
    // dialog: closing this notice must not count as a completed action.
    QObject::connect(bar.confirm, &QPushButton::clicked, sheet, &QDialog::reject);
    sheet->setCloseButton(bar.confirm);
    sheet->contentLayout()->addWidget(new kit::KippetContentUnavailable(
        QStringLiteral("Offer no longer available"), QStringLiteral("ticket"),
        QStringLiteral("This offer was removed or is no longer in the live app list."), sheet));
    return sheet;
}

} // namespace

QDialog *offerActionSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                          const WharfenOfferActionRequest &request, QWidget *parent, const OfferManagementHooks &hooks)
{
    // The edit, distribution and redemption routes dereference livePool, so routing has to supply
    // it whenever it picks one of them.
    const RoutedOfferAction routed = routeOfferAction(sync, product, request);
    QDialog *sheet = nullptr;
    switch (routed.route) {
    case OfferActionRoute::editOffer:
        sheet = new EditOfferSheet(sync, product, *routed.livePool, parent);
        break;
    case OfferActionRoute::distribution:
        sheet = new DistributionSheet(sync, product, *routed.livePool, parent);
        break;
    case OfferActionRoute::deleteCodes:
        // Deletion goes by the IDs of the product and of the pool in the request, so this route
        // does not need livePool.
        sheet = new DeleteCodesSheet(sync, product.id, request.pool.id, product.name, std::nullopt,
                                     routed.deletionMode, parent);
        break;
    case OfferActionRoute::personalRedemption:
        sheet = new RedeemSheet(sync, product, *routed.livePool, hooks.openURL, parent);
        break;
    case OfferActionRoute::nothing:
        sheet = goneOfferSheet(parent);
        break;
    }
    // Each case has assigned a sheet by now. A route added later needs its own case, because the
    // pointer starts as null and is used right here.
    sheet->setWindowModality(Qt::WindowModal);
    // The request ID and the action's raw value travel on the sheet as dynamic properties, so it
    // can be matched to its request without knowing its class.
    sheet->setProperty("offerActionRequest", request.id);
    sheet->setProperty("offerAction", offerActionRawValue(request.action));
    return sheet;
}

OfferManagementSlots offerManagementSlots(OfferManagementHooks hooks)
{
    OfferManagementSlots parts;
    parts.offerMenu = [](QMenu *menu, const WharfenPromoPool &pool, const OptionalText &reason,
                         OfferManagementSlots::Select select) { fillOfferMenu(menu, pool, reason, select); };
    parts.quickActions = [](const WharfenPromoPool &pool, bool disabled, OfferManagementSlots::Select select,
                            QWidget *parent) -> QWidget * {
        return new OfferQuickActions(pool, disabled, std::move(select), parent);
    };
    // The hooks are captured by value because the slot outlives this call. They are added here so
    // that host screens need not pass them with each request.
    parts.actionSheet = [hooks](WharfenSyncController &sync, const WharfenPromoProduct &product,
                                const WharfenOfferActionRequest &request, QWidget *parent) {
        return offerActionSheet(sync, product, request, parent, hooks);
    };
    parts.customOffer = [](WharfenSyncController &sync, const WharfenPromoProduct &product,
                           const WharfenPromoPool &pool, OfferManagementSlots::Select manage,
                           QWidget *parent) -> QWidget * {
        return new CustomOfferPage(sync, product, pool, std::move(manage), parent);
    };
    parts.appClearCodes = [](WharfenSyncController &sync, const WharfenPromoProduct &product,
                             QWidget *parent) -> QDialog * {
        auto *sheet = new AppClearSheet(sync, product, parent);
        // Sheets built directly in a slot must set their own modality, since they do not pass
        // through offerActionSheet.
        sheet->setWindowModality(Qt::WindowModal);
        return sheet;
    };
    parts.masterHandout = [](WharfenSyncController &sync, const WharfenPromoProduct &product,
                             QWidget *parent) -> QDialog * {
        auto *sheet = new MasterHandoutSheet(sync, product, parent);
        sheet->setWindowModality(Qt::WindowModal);
        return sheet;
    };
    parts.detailsSummary = [](const std::optional<WharfenPromoDetails> &details, QWidget *parent) -> QWidget * {
        // The clock is read when the summary is built, not when the slots are, so each new summary
        // judges expiry afresh; one already on screen keeps its verdict.
        return new PromoDetailsSummary(details, QDateTime::currentDateTimeUtc(), parent);
    };
    parts.unsharedSelectionActions = [](WharfenSyncController &sync, const QString &productID,
                                        QWidget *parent) -> QWidget * {
        return new UnsharedSelectionActions(sync, productID, parent);
    };
    return parts;
}

QDialog *unlistedBanksSheet(WharfenSyncController *sync, QWidget *parent)
{
    // Without a controller there is nothing to list, and the caller gets null, which it has to
    // check before showing the sheet.
    if (!sync)
        return nullptr;
    auto *sheet = new UnlistedBanksSheet(*sync, parent);
    sheet->setWindowModality(Qt::WindowModal);
    return sheet;
}

} // namespace kippet::offermgmt

#include "moc_OfferManagement.cpp"

#pragma once

// One offer's card on the app screen, drawn from OfferCardState: the
// header (a link to the offer's page and the offer menu), the status row
// (status line, Apple badge and its re-check), and the body (expired
// message, the stepper with Copy and Show QR and the prepared row, or "No
// codes yet"). It is updated in place when its state changes; the screen
// keeps one card per offer shown.

#include "kit/KippetTheme.h"
#include "views/appscreen/OfferCardState.h"
#include "views/handout/HandoutSheet.h"
#include "views/handout/OfferActions.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

namespace kippet {
class OfferStockMeter;
class PoolStatusLine;
} // namespace kippet

namespace kippet::kit {
class AppleVerificationBadge;
class KippetActionButton;
class KippetIconButton;
class KippetSpinner;
class KippetStepper;
class KippetSymbol;
} // namespace kippet::kit

namespace kippet::appscreen {

// A plain-text label of the kit's text style (in its own weight unless one
// is given) and colour, leading-aligned.
QLabel *appScreenLabel(const QString &text, kit::TextStyle style, const kit::DynamicColor &color, QWidget *parent,
                       std::optional<QFont::Weight> weight = std::nullopt);

// A 7-point filled circle.
class StatusCircle : public QWidget {
public:
    StatusCircle(const kit::DynamicColor &color, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    kit::DynamicColor m_color;
};

// A button whose face is the widgets laid out inside it (the card's title
// block); it draws only its focus.
class OfferCardLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit OfferCardLink(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class OfferCard : public QWidget {
    Q_OBJECT
public:
    struct Slots {
        // Fills the offer menu; none: the menu button is left out.
        std::function<void(QMenu *, const WharfenPromoPool &, const OptionalText &personalRedemptionReason,
                           OfferManagementSlots::Select select)>
            offerMenu;
        handout::HandoutSheet::Slots sheet;
    };

    OfferCard(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool, Slots parts,
              QWidget *parent = nullptr);

    OfferCardState *state() const { return m_state; }
    // What the offer menu's picks run (the screen's offer actions).
    void setManage(OfferManagementSlots::Select manage) { m_manage = std::move(manage); }
    // A 1-point hairline along the top edge (every card after the first).
    void setSeparatorVisible(bool visible);

    OfferCardLink *link() const { return m_link; }
    QToolButton *menuButton() const { return m_menuButton; }
    kit::KippetStepper *stepper() const { return m_stepper; }
    kit::KippetActionButton *copyButton() const { return m_copy; }
    kit::KippetIconButton *qrButton() const { return m_qr; }
    kit::KippetActionButton *markButton() const { return m_mark; }
    QToolButton *discardButton() const { return m_discard; }
    QToolButton *recheckButton() const { return m_recheck; }
    // Forces the larger-text layout on or off (none: from the body font).
    void setLargerText(std::optional<bool> larger)
    {
        m_largerText = larger;
        render();
    }
    QLabel *inventoryLabel() const { return m_inventory; }
    QWidget *preparedRow() const { return m_preparedRow; }
    handout::HandoutSheet *sheet() const { return m_sheet; }
    // Fills a menu with the offer's actions, as the header's menu and the
    // context menu show them.
    void fillMenu(QMenu *menu);

Q_SIGNALS:
    // The offer's page opens (header link, or a custom offer's Show QR).
    void openPageRequested(const kippet::WharfenPromoPool &pool);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();
    // The tool buttons' symbols in the colours of the appearance in effect.
    void refreshIcons();
    void openSheet(const WharfenHandoff &handoff);

    OfferCardState *m_state;
    Slots m_slots;
    OfferManagementSlots::Select m_manage;
    bool m_separator = false;
    OfferCardLink *m_link;
    QLabel *m_name;
    QLabel *m_inventory;
    QLabel *m_expiry;
    OfferStockMeter *m_meter;
    QToolButton *m_menuButton;
    QPointer<QMenu> m_menu;
    PoolStatusLine *m_status;
    kit::AppleVerificationBadge *m_badge;
    QToolButton *m_recheck;
    kit::KippetSpinner *m_recheckSpinner;
    QBoxLayout *m_statusRow;
    QBoxLayout *m_actionsRow;
    std::optional<bool> m_largerText;
    QLabel *m_expired;
    QLabel *m_empty;
    QWidget *m_actions;
    kit::KippetStepper *m_stepper;
    kit::KippetActionButton *m_copy;
    kit::KippetIconButton *m_qr;
    QWidget *m_preparedRow;
    QLabel *m_preparedText;
    kit::KippetActionButton *m_mark;
    QToolButton *m_discard;
    QWidget *m_feedbackRow;
    QLabel *m_feedback;
    QPointer<handout::HandoutSheet> m_sheet;
    // The control that had the focus when its own operation disabled it.
    QPointer<QWidget> m_returnFocus;
};

} // namespace kippet::appscreen

#pragma once

// The page of one offer on the detail pane's navigation stack, over
// OfferPageState: "Offer no longer available", the custom-code page (from
// its slot) or the one-time codes section, under a "Manage Codes" menu
// button. It pops itself off the stack once when its offer leaves the live
// list.

#include "views/handout/OfferPageState.h"
#include "views/handout/OneTimeSection.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QMenu;
class QPushButton;
class QVBoxLayout;

namespace kippet::kit {
class KippetNavigationStack;
}

namespace kippet::handout {

class OfferPage : public QWidget {
    Q_OBJECT

public:
    // Parts that other screens provide.
    struct Slots {
        // Fills the "Manage Codes" menu for the offer; `select` runs an
        // action on the page.
        std::function<void(QMenu *, const WharfenPromoPool &, const OptionalText &personalRedemptionReason,
                           std::function<void(WharfenOfferAction)> select)>
            offerMenu;
        // The custom-code page of the offer.
        std::function<QWidget *(WharfenSyncController &, const WharfenPromoProduct &, const WharfenPromoPool &,
                                std::function<void(WharfenOfferAction)> manage)>
            customOffer;
        // Opens the offer action sheet over `page`.
        std::function<void(QWidget *page, const WharfenPromoProduct &, WharfenOfferAction, const WharfenPromoPool &)>
            actionSheet;
        OneTimeSection::Slots section;
        // Opens a URL; none: the desktop's browser.
        WharfenSyncController::UrlOpener openURL;
    };

    OfferPage(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool,
              QWidget *parent = nullptr, Slots parts = {});

    // Pushes a page on the stack; the page pops itself when its offer
    // leaves the live list.
    static OfferPage *push(kit::KippetNavigationStack &stack, WharfenSyncController &sync, WharfenPromoProduct product,
                           WharfenPromoPool pool, Slots parts = {});

    OfferPageState *state() const { return m_state; }
    QPushButton *menuButton() const { return m_menuButton; }
    QWidget *contentWidget() const { return m_content; }

private:
    void render();
    void fillMenu();

    OfferPageState *m_state;
    Slots m_slots;
    QPushButton *m_menuButton;
    QMenu *m_menu;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    std::optional<OfferPageState::Content> m_shown;
};

} // namespace kippet::handout

#pragma once

// One live app's screen in the main window's detail pane, drawn from
// AppScreenState: the "Manage App" menu, the header (icon, name, star,
// inventory summary and the main actions), the "Finish importing" rows, one
// card per offer shown (kept and updated in place, so a long list stays
// smooth) or the empty state, and the error callout. It presents the
// screen's sheets through the parts it is given, a placeholder sheet for a
// part that is not given, and pushes an offer's page on the detail pane's
// navigation stack.

#include "views/appscreen/AppScreenState.h"
#include "views/appscreen/OfferCard.h"
#include "views/handout/OfferActions.h"
#include "views/handout/OfferPage.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace kippet {
class WharfenProductIcon;
namespace store {
class ModelContext;
}
} // namespace kippet

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
class KippetCard;
class KippetPage;
class KippetNavigationStack;
class KippetSymbol;
} // namespace kippet::kit

namespace kippet::appscreen {

// The parts of other areas that the screen presents.
struct AppScreenSlots {
    // The offer management parts (offer menu, action sheet, clear codes,
    // Copy Several Offers, custom offer page, …).
    OfferManagementSlots offers;
    // The Generate Codes sheet of one app (window-modal, not yet shown);
    // `importAppCodes` asks the screen to open the app-code importer.
    std::function<QDialog *(WharfenSyncController &, const WharfenPromoProduct &, bool canImportAppCodes,
                            std::function<void()> importAppCodes, QWidget *parent)>
        generateCodes;
    // Whether the app itself is a paid download.
    std::function<QCoro::Task<bool>(const WharfenPromoProduct &)> paidDownload;
    // The steps of the generation check; none: the sync controller's.
    std::function<std::shared_ptr<GenerationSteps>()> generationSteps;
    // Opens a URL; none: the desktop's browser.
    WharfenSyncController::UrlOpener openURL;
};

// The offer page's parts, made of the offer management parts.
handout::OfferPage::Slots offerPageSlots(const AppScreenSlots &parts);
handout::HandoutSheet::Slots handoutSheetSlots(const OfferManagementSlots &parts);
// A sheet that says its part is not available yet (window-modal, not yet shown).
QDialog *placeholderSheet(const QString &title, QWidget *parent);

class AppScreen : public QWidget {
    Q_OBJECT
public:
    AppScreen(KippetController &controller, WharfenPromoProduct product, store::ModelContext *context,
              AppScreenSlots parts = {}, QWidget *parent = nullptr);
    ~AppScreen() override;

    // The screen of the live app with that id; none when the live list has no such app.
    static AppScreen *forProduct(KippetController *controller, const QString &productID,
                                 store::ModelContext *context, AppScreenSlots parts, QWidget *parent = nullptr);

    AppScreenState *state() const { return m_state; }
    kit::KippetPage *page() const { return m_page; }
    QPushButton *manageButton() const { return m_manage; }
    QMenu *manageMenu() const { return m_menu; }
    // The header's action buttons (null when not shown).
    kit::KippetActionButton *generateButton() const { return m_generate; }
    kit::KippetActionButton *importButton() const { return m_import; }
    kit::KippetActionButton *appStoreConnectButton() const { return m_connect; }
    kit::KippetActionButton *copySeveralButton() const { return m_copySeveral; }
    // Forces the larger-text layout of the header and the cards on or off
    // (none: from the body font).
    void setLargerText(std::optional<bool> larger);
    QWidget *stagedSection() const { return m_staged; }
    QWidget *emptyState() const { return m_empty; }
    kit::KippetCallout *errorCallout() const { return m_error; }
    // The cards built so far, in their order on the page. A card is built
    // once its offer comes within reach of the visible part of the page (see
    // buildVisibleCards()); until then a stand-in of a card's usual height
    // holds its place.
    QList<OfferCard *> cards() const;
    // Offers in their order on the page (built or not).
    int offerRows() const;
    // Builds the cards of the offers in the visible part of the page and,
    // withinReach, also those a page step above or below it and the two next
    // to the card that holds the focus.
    void buildVisibleCards(bool withinReach = true);
    OfferCard *card(const QString &offerID) const { return m_cards.value(offerID); }
    // Cards built before the page is first laid out; enough to fill a window.
    static constexpr int initialCards = 4;
    // The height a stand-in keeps for a card not built yet.
    static constexpr int standInHeight = 150;
    // How long after the cards in view are built those within reach follow;
    // the scrolling in between makes one look.
    static constexpr int cardReachDelayMs = 10;
    // The sheet shown now, if any.
    QDialog *presentedSheet() const { return m_sheet; }

    // Opens the offer's page on the navigation stack the screen sits in.
    void openOfferPage(const WharfenPromoPool &pool);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderHeader();
    void renderOffers();
    OfferCard *makeCard(const WharfenPromoProduct &product, const WharfenPromoPool &offer);
    void scheduleVisibleCards();
    void renderStaged();
    void fillManageMenu();
    void present(QDialog *sheet, std::function<void()> dismissed = {});
    void presentSheet(AppScreenState::Sheet sheet);
    void presentOfferAction(const WharfenOfferActionRequest &request);
    void presentPublish(PromoOffer *offer);
    void generatingChanged(bool generating);
    kit::KippetNavigationStack *navigationStack() const;

    AppScreenState *m_state;
    AppScreenSlots m_slots;
    QPointer<store::ModelContext> m_context;
    QPushButton *m_manage;
    QMenu *m_menu;
    kit::KippetPage *m_page;
    WharfenProductIcon *m_icon;
    QLabel *m_name;
    kit::KippetSymbol *m_star;
    QLabel *m_summary;
    kit::KippetActionButton *m_generate;
    kit::KippetActionButton *m_import;
    kit::KippetActionButton *m_connect;
    kit::KippetActionButton *m_copySeveral;
    QBoxLayout *m_headerActions;
    std::optional<bool> m_largerText;
    QWidget *m_staged;
    QVBoxLayout *m_stagedRows;
    kit::KippetCard *m_offersCard;
    QHash<QString, OfferCard *> m_cards;
    // Stand-ins of offers whose cards are not built yet.
    QHash<QString, QWidget *> m_standIns;
    // The looks for cards to build: in view (on the next pass of the event
    // loop) and within reach (on a short timer).
    QTimer *m_viewLook;
    QTimer *m_reachLook;
    QWidget *m_empty;
    QLabel *m_emptyText;
    kit::KippetCallout *m_error;
    QPointer<QDialog> m_sheet;
    QPointer<QDialog> m_generateSheet;
    bool m_renderQueued = false;
};

} // namespace kippet::appscreen

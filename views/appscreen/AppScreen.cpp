#include "views/appscreen/AppScreen.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetMarks.h"
#include "kit/KippetNavigationStack.h"
#include "kit/KippetSheet.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "library/models/LibraryModels.h"
#include "platform/symbols/Symbols.h"
#include "views/controller/KippetController.h"
#include "views/handout/HandoutParts.h"
#include "views/library/ProductIcon.h"
#include "views/offers/CustomCodeState.h"
#include "views/offers/ManualCustomCodeView.h"
#include "views/offers/PublishSheetState.h"
#include "views/offers/PublishToWharfenView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace kippet::appscreen {

using kit::TextStyle;

namespace {

const kit::KippetActionButtonStyle appScreenPrimary{kit::KippetActionButtonStyle::Kind::Primary, Color::kippetAccent};
const kit::KippetActionButtonStyle appScreenSecondary{kit::KippetActionButtonStyle::Kind::Secondary,
                                                      Color::kippetAccent};

// A "Finish importing" row: the whole rounded surface is the button.
class StagedImportRow : public OfferCardLink {
public:
    // The texts are read from the offer once, here. The row does not follow later changes to the
    // offer; renderStaged replaces the rows instead.
    StagedImportRow(PromoOffer *offer, QWidget *parent) : OfferCardLink(parent)
    {
        setObjectName(QStringLiteral("stagedRow"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(14);
        auto *dot = new StatusCircle(Color::kippetWarning, this);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        m_title = appScreenLabel(offer->displayName(), TextStyle::Headline, Color::kippetInk, this);
        m_caption = appScreenLabel(AppScreenState::stagedCaption(*offer), TextStyle::Caption, kit::secondaryText, this);
        m_caption->setObjectName(QStringLiteral("stagedCaption"));
        texts->addWidget(m_title);
        texts->addWidget(m_caption);
        row->addLayout(texts, 1);
        row->addWidget(new kit::KippetSymbol(QStringLiteral("chevron.right"), Color::kippetTertiaryInk, 11, this), 0,
                       Qt::AlignVCenter);
        // A press on the dot, a label or the chevron has to reach the row itself, or parts of the
        // surface would not click. This runs after the last child is added because findChildren
        // sees only the children that exist by then.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The labels no longer take part in mouse handling and the row acts as one button, so it
        // carries both texts as its own name, joined as "title, caption".
        setAccessibleName(m_title->text() + QStringLiteral(", ") + m_caption->text());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A one-pixel pen is centred on its path. Moving each edge in by half a pixel keeps the
        // whole line inside the widget: in a row 100 wide the path runs from 0.5 to 99.5 and the
        // line covers 0 to 100.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(kit::resolve(Color::kippetHairline, this), 1));
        painter.setBrush(kit::resolve(Color::kippetSurface, this));
        painter.drawRoundedRect(frame, 8, 8);
        // Qt allows one active painter on a widget at a time, so this one ends before the base
        // class gets its turn to paint over the surface.
        painter.end();
        OfferCardLink::paintEvent(event);
    }

private:
    QLabel *m_title;
    QLabel *m_caption;
};

// Shows the sheet without blocking: open() returns at once and the result arrives through the
// dialog's finished signal. The sheet deletes itself when it closes, so whoever keeps a pointer to
// it must not use it after that.
void presentAppScreenSheet(QDialog *sheet)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace

// ---- parts ----

QDialog *placeholderSheet(const QString &title, QWidget *parent)
{
    // Stands in where a slot supplies no sheet of its own. The sheet is returned unshown, so the
    // caller presents it the same way as a real one.
    auto *sheet = new kit::KippetSheet(parent);
    sheet->setObjectName(QStringLiteral("placeholderSheet"));
    sheet->setWindowTitle(title);
    sheet->setMinimumWidth(380);
    auto *layout = sheet->contentLayout();
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(appScreenLabel(title, TextStyle::Title3, Color::kippetInk, sheet, QFont::Bold));
    QLabel *text = appScreenLabel(QStringLiteral("This part of Kippet is not available yet."), TextStyle::Body,
                                  kit::secondaryText, sheet);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *close = new kit::KippetActionButton(QStringLiteral("Close"), QString(), appScreenSecondary, sheet);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
    sheet->setDefaultButton(close);
    layout->addWidget(close, 0, Qt::AlignRight);
    return sheet;
}

// Adapts the screen's slots to the narrower signatures of the hand-out sheet by passing a null
// parent. Each lambda holds its own copy of the function, so the result stays usable after the
// argument is gone.
handout::HandoutSheet::Slots handoutSheetSlots(const OfferManagementSlots &parts)
{
    handout::HandoutSheet::Slots sheet;
    // An empty slot has to stay empty. Wrapping it regardless would give a function that looks set
    // but throws std::bad_function_call when called.
    if (parts.unsharedSelectionActions)
        sheet.unsharedSelectionActions = [make = parts.unsharedSelectionActions](WharfenSyncController &sync,
                                                                                 const QString &productID) {
            return make(sync, productID, nullptr);
        };
    if (parts.detailsSummary)
        sheet.detailsSummary = [make = parts.detailsSummary](const std::optional<WharfenPromoDetails> &details) {
            return make(details, nullptr);
        };
    return sheet;
}

// Does the same adaptation for a whole offer page. Optional parts stay empty when their source is
// empty, while the action sheet is always set because it can fall back to a placeholder.
handout::OfferPage::Slots offerPageSlots(const AppScreenSlots &parts)
{
    const OfferManagementSlots &offers = parts.offers;
    handout::OfferPage::Slots page;
    page.offerMenu = offers.offerMenu;
    if (offers.customOffer)
        page.customOffer = [make = offers.customOffer](WharfenSyncController &sync, const WharfenPromoProduct &product,
                                                       const WharfenPromoPool &pool,
                                                       std::function<void(WharfenOfferAction)> manage) {
            return make(sync, product, pool, std::move(manage), nullptr);
        };
    page.actionSheet = [make = offers.actionSheet](QWidget *over, const WharfenPromoProduct &product,
                                                   WharfenOfferAction action, const WharfenPromoPool &pool) {
        // The page's signature passes no sync controller, so it is taken from the state of the
        // page the sheet opens over. If that widget is not an OfferPage, or has no controller, the
        // placeholder is shown instead of the real sheet.
        auto *offerPage = qobject_cast<handout::OfferPage *>(over);
        WharfenSyncController *sync = offerPage ? offerPage->state()->sync() : nullptr;
        QDialog *sheet = make && sync ? make(*sync, product, WharfenOfferActionRequest::make(pool, action), over)
                                      : placeholderSheet(QStringLiteral("Manage Offer"), over);
        // A slot may return null to show nothing; opening it unchecked would dereference a null
        // pointer.
        if (sheet)
            presentAppScreenSheet(sheet);
    };
    if (offers.quickActions)
        page.section.quickActions = [make = offers.quickActions](const WharfenPromoPool &pool, bool disabled,
                                                                 std::function<void(WharfenOfferAction)> select) {
            return make(pool, disabled, std::move(select), nullptr);
        };
    page.section.sheet = handoutSheetSlots(offers);
    page.openURL = parts.openURL;
    return page;
}

// ---- the screen ----

AppScreen *AppScreen::forProduct(KippetController *controller, const QString &productID, store::ModelContext *context,
                                 AppScreenSlots parts, QWidget *parent)
{
    // Gives null when there is no controller, no Wharfen controller or no product with this id, so
    // callers have to check the result. Moving the slots inside the loop below is sound because
    // that branch returns at once.
    if (!controller || !controller->wharfen())
        return nullptr;
    for (const WharfenPromoProduct &product : controller->wharfen()->products()) {
        if (product.id == productID)
            return new AppScreen(*controller, product, context, std::move(parts), parent);
    }
    return nullptr;
}

AppScreen::AppScreen(KippetController &controller, WharfenPromoProduct product, store::ModelContext *context,
                     AppScreenSlots parts, QWidget *parent)
    : QWidget(parent), m_slots(std::move(parts)), m_context(context)
{
    // The hooks are copied from m_slots and not from the parameter, which the initializer list has
    // already moved from. m_slots itself must stay intact because later sheets, cards and pages
    // are made from it.
    AppScreenHooks hooks;
    hooks.generationSteps = m_slots.generationSteps;
    hooks.paidDownload = m_slots.paidDownload;
    hooks.openURL = m_slots.openURL;
    m_state = new AppScreenState(controller, std::move(product), context, std::move(hooks), this);
    // With an interval of zero the timer fires on the next pass of the event loop, so several
    // triggers in one pass, such as a resize that also changes the scroll range, cost a single
    // look.
    m_viewLook = new QTimer(this);
    m_viewLook->setSingleShot(true);
    m_viewLook->setInterval(0);
    connect(m_viewLook, &QTimer::timeout, this, [this] { buildVisibleCards(false); });
    // The second look passes true and so covers a wider area. It waits cardReachDelayMs, which
    // leaves the cards already in view to be built first.
    m_reachLook = new QTimer(this);
    m_reachLook->setSingleShot(true);
    m_reachLook->setInterval(cardReachDelayMs);
    connect(m_reachLook, &QTimer::timeout, this, [this] { buildVisibleCards(true); });
    WharfenSyncController &sync = *m_state->sync();
    const WharfenPromoProduct current = m_state->currentProduct();

    kit::useKitPalette(this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Toolbar: the "Manage App" menu.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 8, 12, 0);
    toolbar->addStretch(1);
    m_manage = kit::makeMenuButton(QStringLiteral("Manage App"), QStringLiteral("ellipsis.circle"), m_menu, this);
    m_manage->setObjectName(QStringLiteral("manageApp"));
    // The entries are made each time the menu is about to open, so their enabled states match the
    // state at that moment and need no upkeep in between.
    connect(m_menu, &QMenu::aboutToShow, this, &AppScreen::fillManageMenu);
    toolbar->addWidget(m_manage);
    outer->addLayout(toolbar);

    m_page = new kit::KippetPage(760, 80, this);
    outer->addWidget(m_page, 1);

    // Header.
    auto *header = new QWidget(m_page->column());
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 4, 0, 0);
    headerLayout->setSpacing(16);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(16);
    m_icon = new WharfenProductIcon(current, &sync, 64, header);
    titleRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = appScreenLabel(current.name, TextStyle::Title2, Color::kippetInk, header, QFont::Bold);
    m_name->setObjectName(QStringLiteral("appName"));
    m_name->setWordWrap(true);
    nameRow->addWidget(m_name, 0, Qt::AlignVCenter);
    m_star = new kit::KippetSymbol(QStringLiteral("star.fill"), Color::kippetStar, 14, header);
    m_star->setAccessibleName(QStringLiteral("Starred"));
    nameRow->addWidget(m_star, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    titles->addLayout(nameRow);
    m_summary = appScreenLabel(QString(), TextStyle::Subheadline, kit::secondaryText, header);
    m_summary->setObjectName(QStringLiteral("inventorySummary"));
    titles->addWidget(m_summary);
    titleRow->addLayout(titles, 1);
    headerLayout->addLayout(titleRow);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_import = new kit::KippetActionButton(QStringLiteral("Import App Codes"), QStringLiteral("square.and.arrow.down"),
                                           appScreenPrimary, header);
    m_import->setObjectName(QStringLiteral("importAppCodes"));
    connect(m_import, &QPushButton::clicked, m_state, &AppScreenState::openAppCodeImporter);
    actions->addWidget(m_import);
    m_connect = new kit::KippetActionButton(QStringLiteral("App Store Connect"), QStringLiteral("arrow.up.right.square"),
                                            appScreenSecondary, header);
    m_connect->setObjectName(QStringLiteral("appStoreConnect"));
    m_connect->setToolTip(AppScreenState::appStoreConnectHelp);
    connect(m_connect, &QPushButton::clicked, this, [this] {
        // The address is asked for at the click, not when the button is made, and a click without
        // one does nothing. A supplied openURL takes the place of the desktop's own handler.
        if (const auto url = m_state->appStoreConnectURL()) {
            if (m_slots.openURL)
                m_slots.openURL(*url);
            else
                QDesktopServices::openUrl(*url);
        }
    });
    actions->addWidget(m_connect);
    m_generate = new kit::KippetActionButton(QStringLiteral("Generate Codes"), QStringLiteral("plus"), appScreenPrimary,
                                             header);
    m_generate->setObjectName(QStringLiteral("generateCodes"));
    connect(m_generate, &QPushButton::clicked, m_state, &AppScreenState::startGenerationCheck);
    actions->addWidget(m_generate);
    m_copySeveral = new kit::KippetActionButton(QStringLiteral("Copy Several Offers"), QStringLiteral("square.on.square"),
                                                appScreenSecondary, header);
    m_copySeveral->setObjectName(QStringLiteral("copySeveralOffers"));
    connect(m_copySeveral, &QPushButton::clicked, m_state,
            [this] { m_state->requestSheet(AppScreenState::Sheet::copySeveralOffers); });
    actions->addWidget(m_copySeveral);
    actions->addStretch(1);
    headerLayout->addLayout(actions);
    m_page->addWidget(header);

    // Finish importing.
    m_staged = new QWidget(m_page->column());
    m_staged->setObjectName(QStringLiteral("finishImporting"));
    m_stagedRows = new QVBoxLayout(m_staged);
    m_stagedRows->setContentsMargins(0, 0, 0, 0);
    m_stagedRows->setSpacing(10);
    m_page->addWidget(m_staged);

    // Offers.
    m_page->addWidget(new kit::KippetSectionTitle(QStringLiteral("Offers"), std::nullopt, std::nullopt, m_page->column()));
    m_offersCard = new kit::KippetCard(0, m_page->column());
    m_offersCard->setObjectName(QStringLiteral("offersCard"));
    m_offersCard->contentLayout()->setSpacing(0);
    m_page->addWidget(m_offersCard);
    m_empty = new kit::KippetCard(28, m_page->column());
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto *emptyLayout = static_cast<kit::KippetCard *>(m_empty)->contentLayout();
    emptyLayout->setSpacing(14);
    emptyLayout->addWidget(new kit::KippetSymbol(QStringLiteral("ticket"), Color::kippetAccent, 40, m_empty), 0,
                           Qt::AlignHCenter);
    emptyLayout->addWidget(handout::styledLabel(AppScreenState::emptyTitle, kit::fontFor(TextStyle::Headline),
                                                Color::kippetInk, m_empty, Qt::AlignHCenter));
    m_emptyText = handout::styledLabel(QString(), kit::fontFor(TextStyle::Callout), kit::secondaryText, m_empty,
                                       Qt::AlignHCenter);
    m_emptyText->setWordWrap(true);
    emptyLayout->addWidget(m_emptyText);
    m_page->addWidget(m_empty);
    m_error = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"), Color::kippetWarning,
                                     m_page->column());
    m_error->setObjectName(QStringLiteral("errorCallout"));
    m_page->addWidget(m_error);

    connect(m_page->verticalScrollBar(), &QScrollBar::valueChanged, this, &AppScreen::scheduleVisibleCards);
    // A card that replaced its stand-in grows the page after the look that
    // built it; the page's new length is another chance to look.
    connect(m_page->verticalScrollBar(), &QScrollBar::rangeChanged, this, &AppScreen::scheduleVisibleCards);
    // The state was created before these connections, so anything it emitted earlier went unheard.
    // The three render calls that follow draw the starting picture; without them the screen would
    // stay blank until the first change.
    connect(m_state, &AppScreenState::changed, this, &AppScreen::renderHeader);
    connect(m_state, &AppScreenState::offersChanged, this, &AppScreen::renderOffers);
    connect(m_state, &AppScreenState::stagedChanged, this, &AppScreen::renderStaged);
    connect(m_state, &AppScreenState::sheetRequested, this, &AppScreen::presentSheet);
    connect(m_state, &AppScreenState::offerActionRequested, this, &AppScreen::presentOfferAction);
    connect(m_state, &AppScreenState::publishRequested, this, &AppScreen::presentPublish);
    connect(m_state, &AppScreenState::generatingCodesChanged, this, &AppScreen::generatingChanged);
    renderHeader();
    renderOffers();
    renderStaged();
}

AppScreen::~AppScreen()
{
    // Nothing redraws or looks for cards while the screen goes.
    disconnect(m_state, nullptr, this, nullptr);
    // The state and the page are child objects, deleted by the base class only after this body and
    // the members are gone. A signal sent in that gap would otherwise reach an object that is
    // already half destroyed.
    disconnect(m_page->verticalScrollBar(), nullptr, this, nullptr);
    m_viewLook->stop();
    m_reachLook->stop();
}

QList<OfferCard *> AppScreen::cards() const
{
    QList<OfferCard *> ordered;
    QVBoxLayout *layout = m_offersCard->contentLayout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *card = qobject_cast<OfferCard *>(layout->itemAt(i)->widget()))
            ordered.append(card);
    }
    return ordered;
}

// Reads everything afresh from the state and keeps nothing between calls, so it can run on any
// change and in any order with the other render methods.
void AppScreen::renderHeader()
{
    const WharfenPromoProduct product = m_state->currentProduct();
    setWindowTitle(kit::outsideDisplayText(product.name));
    m_icon->setProduct(product);
    m_name->setText(kit::outsideDisplayText(product.name));
    m_star->setVisible(m_state->isStarred());
    m_summary->setText(m_state->summaryText());
    // This one answer picks between two sets of actions: true shows the import button and possibly
    // the App Store Connect one, false shows the generate button. The import and generate buttons
    // are therefore never shown together.
    const bool paidWithoutPurchases = m_state->isPaidAppWithoutPurchases();
    m_import->setVisible(paidWithoutPurchases);
    m_import->setEnabled(m_state->importEnabled());
    // Needs an address as well, so a paid app without one shows the import button alone.
    m_connect->setVisible(paidWithoutPurchases && m_state->appStoreConnectURL().has_value());
    m_generate->setVisible(!paidWithoutPurchases);
    m_generate->setEnabled(m_state->generateEnabled());
    m_generate->setSymbol(m_state->checkingGeneration() ? QStringLiteral("clock") : QStringLiteral("plus"));
    m_copySeveral->setVisible(m_state->showsCopySeveralOffers());
    m_emptyText->setText(m_state->emptyExplanation());
    // The callout's text is changed only when there is an error. Otherwise the old text stays in
    // the hidden widget, which does no harm because visibility is set on every call.
    const OptionalText error = m_state->errorMessage();
    m_error->setVisible(error.has_value());
    if (error)
        m_error->setText(*error);
}

OfferCard *AppScreen::makeCard(const WharfenPromoProduct &product, const WharfenPromoPool &offer)
{
    OfferCard::Slots parts{m_slots.offers.offerMenu, handoutSheetSlots(m_slots.offers)};
    auto *card = new OfferCard(*m_state->sync(), product, offer, std::move(parts), m_offersCard);
    QPointer<AppScreenState> state(m_state);
    // The offer is read from the card's state when the action is chosen. renderOffers refreshes
    // that state with setOffer, so a copy captured here would go stale after the first update.
    card->setManage([state, card](WharfenOfferAction action) {
        if (state)
            state->manageOffer(card->state()->pool(), action);
    });
    connect(card, &OfferCard::openPageRequested, this, &AppScreen::openOfferPage);
    return card;
}

// Matches the rows to the current offers by id and reuses what is there, so a refresh does not
// rebuild unchanged cards. With cards for A and B and new offers B and C, B is taken out and
// updated, C gets a new card, and A is what remains in m_cards and is removed.
void AppScreen::renderOffers()
{
    const QList<WharfenPromoPool> offers = m_state->visibleOffers();
    const WharfenPromoProduct product = m_state->currentProduct();
    QVBoxLayout *layout = m_offersCard->contentLayout();
    // Has to be read before the loop, which empties both hashes with take(). It is also true when
    // the list was empty until now, so offers that arrive later on an empty screen are still built
    // in stages.
    const bool firstRender = m_cards.isEmpty() && m_standIns.isEmpty();
    QHash<QString, OfferCard *> keptCards;
    QHash<QString, QWidget *> keptStandIns;
    QList<QWidget *> ordered;
    for (const WharfenPromoPool &offer : offers) {
        if (OfferCard *card = m_cards.take(offer.id)) {
            card->state()->setOffer(product, offer);
            keptCards.insert(offer.id, card);
            ordered.append(card);
        } else if (QWidget *standIn = m_standIns.take(offer.id)) {
            keptStandIns.insert(offer.id, standIn);
            ordered.append(standIn);
        } else if (!firstRender || ordered.size() < initialCards) {
            // New offers of a screen already shown get their cards at once.
            OfferCard *card = makeCard(product, offer);
            keptCards.insert(offer.id, card);
            ordered.append(card);
        } else {
            auto *standIn = new QWidget(m_offersCard);
            standIn->setObjectName(offer.id);
            standIn->setFixedHeight(standInHeight);
            keptStandIns.insert(offer.id, standIn);
            ordered.append(standIn);
        }
    }
    // Rows of offers no longer shown go.
    QList<QWidget *> gone;
    for (OfferCard *card : std::as_const(m_cards))
        gone.append(card);
    gone.append(m_standIns.values());
    for (QWidget *row : std::as_const(gone)) {
        // The row leaves the layout and the view now but is destroyed only when control is back in
        // the event loop. A card whose own signal led to this redraw is therefore not deleted
        // while its code is still running.
        layout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_cards = keptCards;
    m_standIns = keptStandIns;
    // Puts the rows in order from the top, so positions before i are final. From A, B, C to C, A,
    // B only C moves: it goes to 0, and A and B are then already at 1 and 2. A new row has index
    // -1, which never equals i, so it is always inserted.
    for (int i = 0; i < ordered.size(); ++i) {
        QWidget *row = ordered.at(i);
        if (layout->indexOf(row) != i) {
            layout->removeWidget(row);
            layout->insertWidget(i, row);
        }
        if (auto *card = qobject_cast<OfferCard *>(row))
            card->setSeparatorVisible(i > 0);
    }
    m_offersCard->setVisible(!offers.isEmpty());
    m_empty->setVisible(offers.isEmpty());
    if (!m_standIns.isEmpty())
        scheduleVisibleCards();
}

int AppScreen::offerRows() const { return int(m_cards.size() + m_standIns.size()); }

// Which offers have real cards. A card costs far more to build than the rest
// of the screen, so a long list starts with a few cards and, for the other
// offers, stand-ins of a card's usual height. The rule:
// - the cards in the visible part of the page are built before it paints:
//   the screen looks on the next pass of the event loop after the page
//   shows, is resized, scrolls or changes length (a built card is seldom
//   just as tall as its stand-in);
// - the cards within reach follow on a short timer: those a page step above
//   or below the visible part (what Page Up, Page Down or a turn of the
//   wheel shows next) and the two next to the card that holds the focus
//   (where Tab goes). A burst of scrolling makes one such look.
// Offers that a long jump passes over keep their stand-ins until they come
// within reach.

void AppScreen::scheduleVisibleCards()
{
    // A pending look is left alone and not restarted, so a steady stream of scroll events cannot
    // keep putting it off.
    if (!m_standIns.isEmpty() && !m_viewLook->isActive())
        m_viewLook->start();
}

void AppScreen::buildVisibleCards(bool withinReach)
{
    if (m_standIns.isEmpty() || !isVisible())
        return;
    QWidget *viewport = m_page->viewport();
    // mapFrom below needs the viewport to be an ancestor of the offers card; its result is not
    // valid otherwise.
    if (!viewport->isAncestorOf(m_offersCard))
        return;
    // Measure the rows where they are now, not where the last layout pass
    // left them.
    if (QWidget *content = m_page->widget(); content && content->layout())
        content->layout()->activate();
    QVBoxLayout *layout = m_offersCard->contentLayout();
    layout->activate();
    const int step = withinReach ? m_page->verticalScrollBar()->pageStep() : 0;
    // The visible area in the offers card's own coordinates, the same ones the rows' geometry
    // uses. If the view starts 1000 down and is 600 tall, it covers 1000 to 1600; with a page step
    // of 600 the wider look covers 400 to 2200.
    const QRect reach =
        QRect(m_offersCard->mapFrom(viewport, QPoint(0, 0)), viewport->size()).adjusted(0, -step, 0, step);
    QWidget *focus = withinReach ? QApplication::focusWidget() : nullptr;
    QList<QWidget *> rows;
    int focusedRow = -1;
    // A separate pass, because the row just above the focused one comes first and must already
    // know where the focus is. The focus is usually on something inside a card, hence
    // isAncestorOf.
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *row = layout->itemAt(i)->widget();
        if (row && focus && (row == focus || row->isAncestorOf(focus)))
            focusedRow = i;
        rows.append(row);
    }
    const WharfenPromoProduct product = m_state->currentProduct();
    const QList<WharfenPromoPool> offers = m_state->visibleOffers();
    bool built = false;
    for (int i = 0; i < rows.size(); ++i) {
        QWidget *row = rows.at(i);
        // Accepts a row only if the hash holds this very widget under its name. That passes over
        // real cards and layout items without a widget.
        if (!row || m_standIns.value(row->objectName()) != row)
            continue;
        // With the focus in row 4 this holds for rows 3 and 5, even when the focused card has been
        // scrolled far out of view.
        const bool nextToFocus = focusedRow >= 0 && std::abs(i - focusedRow) == 1;
        if (!nextToFocus && !row->geometry().intersects(reach))
            continue;
        const QString offerID = row->objectName();
        const auto offer = std::find_if(offers.cbegin(), offers.cend(),
                                        [&](const WharfenPromoPool &pool) { return pool.id == offerID; });
        if (offer == offers.cend())
            continue;
        OfferCard *card = makeCard(product, *offer);
        card->setSeparatorVisible(i > 0);
        m_standIns.remove(offerID);
        m_cards.insert(offerID, card);
        // replaceWidget hands back the old layout item, which then belongs to the caller, so it is
        // deleted here. That does not delete the old widget, which is why the row is hidden and
        // released separately.
        delete layout->replaceWidget(row, card);
        row->hide();
        row->deleteLater();
        built = true;
    }
    if (built)
        scheduleVisibleCards(); // the page changed length; look again once it is laid out
    else if (!withinReach && !m_standIns.isEmpty() && !m_reachLook->isActive())
        m_reachLook->start();
}

void AppScreen::renderStaged()
{
    // takeAt gives up the layout item but not its widget, so both are released. The widget goes
    // through deleteLater because a click on a row can be what caused this redraw.
    while (QLayoutItem *item = m_stagedRows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QList<PromoOffer *> staged = m_state->stagedOffers();
    m_staged->setVisible(!staged.isEmpty());
    if (staged.isEmpty())
        return;
    m_stagedRows->addWidget(
        new kit::KippetSectionTitle(QStringLiteral("Finish importing"), std::nullopt, std::nullopt, m_staged));
    for (PromoOffer *offer : staged) {
        auto *row = new StagedImportRow(offer, m_staged);
        // The row can outlive its offer, so the click holds a guarded pointer and does nothing
        // once the offer has been deleted.
        QPointer<PromoOffer> target(offer);
        connect(row, &QAbstractButton::clicked, m_state, [this, target] {
            if (target)
                m_state->publish(target);
        });
        m_stagedRows->addWidget(row);
    }
}

void AppScreen::fillManageMenu()
{
    // Clearing also deletes the actions the menu owns, and their connections with them, so
    // repeated openings do not pile up handlers. The icon colours are resolved again each time and
    // follow the current palette.
    m_menu->clear();
    const QColor ink = kit::resolve(Color::kippetInk, this);
    QAction *add = m_menu->addAction(symbols::icon(u"plus", ink), QStringLiteral("Add Custom Code"));
    add->setEnabled(m_state->addCustomCodeEnabled());
    connect(add, &QAction::triggered, m_state, [this] { m_state->requestSheet(AppScreenState::Sheet::addCustomCode); });
    QAction *sync = m_menu->addAction(symbols::icon(u"arrow.clockwise", ink), QStringLiteral("Sync Now"));
    sync->setEnabled(m_state->syncNowEnabled());
    connect(sync, &QAction::triggered, m_state, &AppScreenState::syncNow);
    QAction *clear = m_menu->addAction(symbols::icon(u"trash", kit::resolve(Color::kippetDanger, this)),
                                       QStringLiteral("Clear All App Codes\u2026"));
    clear->setEnabled(m_state->clearAppCodesEnabled());
    connect(clear, &QAction::triggered, m_state, [this] { m_state->requestSheet(AppScreenState::Sheet::clearAppCodes); });
}

// The common way for this screen to open a sheet. A null sheet is ignored, and then the dismissed
// callback never runs.
void AppScreen::present(QDialog *sheet, std::function<void()> dismissed)
{
    if (!sheet)
        return;
    m_sheet = sheet;
    // Connected before the sheet opens, and to finished, which is emitted for accepting and
    // rejecting alike. With m_state as the context object, the callback is dropped if the state
    // goes first.
    if (dismissed)
        connect(sheet, &QDialog::finished, m_state, [dismissed = std::move(dismissed)](int) { dismissed(); });
    presentAppScreenSheet(sheet);
}

void AppScreen::presentSheet(AppScreenState::Sheet which)
{
    // Both are read when the sheet is asked for, so it starts from the product as it is now and
    // not as it was when the screen was built.
    WharfenSyncController &sync = *m_state->sync();
    const WharfenPromoProduct product = m_state->currentProduct();
    switch (which) {
    case AppScreenState::Sheet::copySeveralOffers:
        present(m_slots.offers.masterHandout ? m_slots.offers.masterHandout(sync, product, this)
                                             : placeholderSheet(QStringLiteral("Copy Several Offers"), this));
        break;
    case AppScreenState::Sheet::clearAppCodes:
        present(m_slots.offers.appClearCodes ? m_slots.offers.appClearCodes(sync, product, this)
                                             : placeholderSheet(QStringLiteral("Clear All App Codes"), this));
        break;
    case AppScreenState::Sheet::addCustomCode:
    {
        auto *state = new offers::CustomCodeState(m_state->controller(), product, m_context);
        // The state is told however the sheet ends, so a cancelled custom code is reported just
        // like a saved one.
        QPointer<AppScreenState> screen(m_state);
        present(new offers::ManualCustomCodeView(state, this), [screen] {
            if (screen)
                screen->customCodeSheetDismissed();
        });
        break;
    }
    }
}

void AppScreen::presentOfferAction(const WharfenOfferActionRequest &request)
{
    WharfenSyncController &sync = *m_state->sync();
    present(m_slots.offers.actionSheet ? m_slots.offers.actionSheet(sync, m_state->currentProduct(), request, this)
                                       : placeholderSheet(QStringLiteral("Manage Offer"), this));
}

void AppScreen::presentPublish(PromoOffer *offer)
{
    // The product shown on this screen goes along as the preferred one, since the offer alone is
    // all that the signal carries.
    offers::PublishSheetInputs inputs;
    inputs.sync = m_state->sync();
    inputs.offer = offer;
    inputs.preferredProductID = m_state->currentProduct().id;
    present(new offers::PublishToWharfenView(new offers::PublishSheetState(std::move(inputs)), this));
}

// Follows the state's flag: true opens the generation sheet and false closes it. The sheet closing
// by itself is reported the other way, through generationSheetDismissed, so both sides stay in
// step.
void AppScreen::generatingChanged(bool generating)
{
    if (!generating) {
        // The sheet asked to go (the app-code import): it closes first, and
        // its dismissal opens the importer.
        if (m_generateSheet && m_generateSheet->isVisible())
            m_generateSheet->reject();
        return;
    }
    // Being told true again while a sheet is up must not open a second one over it.
    if (m_generateSheet)
        return;
    WharfenSyncController &sync = *m_state->sync();
    QPointer<AppScreenState> state(m_state);
    auto importAppCodes = [state] {
        if (state)
            state->importFromGenerationSheet();
    };
    // A plain value taken as the sheet opens; it does not follow later changes of the state.
    const bool canImport = m_state->importEnabled();
    QDialog *sheet = m_slots.generateCodes
                         ? m_slots.generateCodes(sync, m_state->currentProduct(), canImport, importAppCodes, this)
                         : placeholderSheet(QStringLiteral("Generate Codes"), this);
    // Recorded before the sheet is shown, so a change back to false finds it and can close it.
    m_generateSheet = sheet;
    present(sheet, [state] {
        if (state)
            state->generationSheetDismissed();
    });
}

void AppScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    scheduleVisibleCards();
}

void AppScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scheduleVisibleCards();
}

// Finds the nearest enclosing stack by walking up the parents, at each call, so it stays right if
// the screen is moved to another parent. Null means the screen is not inside a stack.
kit::KippetNavigationStack *AppScreen::navigationStack() const
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *stack = qobject_cast<kit::KippetNavigationStack *>(up))
            return stack;
    }
    return nullptr;
}

void AppScreen::openOfferPage(const WharfenPromoPool &pool)
{
    kit::KippetNavigationStack *stack = navigationStack();
    // Without a stack there is nowhere to push the page, so the request is dropped. Otherwise the
    // page gets its own slots, made from m_slots at this moment.
    if (!stack)
        return;
    handout::OfferPage::push(*stack, *m_state->sync(), m_state->currentProduct(), pool, offerPageSlots(m_slots));
}

} // namespace kippet::appscreen

#include "moc_AppScreen.cpp"

/*
 * Shows one offer under a small toolbar and swaps the body as the kind of content changes.
 * OfferPageState decides which of three contents applies and signals changed; render() compares
 * that with what is up and rebuilds only on a difference. Actions picked in the menu or in the
 * body go to the state's manage(), and the state's actionRequested signal comes back here to open
 * the action sheet.
 */
#include "views/handout/OfferPage.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetNavigationStack.h"
#include "kit/KippetTheme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace kippet::handout {

OfferPage::OfferPage(WharfenSyncController &sync, WharfenPromoProduct product, WharfenPromoPool pool, QWidget *parent,
                     Slots parts)
    : QWidget(parent), m_slots(std::move(parts))
{
    WharfenSyncController::UrlOpener open = m_slots.openURL;
    if (!open)
        open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_state = new OfferPageState(sync, std::move(product), std::move(pool), std::move(open), this);

    kit::useKitPalette(this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 8, 12, 0);
    toolbar->addStretch(1);
    m_menuButton = kit::makeMenuButton(OfferPageState::menuTitle, QStringLiteral("ellipsis.circle"), m_menu, this);
    m_menuButton->setToolTip(OfferPageState::menuHelp);
    // Filled at each opening, so the items match the offer and the redemption reason of that
    // moment.
    connect(m_menu, &QMenu::aboutToShow, this, &OfferPage::fillMenu);
    toolbar->addWidget(m_menuButton);
    m_layout->addLayout(toolbar);

    connect(m_state, &OfferPageState::changed, this, &OfferPage::render);
    connect(m_state, &OfferPageState::actionRequested, this, [this](WharfenOfferAction action, const WharfenPromoPool &pool) {
        if (m_slots.actionSheet)
            m_slots.actionSheet(this, m_state->product(), action, pool);
    });
    // The first body is built by hand, since changed tells of later changes.
    render();
}

OfferPage *OfferPage::push(kit::KippetNavigationStack &stack, WharfenSyncController &sync, WharfenPromoProduct product,
                           WharfenPromoPool pool, Slots parts)
{
    auto *page = new OfferPage(sync, std::move(product), std::move(pool), nullptr, std::move(parts));
    QPointer<kit::KippetNavigationStack> guard(&stack);
    // The connection ends with the page, and the guard covers a stack destroyed first. Being
    // queued, the pop runs after the code that emitted the signal has returned.
    connect(page->state(), &OfferPageState::dismissRequested, page, [guard, page] {
        // Only the page on top is popped; one covered by another stays.
        if (guard && guard->top() == page)
            guard->pop();
    }, Qt::QueuedConnection);
    stack.push(page);
    return page;
}

void OfferPage::fillMenu()
{
    // Without this the items of the previous opening would stay and the new ones follow them.
    m_menu->clear();
    if (!m_slots.offerMenu)
        return;
    QPointer<OfferPageState> state(m_state);
    m_slots.offerMenu(m_menu, m_state->menuPool(), m_state->personalRedemptionReason(), [state](WharfenOfferAction action) {
        if (state)
            state->manage(action);
    });
}

void OfferPage::render()
{
    // The window names the offer while its page shows.
    setWindowTitle(m_state->menuPool().name);
    const OfferPageState::Content content = m_state->content();
    // The title is set before this return, so a renamed offer shows its new name even though its
    // body stays.
    if (m_shown == content)
        return; // each content follows the controller itself
    m_shown = content;
    if (m_content) {
        // This can run from a signal raised inside the old body, so deletion waits for the event
        // loop; hiding takes the body off the page at once.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    QPointer<OfferPageState> state(m_state);
    auto manage = [state](WharfenOfferAction action) {
        if (state)
            state->manage(action);
    };
    WharfenSyncController &sync = *m_state->sync();
    switch (content) {
    case OfferPageState::Content::unavailable:
        m_content = new kit::KippetContentUnavailable(OfferPageState::unavailableTitle, QStringLiteral("ticket"),
                                                      OfferPageState::unavailableDescription, this);
        break;
    case OfferPageState::Content::customCode:
        if (m_slots.customOffer)
            m_content = m_slots.customOffer(sync, m_state->product(), *m_state->currentPool(), manage);
        // An unset slot and a slot that returned null both end here; the lines after the switch
        // need a widget to name and lay out.
        if (!m_content)
            m_content = new QWidget(this);
        break;
    case OfferPageState::Content::oneTime:
    {
        auto *section = new OneTimeSection(sync, m_state->product(), *m_state->currentPool(), this, m_slots.section);
        // The callback goes in before renderNow(), so it is there when the section is first built.
        section->setManage(manage);
        section->renderNow();
        m_content = section;
        break;
    }
    }
    m_content->setObjectName(QStringLiteral("offerContent"));
    m_layout->addWidget(m_content, 1);
}

} // namespace kippet::handout

#include "moc_OfferPage.cpp"

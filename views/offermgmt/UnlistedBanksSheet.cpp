/*
 * Lists reservations as cards, lets the user give one back after a confirmation, and offers a
 * manual sync. The widgets are built once in the constructor; refresh then runs on each changed
 * signal and redraws from the state, replacing the cards only when their visible content differs.
 * A return takes two steps: the click stores the chosen reservation in the state, then the dialog
 * either has the state return it or clears it.
 */
#include "views/offermgmt/UnlistedBanksSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "views/offermgmt/MasterHandoutSheet.h"
#include "views/offermgmt/OfferMgmtParts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

UnlistedBanksSheet::UnlistedBanksSheet(WharfenSyncController &sync, QWidget *parent)
    : kit::KippetSheet(parent), m_state(new UnlistedBanksState(sync, this))
{
    setMinimumSize(440, 520);
    setWindowTitle(QStringLiteral("Unlisted Reservations"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    const SheetBar bar =
        addSheetBar(this, this, QStringLiteral("Unlisted Reservations"), QString(), QStringLiteral("Done"));
    // Done serves as the confirm button and as the sheet's close button, since there is nothing to
    // save here.
    connect(bar.confirm, &QPushButton::clicked, this, &QDialog::accept);
    setCloseButton(bar.confirm);

    auto *page = new kit::KippetPage(560, 80, this);
    contentLayout()->addWidget(page, 1);
    page->addWidget(
        new kit::KippetCallout(UnlistedBanksState::callout, QStringLiteral("lock.iphone"), Color::kippetWarning, page));
    m_empty = new kit::KippetContentUnavailable(UnlistedBanksState::emptyTitle, QStringLiteral("checkmark.circle"),
                                                QString(), page);
    page->addWidget(m_empty);
    m_cards = new QWidget(page);
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(16);
    page->addWidget(m_cards);
    m_waiting = plainLabel(QString(), TextStyle::Callout, kit::secondaryText, page);
    page->addWidget(m_waiting);
    m_error = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"), Color::kippetDanger,
                                     page);
    page->addWidget(m_error);
    m_sync = new kit::KippetActionButton(QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise"),
                                         {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, page);
    // Without this, a focused Sync Now would become the dialog's default button and react to
    // Return.
    m_sync->setAutoDefault(false);
    page->addWidget(m_sync);
    page->contentLayout()->addStretch();

    // The state is the connection's context object, so the click is no longer delivered once the
    // state is gone.
    connect(m_sync, &QAbstractButton::clicked, m_state, [this] { m_state->syncNow(); });
    connect(m_state, &UnlistedBanksState::changed, this, &UnlistedBanksSheet::refresh);
    refresh();
}

UnlistedBanksSheet::~UnlistedBanksSheet()
{
    // The state is a child of the sheet and is destroyed only after this body and the sheet's own
    // members. Cutting the connection here keeps a late changed signal from running refresh on
    // members that no longer exist.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

// Compares a text key per reservation, made of id, app name, offer name and code count, with the
// keys of the cards on screen. If a reservation drops from 5 codes to 4, its key changes and the
// whole list is built anew; a change of only the busy flag or the error leaves the cards alone.
void UnlistedBanksSheet::rebuildCards()
{
    const Handoffs banks = m_state->banks();
    QStringList shown;
    for (const WharfenHandoff &bank : banks)
        shown.append(bank.id + QLatin1Char('\n') + UnlistedBanksState::appName(bank) + QLatin1Char('\n')
                     + UnlistedBanksState::offerName(bank) + QLatin1Char('\n') + QString::number(bank.codes.size()));
    // This return also protects the click handler below: askToReturn emits changed, which comes
    // back here at once, and deleting the cards then would destroy the button whose click is still
    // being delivered.
    if (shown == m_shownCards)
        return;
    m_shownCards = shown;
    // The list holds plain pointers to buttons inside the cards, so it is emptied before those
    // cards are deleted.
    m_returns.clear();
    // A layout item does not own its widget, so both have to be deleted.
    while (QLayoutItem *item = m_cardsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const WharfenHandoff &bank : banks) {
        auto *card = new kit::KippetCard(14, m_cards);
        card->addWidget(plainLabel(UnlistedBanksState::appName(bank), TextStyle::Headline, Color::kippetInk, card));
        card->addWidget(plainLabel(UnlistedBanksState::offerName(bank), TextStyle::Body, kit::secondaryText, card));
        card->addWidget(new InventoryCountRow(QStringLiteral("Unused codes held here"),
                                              QString::number(bank.codes.size()), card));
        // The actions control takes the controller by reference, and the state's pointer to it can
        // be null.
        if (m_state->sync())
            card->addWidget(new UnsharedSelectionActions(*m_state->sync(), bank.productId, card));
        auto *button = new kit::KippetActionButton(
            UnlistedBanksState::returnTitle(bank), QStringLiteral("arrow.uturn.backward"),
            {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, card);
        markIrreversible(button);
        card->addWidget(fullWidthButton(button, card));
        // The click comes long after the loop's list is gone, so the handler keeps its own copy of
        // the reservation.
        const WharfenHandoff chosen = bank;
        connect(button, &QAbstractButton::clicked, this, [this, chosen] {
            m_state->askToReturn(chosen);
            confirmReturn();
        });
        m_returns.append(button);
        m_cardsLayout->addWidget(card);
    }
}

void UnlistedBanksSheet::confirmReturn()
{
    // Needs a reservation stored by askToReturn, and allows one dialog at a time. The pointer to
    // the dialog is weak and clears itself when the closed dialog is deleted, which lets the next
    // return ask again.
    if (!m_state || !m_state->returning() || m_confirmation)
        return;
    auto *dialog = new QMessageBox(QMessageBox::Question, UnlistedBanksState::confirmationTitle,
                                   UnlistedBanksState::confirmationTitle, QMessageBox::NoButton, this);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setInformativeText(UnlistedBanksState::confirmationMessage);
    QPushButton *confirm =
        dialog->addButton(UnlistedBanksState::returnTitle(*m_state->returning()), QMessageBox::AcceptRole);
    dialog->addButton(QMessageBox::Cancel);
    kit::guardConfirmation(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UnlistedBanksState> state = m_state;
    // returnCodes gives back a QCoro task that nobody awaits here; such a task starts at once and
    // runs on without its handle.
    connect(dialog, &QMessageBox::buttonClicked, this, [state, confirm](QAbstractButton *button) {
        if (!state)
            return;
        if (button == confirm)
            state->returnCodes();
        else
            state->cancelReturn();
    });
    // Closing the dialog any other way clears the pending return too.
    connect(dialog, &QDialog::rejected, this, [state] {
        // A button click has already cleared the pending return by now, so the check avoids
        // cancelling twice and sending a needless changed signal.
        if (state && state->returning())
            state->cancelReturn();
    });
    m_confirmation = dialog;
    // open returns immediately, so the answer arrives only through the two connections above.
    dialog->open();
}

void UnlistedBanksSheet::refresh()
{
    if (!m_state)
        return;
    const UnlistedBanksState &s = *m_state;
    // The cards come first, because the loop below must enable or disable the buttons that may
    // just have been created.
    rebuildCards();
    m_empty->setVisible(s.banks().isEmpty());
    for (kit::KippetActionButton *button : m_returns)
        button->setEnabled(s.canAct());
    showLine(m_waiting, s.waitingLine());
    showCallout(m_error, s.errorMessage());
    m_sync->setEnabled(s.canAct());
}

} // namespace kippet::offermgmt

#include "moc_UnlistedBanksSheet.cpp"

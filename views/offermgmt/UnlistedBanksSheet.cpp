#include "views/offermgmt/UnlistedBanksSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetKeyedParts.h"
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
    m_sync->setAutoDefault(false);
    page->addWidget(m_sync);
    page->contentLayout()->addStretch();

    connect(m_sync, &QAbstractButton::clicked, m_state, [this] { m_state->syncNow(); });
    connect(m_state, &UnlistedBanksState::changed, this, &UnlistedBanksSheet::refresh);
    refresh();
}

UnlistedBanksSheet::~UnlistedBanksSheet()
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void UnlistedBanksSheet::updateCards()
{
    // A card per reservation, kept while it stays: only the cards of
    // reservations that came or went are made or dropped.
    kit::KeyedPass pass(m_cards);
    kit::KeyedParts *cards = kit::KeyedParts::of(m_cardsLayout);
    m_returns.clear();
    m_shownBanks.clear();
    for (const WharfenHandoff &bank : m_state->banks()) {
        m_shownBanks.insert(bank.id, bank);
        auto *card = cards->part<kit::KippetCard>(bank.id, [&] {
            auto *card = new kit::KippetCard(14);
            QLabel *app = plainLabel(QString(), TextStyle::Headline, Color::kippetInk, card);
            app->setObjectName(QStringLiteral("appName"));
            card->addWidget(app);
            QLabel *offer = plainLabel(QString(), TextStyle::Body, kit::secondaryText, card);
            offer->setObjectName(QStringLiteral("offerName"));
            card->addWidget(offer);
            card->addWidget(new InventoryCountRow(QStringLiteral("Unused codes held here"), QString(), card));
            if (m_state->sync())
                card->addWidget(new UnsharedSelectionActions(*m_state->sync(), bank.productId, card));
            auto *button = new kit::KippetActionButton(
                QString(), QStringLiteral("arrow.uturn.backward"),
                {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, card);
            button->setObjectName(QStringLiteral("return"));
            markIrreversible(button);
            card->addWidget(fullWidthButton(button, card));
            // The return acts on the reservation as it stands now.
            connect(button, &QAbstractButton::clicked, this, [this, id = bank.id] {
                if (!m_state || !m_shownBanks.contains(id))
                    return;
                m_state->askToReturn(m_shownBanks.value(id));
                confirmReturn();
            });
            return card;
        });
        const auto setText = [card](const char *name, const QString &text) {
            auto *label = card->findChild<QLabel *>(QLatin1String(name));
            if (label->text() != text)
                label->setText(text);
        };
        setText("appName", UnlistedBanksState::appName(bank));
        setText("offerName", UnlistedBanksState::offerName(bank));
        card->findChild<InventoryCountRow *>()->setValue(QString::number(bank.codes.size()));
        auto *button = card->findChild<kit::KippetActionButton *>(QStringLiteral("return"));
        if (button->text() != UnlistedBanksState::returnTitle(bank))
            button->setText(UnlistedBanksState::returnTitle(bank));
        m_returns.append(button);
    }
}

void UnlistedBanksSheet::confirmReturn()
{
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
        if (state && state->returning())
            state->cancelReturn();
    });
    m_confirmation = dialog;
    dialog->open();
}

void UnlistedBanksSheet::refresh()
{
    if (!m_state)
        return;
    const UnlistedBanksState &s = *m_state;
    updateCards();
    m_empty->setVisible(s.banks().isEmpty());
    for (kit::KippetActionButton *button : m_returns)
        button->setEnabled(s.canAct());
    showLine(m_waiting, s.waitingLine());
    showCallout(m_error, s.errorMessage());
    m_sync->setEnabled(s.canAct());
}

} // namespace kippet::offermgmt

#include "moc_UnlistedBanksSheet.cpp"

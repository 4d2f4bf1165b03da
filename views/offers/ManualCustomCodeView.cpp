/*
 * Lays out the custom code sheet and ties its widgets to the state it owns. Typing goes to the
 * state's setters, the state answers with changed, and refresh writes the state back into the
 * widgets, so the state is the one source of what is shown. Continue submits, and the sheet is
 * accepted only when the state asks for dismissal; Cancel rejects it directly.
 */
#include "views/offers/ManualCustomCodeView.h"

#include "platform/appearance/Palette.h"
#include "views/offers/OfferClassifyForm.h"
#include "views/offers/OfferFormParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kippet::offers {

using namespace kippet::kit;

ManualCustomCodeView::ManualCustomCodeView(CustomCodeState *state, QWidget *parent)
    : KippetSheet(parent)
    , m_state(state)
{
    // Reparenting gives the sheet ownership, so the state lives exactly as long as the sheet
    // unless it is deleted earlier, and the raw pointer kept here stays usable.
    state->setParent(this);
    setMinimumSize(480, 720);
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);

    // The title over the sheet's content ("Add a Custom Code").
    m_title = formLabel({}, TextStyle::Headline, Color::kippetInk, this);
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setContentsMargins(16, 14, 16, 4);
    contentLayout()->addWidget(m_title);

    auto *entries = new FormCanvas(this);
    entries->sections()->setSpacing(12);
    m_code = formField(QStringLiteral("Custom code from App Store Connect"), entries);
    m_link = formField(QStringLiteral("Apple redemption link \u00b7 optional"), entries);
    m_linkCaption = formLabel(CustomCodeState::linkCaption, TextStyle::Caption, secondaryText, entries);
    entries->sections()->addWidget(m_code);
    entries->sections()->addWidget(m_link);
    entries->sections()->addWidget(m_linkCaption);
    contentLayout()->addWidget(entries);

    m_form = new OfferClassifyForm(state->form(), this);
    // The form takes the spare height and scrolls by itself, so the code fields above and the
    // error and buttons below stay in view.
    contentLayout()->addWidget(m_form, 1);

    m_error = formLabel({}, TextStyle::Callout, Color::kippetDanger, this);
    m_error->setContentsMargins(16, 8, 16, 8);
    contentLayout()->addWidget(m_error);

    // The footer: Cancel, then Continue (Return) at the trailing edge.
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 8, 16, 16);
    buttons->setSpacing(8);
    m_cancel = makeHeaderButton(QStringLiteral("Cancel"), this);
    // Keeps a focused Cancel from becoming the default button, so that Return stays with Continue.
    m_cancel->setAutoDefault(false);
    m_continue = makeHeaderDefaultButton(QStringLiteral("Continue"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);
    contentLayout()->addLayout(buttons);
    setDefaultButton(m_continue);
    setCloseButton(m_cancel);

    // textEdited fires for the user's typing but not for setText, so text written back by refresh
    // cannot loop into the setters.
    connect(m_code, &QLineEdit::textEdited, state, &CustomCodeState::setCode);
    connect(m_link, &QLineEdit::textEdited, state, &CustomCodeState::setRedeemURL);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_continue, &QPushButton::clicked, this, [this] {
        // submit does not check the entries, so the check belongs here, at the moment of the
        // click.
        if (m_state->canContinue())
            m_state->submit();
    });
    // Sent only after a committed import. On a refusal the sheet stays open, and the controller's
    // message appears through refresh.
    connect(state, &CustomCodeState::dismissRequested, this, &QDialog::accept);
    connect(state, &CustomCodeState::changed, this, &ManualCustomCodeView::refresh);
    refresh();
}

// Runs on each change of the state, including single keystrokes, so it only reads from the state
// and never calls its setters.
void ManualCustomCodeView::refresh()
{
    setWindowTitle(m_state->title());
    m_title->setText(m_state->title());
    showText(m_code, m_state->code());
    showText(m_link, m_state->redeemURL());
    // The link field and its caption go together: both show for the production environment and
    // hide for the others, such as sandbox. Hiding does not clear the typed link.
    m_link->setVisible(m_state->showsLinkField());
    m_linkCaption->setVisible(m_state->showsLinkField());
    const QString error = m_state->importError();
    m_error->setText(error);
    // An empty error hides the label, so its margins take no room above the buttons.
    m_error->setVisible(!error.isEmpty());
    m_continue->setEnabled(m_state->canContinue());
}

} // namespace kippet::offers

#include "moc_ManualCustomCodeView.cpp"

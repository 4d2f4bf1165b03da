/*
 * Draws the offer classification form from its state and sends the user's edits back to it. The
 * constructor builds all sections, rows and toggles once; afterwards refresh, run on each changed
 * signal, fills them and shows or hides them by the state's answers. Which fields apply, what is
 * valid and what the messages say is decided in the state, so the widgets hold no rules of their
 * own. The outer form only puts these sections into a scroll area.
 */
#include "views/offers/OfferClassifyForm.h"

#include "kit/KippetDisclosureGroup.h"
#include "kit/OutsideText.h"
#include "platform/appearance/Palette.h"
#include "views/offers/OfferFormParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kippet::offers {

using namespace kippet::kit;

namespace {

// Wires one direction only, from typing to the given setter; refresh brings the value back.
// Because textEdited ignores setText, the two directions do not feed each other. The setter must
// take a single string, so fields such as prices and limits arrive in the state as raw text.
QLineEdit *boundField(const QString &label, QWidget *parent, OfferClassifyState *state,
                      void (OfferClassifyState::*setter)(const QString &))
{
    QLineEdit *field = formField(label, parent);
    QObject::connect(field, &QLineEdit::textEdited, state, setter);
    return field;
}

// The counterpart of boundField for choices: the picker reports the chosen value to the state,
// while its rows and current value are supplied by refresh, as they can change with the other
// fields.
ChoicePicker *boundPicker(const QString &label, QWidget *parent, OfferClassifyState *state,
                          void (OfferClassifyState::*chooser)(const QString &))
{
    auto *picker = new ChoicePicker(label, parent);
    QObject::connect(picker, &ChoicePicker::chosen, state, chooser);
    return picker;
}

} // namespace

// The order of the blocks below is the order on screen. A new field needs three things: its widget
// bound to a setter, a row in its section, and a line in refresh that shows its value.
OfferClassifySections::OfferClassifySections(OfferClassifyState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    using S = OfferClassifyState;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto *intro = new FormSection({}, {}, this);
    intro->addRow(formLabel(S::introText, TextStyle::Footnote, secondaryText, intro));
    layout->addWidget(intro);

    m_import = new FormSection(QStringLiteral("Import"), {}, this);
    m_file = formLabel(state->inputs().filename, TextStyle::Body, Color::kippetInk, m_import);
    m_count = formLabel(QLocale().toString(state->inputs().codeCount), TextStyle::Body, Color::kippetInk, m_import);
    m_import->addRow(QStringLiteral("File"), m_file);
    m_import->addRow(QStringLiteral("Codes"), m_count);
    layout->addWidget(m_import);

    m_people = new FormSection(QStringLiteral("What people see"), S::publicNameFooter, this);
    m_name = boundField(QStringLiteral("Public offer name"), m_people, state, &S::setName);
    m_people->addRow(QStringLiteral("Public offer name"), m_name);
    layout->addWidget(m_people);

    m_apple = new FormSection(QStringLiteral("Apple details \u00b7 optional"), {}, this);
    m_reference = boundField(QStringLiteral("Apple reference name"), m_apple, state, &S::setReferenceName);
    m_productKind = boundPicker(QStringLiteral("Code unlocks"), m_apple, state, &S::chooseProductKind);
    m_appleWarning = formLabel(S::appleExpiryWarning, TextStyle::Callout, Color::kippetWarning, m_apple);
    m_iapName = boundField(QStringLiteral("In-app purchase name"), m_apple, state, &S::setIapName);
    m_iapProductId = boundField(QStringLiteral("Product ID / SKU"), m_apple, state, &S::setIapProductId);
    m_duration = boundPicker(QStringLiteral("Subscription duration"), m_apple, state, &S::chooseSubscriptionDuration);
    m_offerKind = boundPicker(QStringLiteral("Offer type"), m_apple, state, &S::chooseOfferKind);
    m_offerDuration = boundPicker(QStringLiteral("Offer duration"), m_apple, state, &S::chooseOfferDuration);
    m_autoRenew = boundPicker(QStringLiteral("Automatic renewal"), m_apple, state, &S::chooseAutoRenew);
    m_intro = boundPicker(QStringLiteral("Introductory offers"), m_apple, state, &S::chooseIntroOffers);
    m_renewalNote = formLabel({}, TextStyle::Caption, secondaryText, m_apple);
    // Widgets were created above and get their place only here, so the order of these calls sets
    // the order of the rows.
    m_apple->addRow(QStringLiteral("Apple reference name"), m_reference);
    m_apple->addRow(QStringLiteral("Code unlocks"), m_productKind);
    m_apple->addRow(m_appleWarning);
    m_apple->addRow(QStringLiteral("In-app purchase name"), m_iapName);
    m_apple->addRow(QStringLiteral("Product ID / SKU"), m_iapProductId);
    m_apple->addRow(QStringLiteral("Subscription duration"), m_duration);
    m_apple->addRow(QStringLiteral("Offer type"), m_offerKind);
    m_apple->addRow(QStringLiteral("Offer duration"), m_offerDuration);
    m_apple->addRow(QStringLiteral("Automatic renewal"), m_autoRenew);
    m_apple->addRow(QStringLiteral("Introductory offers"), m_intro);
    m_apple->addRow(m_renewalNote);
    layout->addWidget(m_apple);

    m_price = new FormSection(QStringLiteral("Price"), S::priceFooter, this);
    m_regular = boundField(QStringLiteral("Regular price \u00b7 optional"), m_price, state, &S::setOriginalPriceText);
    m_deal = boundField(QStringLiteral("Offer price \u00b7 optional"), m_price, state, &S::setDealPriceText);
    m_free = formLabel(QStringLiteral("Free"), TextStyle::Body, Color::kippetInk, m_price);
    m_currency =
        boundField(QStringLiteral("Currency code \u00b7 needed for prices (USD)"), m_price, state, &S::setCurrencyCode);
    m_price->addRow(QStringLiteral("Regular price"), m_regular);
    // Two rows share the title Offer price: the editable field and the fixed word Free. refresh
    // shows exactly one of them.
    m_price->addRow(QStringLiteral("Offer price"), m_deal);
    m_price->addRow(QStringLiteral("Offer price"), m_free);
    m_price->addRow(QStringLiteral("Currency code"), m_currency);
    layout->addWidget(m_price);

    m_codes = new FormSection(QStringLiteral("Code options"), S::codeOptionsFooter, this);
    m_codeKind = boundPicker(QStringLiteral("Code kind"), m_codes, state, &S::chooseCodeKind);
    m_customNote = formLabel(S::customNote, TextStyle::Caption, secondaryText, m_codes);
    m_customError = formLabel(S::customCountError, TextStyle::Body, Color::kippetDanger, m_codes);
    m_environment = boundPicker(QStringLiteral("Environment"), m_codes, state, &S::chooseEnvironment);
    m_sandbox = formLabel(S::sandboxLabel, TextStyle::Caption, Color::kippetWarning, m_codes);
    // The optional wording is just the starting label; refresh replaces it with the one the state
    // gives, which can differ.
    m_expiration = boundField(S::optionalExpirationLabel, m_codes, state, &S::setExpiration);
    m_guidance = formLabel({}, TextStyle::Caption, secondaryText, m_codes);
    m_missing = formLabel({}, TextStyle::Callout, Color::kippetDanger, m_codes);
    m_codes->addRow(QStringLiteral("Code kind"), m_codeKind);
    m_codes->addRow(m_customNote);
    m_codes->addRow(m_customError);
    m_codes->addRow(QStringLiteral("Environment"), m_environment);
    m_codes->addRow(m_sandbox);
    m_codes->addRow(S::optionalExpirationLabel, m_expiration);
    m_codes->addRow(m_guidance);
    m_codes->addRow(m_missing);
    layout->addWidget(m_codes);

    auto *eligibility = new FormSection({}, {}, this);
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 6, 0, 0);
    // A toggle is made for each known eligibility code up front, and refresh later hides those
    // that do not apply, so no toggles are created or deleted while the form is in use.
    for (const QString &code : customerEligibilityCodes()) {
        auto *toggle = new QCheckBox(customerEligibilityLabel(code), content);
        // The code is captured by value because the toggle outlives the loop. toggled also fires
        // when the program changes the box, which is why refresh blocks signals there.
        connect(toggle, &QCheckBox::toggled, state, [state, code](bool on) { state->setEligibility(code, on); });
        // The map from code to toggle lets refresh find the box for a code without relying on its
        // label.
        m_toggles.insert(code, toggle);
        contentLayout->addWidget(toggle);
    }
    m_territories = boundField(QStringLiteral("Apple territory codes \u00b7 USA, GBR"), content, state,
                               &S::setTerritoryCodesText);
    m_limit = boundField(QStringLiteral("Apple total redemption limit \u00b7 optional"), content, state,
                         &S::setRedemptionLimitText);
    contentLayout->addWidget(m_territories);
    contentLayout->addWidget(m_limit);
    contentLayout->addWidget(formLabel(S::eligibilityNote, TextStyle::Caption, secondaryText, content));
    m_eligibility = new KippetDisclosureGroup(S::eligibilityTitle, content, false, eligibility);
    eligibility->addRow(m_eligibility);
    layout->addWidget(eligibility);

    // The closing message has a section to itself, so that the whole section can vanish when there
    // is nothing to say.
    m_closingSection = new FormSection({}, {}, this);
    m_closing = formLabel({}, TextStyle::Callout, Color::kippetDanger, m_closingSection);
    m_closingSection->addRow(m_closing);
    layout->addWidget(m_closingSection);

    connect(state, &OfferClassifyState::changed, this, &OfferClassifySections::refresh);
    // The signal reports later changes only, so the first filling has to be done by hand.
    refresh();
}

void OfferClassifySections::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_state && !m_state->isShown()) {
        m_eligibility->setExpanded(false); // collapsed each time the form shows
        m_state->setShown(true);
    }
}

void OfferClassifySections::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
}

// Rewrites the whole form from the state whatever has changed, so no setter has to know which
// widgets it affects. Rows are hidden, not emptied: a value typed into a field that no longer
// applies stays in the state until the state itself drops it.
void OfferClassifySections::refresh()
{
    if (!m_state)
        return;
    const OfferClassifyState &s = *m_state;
    const OfferClassifyFields &f = s.fields();
    m_import->setVisible(s.showsImportSection());
    m_file->setText(kit::outsideDisplayText(s.inputs().filename));
    // QLocale groups digits the way the user's locale does, so 1500 codes read 1,500 in US
    // English.
    m_count->setText(QLocale().toString(s.inputs().codeCount));
    m_people->setVisible(s.showsPublicName());
    showText(m_name, f.name);
    showText(m_reference, f.referenceName);
    // The rows are passed along with the value, since the choices on offer may depend on the other
    // fields.
    m_productKind->show(s.productKindRows(), s.productKindValue());
    m_apple->setRowShown(m_appleWarning, s.showsAppleExpiryWarning());
    m_apple->setRowShown(m_iapName, s.showsPurchaseFields());
    m_apple->setRowShown(m_iapProductId, s.showsPurchaseFields());
    showText(m_iapName, f.iapName);
    showText(m_iapProductId, f.iapProductId);
    m_apple->setRowShown(m_duration, s.showsSubscriptionDuration());
    m_duration->show(s.subscriptionDurationRows(), s.subscriptionDurationValue());
    m_offerKind->show(s.offerKindRows(), s.offerKindValue());
    // The four rows describe the terms of a subscription and appear or vanish together. The casts
    // give the braced list one element type, which the loop needs because pickers and a label have
    // different pointer types.
    for (QWidget *row : {static_cast<QWidget *>(m_offerDuration), static_cast<QWidget *>(m_autoRenew),
                         static_cast<QWidget *>(m_intro), static_cast<QWidget *>(m_renewalNote)})
        m_apple->setRowShown(row, s.showsSubscriptionTerms());
    m_offerDuration->show(s.offerDurationRows(), s.offerDurationValue());
    m_autoRenew->show(s.autoRenewRows(), s.autoRenewValue());
    m_intro->show(s.introOfferRows(), s.introOfferValue());
    m_renewalNote->setText(s.renewalNote());

    showText(m_regular, f.originalPriceText);
    showText(m_deal, f.dealPriceText);
    showText(m_currency, f.currencyCode);
    // The two calls test opposite conditions, so the editable price and the word Free never show
    // together and one of them always does.
    m_price->setRowShown(m_deal, !s.dealPriceIsFree());
    m_price->setRowShown(m_free, s.dealPriceIsFree());

    m_codeKind->show(s.codeKindRows(), f.codeKind);
    // Disabled pickers still show their value, so the user can see a choice that cannot be
    // changed.
    m_codeKind->setEnabled(s.codeKindEnabled());
    m_codes->setRowShown(m_customNote, s.showsCustomNote());
    m_codes->setRowShown(m_customError, s.showsCustomCountError());
    m_environment->show(s.environmentRows(), f.environment);
    m_environment->setEnabled(s.environmentEnabled());
    m_codes->setRowShown(m_sandbox, s.showsSandboxLabel());
    // Unlike the plain text fields, this text comes from the state's own getter and not straight
    // from the fields.
    showText(m_expiration, s.expirationText());
    m_expiration->setEnabled(s.expirationEnabled());
    // The same wording goes to assistive technology and, below, to the visible row label, so the
    // two agree on how the field is described.
    m_expiration->setAccessibleName(s.expirationLabel());
    m_expiration->setPlaceholderText(QStringLiteral("MM/DD/YYYY"));
    // labelFor may give null, so the row title is changed only if there is one.
    if (QLabel *label = m_codes->labelFor(m_expiration))
        label->setText(s.expirationLabel());
    m_guidance->setText(s.expirationGuidance());
    // The text is set even while the row is hidden, so it is right by the time the next line shows
    // it.
    m_missing->setText(s.missingExpirationText());
    m_codes->setRowShown(m_missing, s.showsMissingExpiration());

    // Visibility and tick come from different places: the state's admitted codes decide which
    // boxes show, the stored fields decide which are ticked. With one code admitted and two
    // stored, one box shows ticked and the other is ticked but hidden.
    const QStringList admitted = s.eligibilityCodes();
    for (auto it = m_toggles.begin(); it != m_toggles.end(); ++it) {
        // setChecked emits toggled, which would call setEligibility from inside a refresh. The
        // blocker lasts for one pass of the loop, so later clicks by the user are reported again.
        const QSignalBlocker blocker(it.value());
        it.value()->setVisible(admitted.contains(it.key()));
        it.value()->setChecked(f.customerEligibility.contains(it.key()));
    }
    showText(m_territories, f.territoryCodesText);
    showText(m_limit, f.redemptionLimitText);
    // This field sits in the disclosure group's plain layout and not in a section row, so it is
    // hidden directly instead of through setRowShown.
    m_limit->setVisible(s.showsRedemptionLimit());

    const QString closing = s.closingMessage();
    m_closing->setText(closing);
    // Hiding only the label would leave an empty section at the end of the form.
    m_closingSection->setVisible(!closing.isEmpty());
}

OfferClassifyForm::OfferClassifyForm(OfferClassifyState *state, QWidget *parent)
    : QScrollArea(parent)
{
    // The canvas is made without a parent because setWidget below takes ownership of it.
    auto *canvas = new FormCanvas;
    m_sections = new OfferClassifySections(state, canvas);
    canvas->sections()->addWidget(m_sections);
    // The stretch takes up spare height, so a short form stays at the top instead of spreading
    // out.
    canvas->sections()->addStretch();
    setWidget(canvas);
    // Lets the canvas follow the width of the scroll area; without it the canvas would keep its
    // own size when the sheet is resized.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    useKitPalette(this);
}

} // namespace kippet::offers

#include "moc_OfferClassifyForm.cpp"

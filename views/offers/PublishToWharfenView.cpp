/*
 * Draws the publish sheet as a thin layer over its state object, which holds the choices. The
 * factory gathers the inputs, the constructor builds and wires the widgets once, and refresh()
 * copies the state into them. Control runs in a circle: an edit calls a setter on the state, the
 * state emits changed(), and refresh() goes over the whole sheet again. Signals of the check box,
 * the count and the disclosure group are blocked while refresh() writes them, so the circle does
 * not feed itself. Showing the sheet calls appeared() on the state, and the dialog's finished
 * signal calls disappeared().
 */
#include "views/offers/PublishToWharfenView.h"

#include "kit/AppleVerificationBadge.h"
#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetSpinner.h"
#include "kit/OutsideText.h"
#include "platform/appearance/Palette.h"
#include "views/offers/OfferClassifyForm.h"
#include "views/offers/OfferFormParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kippet::offers {

using namespace kippet::kit;


PublishToWharfenView *makePublishSheet(KippetController *controller, PromoOffer *offer, QWidget *parent)
{
    // The optional inputs are values read at this moment, so a later change of the controller's
    // selection or draft does not reach a sheet that is already open through them. The sync
    // controller and the offer go in as pointers instead.
    PublishSheetInputs inputs;
    inputs.sync = controller->wharfen();
    inputs.offer = offer;
    inputs.preferredProductID = controller->selectedProductID();
    inputs.importReview = controller->draftForOffer(offer);
    inputs.appDownloadProductID = controller->appDownloadImportProductID();
    // The state is made without a parent because the view adopts it in its constructor. The view
    // in turn belongs to the given parent widget, or to the caller when that is null.
    return new PublishToWharfenView(new PublishSheetState(std::move(inputs)), parent);
}

PublishToWharfenView::PublishToWharfenView(PublishSheetState *state, QWidget *parent)
    : KippetSheet(parent)
    , m_state(state)
{
    // From here the state lives as long as the sheet, which is why the connections below can use
    // it as sender and receiver without being undone by hand.
    state->setParent(this);
    setWindowTitle(QStringLiteral("Import Codes"));
    setMinimumSize(440, 420);
    // The starting height depends on the state: 480 with "More options" closed, 680 with it open.
    resize(500, state->idealHeight());
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    auto *title = formLabel(QStringLiteral("Import Codes"), TextStyle::Headline, Color::kippetInk, header);
    title->setFont(fontFor(TextStyle::Headline));
    m_cancel = makeHeaderButton(QString(), header);
    headerLayout->addWidget(title, 1);
    headerLayout->addWidget(m_cancel);
    contentLayout()->addWidget(header);
    m_divider = new KippetDivider(this);
    contentLayout()->addWidget(m_divider);

    // The form.
    auto *canvas = new FormCanvas;
    m_main = new FormSection({}, {}, canvas);
    m_appName = formLabel({}, TextStyle::Body, Color::kippetInk, m_main);
    m_appLeft = formLabel(PublishSheetState::appLeftCaption, TextStyle::Caption, secondaryText, m_main);
    m_appPicker = new ChoicePicker(QStringLiteral("App"), m_main);
    m_codesOnly = formLabel(PublishSheetState::codesOnlyCaption, TextStyle::Caption, secondaryText, m_main);
    m_environment = new ChoicePicker(QStringLiteral("Code environment"), m_main);
    m_name = formField(QStringLiteral("Offer name"), m_main);
    m_codes = formLabel({}, TextStyle::Body, Color::kippetInk, m_main);
    m_codeKind = new ChoicePicker(QStringLiteral("Code kind"), m_main);
    m_appleRow = new QWidget(m_main);
    auto *appleLayout = new QHBoxLayout(m_appleRow);
    appleLayout->setContentsMargins(0, 0, 0, 0);
    appleLayout->setSpacing(12);
    // The batch as Apple reports it; beside it the check, a spinner while
    // it runs.
    m_appleBadge = new AppleVerificationBadge({}, m_appleRow);
    m_checkAgain = new QPushButton(QStringLiteral("Check Again"), m_appleRow);
    m_checkAgain->setFlat(true);
    m_checkSpinner = new KippetSpinner(m_appleRow);
    m_checkSpinner->setAccessibleName(QStringLiteral("Checking with Apple"));
    appleLayout->addWidget(m_appleBadge);
    appleLayout->addWidget(m_checkAgain);
    appleLayout->addWidget(m_checkSpinner);
    appleLayout->addStretch(1);
    m_appleMessage = formLabel({}, TextStyle::Caption, secondaryText, m_main);
    m_summary = formLabel({}, TextStyle::Caption, secondaryText, m_main);
    m_expiration = formField(QStringLiteral("Apple expiration \u00b7 MM/DD/YYYY"), m_main);
    m_guidance = formLabel({}, TextStyle::Caption, secondaryText, m_main);
    m_productKind = new ChoicePicker(QStringLiteral("Code unlocks"), m_main);
    // The addRow calls fix the order of the rows. Every row is built here once, including those
    // that exclude each other, and refresh() decides which of them show.
    m_main->addRow(QStringLiteral("App"), m_appName);
    m_main->addRow(m_appLeft);
    m_main->addRow(QStringLiteral("App"), m_appPicker);
    m_main->addRow(m_codesOnly);
    m_main->addRow(QStringLiteral("Code environment"), m_environment);
    m_main->addRow(QStringLiteral("Offer name"), m_name);
    m_main->addRow(QStringLiteral("Codes"), m_codes);
    m_main->addRow(QStringLiteral("Code kind"), m_codeKind);
    m_main->addRow(QStringLiteral("Apple check"), m_appleRow);
    m_main->addRow(m_appleMessage);
    m_main->addRow(m_summary);
    m_main->addRow(QStringLiteral("Apple expiration \u00b7 MM/DD/YYYY"), m_expiration);
    m_main->addRow(m_guidance);
    m_main->addRow(QStringLiteral("Code unlocks"), m_productKind);
    canvas->sections()->addWidget(m_main);

    m_promo = new FormSection(QStringLiteral("Promo Page"), {}, canvas);
    m_share = new QCheckBox(QStringLiteral("Show on Promo Page"), m_promo);
    m_webCount = new KippetCountRow(QStringLiteral("Promo Page codes"), 0, 1, 1, true, m_promo);
    m_promoCaption = formLabel({}, TextStyle::Caption, secondaryText, m_promo);
    m_promoReason = formLabel({}, TextStyle::Caption, secondaryText, m_promo);
    m_promo->addRow(m_share);
    m_promo->addRow(m_webCount);
    m_promo->addRow(m_promoCaption);
    m_promo->addRow(m_promoReason);
    canvas->sections()->addWidget(m_promo);

    auto *moreSection = new FormSection({}, {}, canvas);
    m_more = new KippetDisclosureGroup(
        QStringLiteral("More options"),
        formLabel(PublishSheetState::moreOptionsCaption, TextStyle::Caption, secondaryText), false, moreSection);
    moreSection->addRow(m_more);
    canvas->sections()->addWidget(moreSection);

    m_target = new FormSection(QStringLiteral("Add codes to"), {}, canvas);
    m_offerPicker = new ChoicePicker(QStringLiteral("Offer"), m_target);
    m_target->addRow(QStringLiteral("Offer"), m_offerPicker);
    canvas->sections()->addWidget(m_target);
    // These sections get the state's own form object, so their edits need no connection in the
    // list below.
    m_sections = new OfferClassifySections(state->form(), canvas);
    canvas->sections()->addWidget(m_sections);

    m_restart = new FormSection({}, {}, canvas);
    auto *restart = new QPushButton(QStringLiteral("Review Details and Start Again"), m_restart);
    m_restart->addRow(restart);
    m_restart->addRow(formLabel(PublishSheetState::restartCaption, TextStyle::Caption, secondaryText, m_restart));
    canvas->sections()->addWidget(m_restart);
    // The stretch takes up the spare height, which keeps the sections together at the top when the
    // form is shorter than the viewport.
    canvas->sections()->addStretch();

    auto *scroll = new QScrollArea(this);
    // The canvas was created without a parent; setWidget() makes the scroll area the owner of the
    // widget it is handed.
    scroll->setWidget(kit::fittingScrollContent(canvas));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    contentLayout()->addWidget(scroll, 1);

    // The bottom bar.
    auto *bar = new FormCanvas(this);
    bar->sections()->setSpacing(10);
    m_message = formLabel({}, TextStyle::Callout, Color::kippetDanger, bar);
    m_import = new KippetActionButton(QStringLiteral("Done"), {},
                                      KippetActionButtonStyle{KippetActionButtonStyle::Kind::Primary,
                                                              Color::kippetAccent},
                                      bar);
    setFullWidthButtons(bar, true);
    bar->sections()->addWidget(m_message);
    bar->sections()->addWidget(m_import);
    contentLayout()->addWidget(bar);

    // Publishing can't be taken back: Done takes Return only while focused.
    markIrreversible(m_import);
    setCloseButton(m_cancel);
    // Escape and the window's close keep the staged import, to be finished
    // later from the sidebar; only the Cancel button discards it.

    // Input goes to the state.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state->cancel(); });
    // The state is asked again at the click, so an import does not rest on the button's enabled
    // look alone. The returned task is not awaited and its result is dropped: progress comes back
    // through changed(), and the end through dismissRequested().
    connect(m_import, &QPushButton::clicked, this, [this] {
        if (m_state->canImport())
            m_state->importCodes();
    });
    connect(m_appPicker, &ChoicePicker::chosen, state, &PublishSheetState::chooseApp);
    connect(m_environment, &ChoicePicker::chosen, state, &PublishSheetState::chooseEnvironment);
    connect(m_codeKind, &ChoicePicker::chosen, state, &PublishSheetState::chooseCodeKind);
    connect(m_productKind, &ChoicePicker::chosen, state, &PublishSheetState::chooseProductKind);
    connect(m_offerPicker, &ChoicePicker::chosen, state, &PublishSheetState::chooseOffer);
    // textEdited fires for the user's typing but not for setText(), so putting the state's text
    // into these two fields does not call their setters again.
    connect(m_name, &QLineEdit::textEdited, state, &PublishSheetState::setName);
    connect(m_expiration, &QLineEdit::textEdited, state, &PublishSheetState::setExpiration);
    connect(m_checkAgain, &QPushButton::clicked, state, &PublishSheetState::checkAgain);
    connect(m_share, &QCheckBox::toggled, state, &PublishSheetState::setPublishToWebsite);
    // The row counts in int and the state in qint64, so the value widens here; refresh() has to
    // narrow it on the way back.
    connect(m_webCount, &KippetCountRow::valueChanged, state, [state](int value) { state->setWebCount(value); });
    connect(m_more, &KippetDisclosureGroup::expandedChanged, state, &PublishSheetState::setMoreOptions);
    connect(restart, &QPushButton::clicked, state, &PublishSheetState::restartReview);
    connect(state, &PublishSheetState::changed, this, &PublishToWharfenView::refresh);
    // The last refresh() may have locked the sheet while the state was busy, so it is unlocked
    // before accept().
    connect(state, &PublishSheetState::dismissRequested, this, [this] {
        setDismissible(true);
        accept();
    });
    // QDialog emits finished for accept and reject alike, so the state hears of the closing
    // whichever way it came about.
    connect(this, &QDialog::finished, state, &PublishSheetState::disappeared);
    // No changed() has reached the view yet, so the first drawing is done by hand.
    refresh();
}

PublishToWharfenView::~PublishToWharfenView()
{
    // This body runs before the base class deletes the child widgets, so focus is given up while
    // they still exist.
    releaseFocusWithin(this);
}

void PublishToWharfenView::showEvent(QShowEvent *event)
{
    KippetSheet::showEvent(event);
    // Called on showing and not in the constructor, so a sheet that is built but not shown starts
    // no Apple check. A widget can be shown more than once, so appeared() has to bear repeated
    // calls.
    m_state->appeared();
}

void PublishToWharfenView::refresh()
{
    const PublishSheetState &s = *m_state;
    const bool pending = s.isPending();
    const bool busy = s.isBusy();
    setDismissible(s.canDismiss());
    m_cancel->setText(s.cancelLabel());
    m_cancel->setEnabled(!busy);

    const auto row = s.appRow();
    // The name shows for two of the three cases. With savedWithoutApp, the name and the caption
    // below it are shown and the picker is hidden; with fixed, the name stands alone; with picker,
    // the picker replaces it.
    m_main->setRowShown(m_appName, row != PublishSheetState::AppRow::picker);
    m_appName->setText(kit::outsideDisplayText(s.appName()));
    m_main->setRowShown(m_appLeft, row == PublishSheetState::AppRow::savedWithoutApp);
    m_main->setRowShown(m_appPicker, row == PublishSheetState::AppRow::picker);
    m_appPicker->show(s.appRows(), s.productID());
    m_appPicker->setEnabled(s.appPickerEnabled());
    m_main->setRowShown(m_codesOnly, s.showsCodesOnlyBlock());
    m_main->setRowShown(m_environment, s.showsEnvironmentPicker());
    m_environment->show(PublishSheetState::environmentChoiceRows(), s.environmentChoice());
    showText(m_name, s.fields().name);
    m_name->setEnabled(s.nameEnabled());
    m_codes->setText(QLocale().toString(s.unusedCount()));
    m_main->setRowShown(m_codeKind, s.needsCodeKindChoice());
    m_codeKind->show(PublishSheetState::codeKindChoiceRows(), s.codeKindChoice());
    VerificationBadgeInputs badge;
    badge.batch = s.appleVerification();
    m_appleBadge->setInputs(std::move(badge));
    // Button and spinner take turns in the same row. Both need showsCheckAgain(); when that holds,
    // a running check shows the spinner and hides the button, and its end swaps them back.
    m_checkAgain->setVisible(s.showsCheckAgain() && !s.checkingApple());
    m_checkSpinner->setVisible(s.showsCheckAgain() && s.checkingApple());
    m_checkAgain->setEnabled(s.checkAgainEnabled());
    m_main->setRowShown(m_appleMessage, s.appleCheckMessage().has_value());
    m_appleMessage->setText(s.appleCheckMessage().value_or(QString()));
    // The summary and the "Code unlocks" picker further down exclude each other:
    // needsPurchaseChoice() hides this row and shows that one.
    m_main->setRowShown(m_summary, !s.needsPurchaseChoice());
    m_summary->setText(s.purchaseSummaryText());
    m_main->setRowShown(m_expiration, s.showsExpirationField());
    m_main->setRowShown(m_guidance, s.showsExpirationField());
    showText(m_expiration, s.fields().expirationText());
    m_guidance->setText(s.details().expirationGuidance());
    m_main->setRowShown(m_productKind, s.needsPurchaseChoice());
    m_productKind->show(s.form()->productKindRows(), s.form()->productKindValue());

    {
        // setChecked() emits toggled when the value changes, which would call
        // setPublishToWebsite() in the middle of this refresh. The braces end the blocking before
        // the next widget is touched.
        const QSignalBlocker blocker(m_share);
        m_share->setChecked(s.publishToWebsite());
    }
    m_share->setEnabled(s.promoPageEnabled());
    m_promo->setRowShown(m_webCount, s.publishToWebsite());
    // The limit is cut to the int range before the cast: a maximum of 3,000,000,000 becomes
    // 2,147,483,647 and does not wrap to a negative number. The range goes in before the value, so
    // the value meets the current limits.
    m_webCount->setRange(1, int(std::min<qint64>(s.webCountMaximum(), std::numeric_limits<int>::max())));
    // Set only when the state holds another number: one being typed stays.
    if (const int shown = int(std::clamp<qint64>(s.webCount(), 0, std::numeric_limits<int>::max()));
        m_webCount->value() != shown) {
        // Reached when the two numbers differ: state 12 and row 12 skip this, state 12 and row 5
        // write 12. The blocker keeps that write from returning to setWebCount().
        const QSignalBlocker blocker(m_webCount);
        m_webCount->setValue(shown);
    }
    m_webCount->setEnabled(!pending);
    const QStringList captions = s.promoPageCaptions();
    // QStringList::value() gives an empty string past the end, so a short list needs no check
    // here. With one caption, the first label gets it, the second is emptied and its row is
    // hidden.
    m_promoCaption->setText(captions.value(0));
    m_promoReason->setText(captions.value(1));
    m_promo->setRowShown(m_promoReason, captions.size() > 1);

    {
        // Without the blocker, expandedChanged could send the state's own value back into
        // setMoreOptions().
        const QSignalBlocker blocker(m_more);
        m_more->setExpanded(s.moreOptions());
    }
    m_target->setVisible(s.moreOptions());
    m_offerPicker->show(s.offerRows(), s.poolID());
    // The section follows "More options", but its offer row also needs a chosen app, since the
    // offer rows are empty without one.
    m_target->setRowShown(m_offerPicker, s.selectedProduct().has_value());
    m_offerPicker->setEnabled(s.appPickerEnabled());
    m_sections->setVisible(s.moreOptions());
    // A saved publication is locked to its choices, so the sections can still be opened and read
    // but not edited.
    m_sections->setEnabled(!pending);
    m_restart->setVisible(s.showsRestart());

    const QString message = s.messageLine();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_import->setText(s.importLabel());
    // Busy and enabled come from separate questions: submitting() drives the busy look,
    // canImport() whether the button can be pressed.
    m_import->setBusy(s.submitting());
    m_import->setEnabled(s.canImport());
    setMinimumHeight(420);
}

} // namespace kippet::offers

#include "moc_PublishToWharfenView.cpp"

/*
 * Runs the dialog for handing out promo codes, drawing everything from a HandoutSheetState. The
 * constructor builds the fixed frame once and ends with a first render(). From then on clicks go
 * into the state, its change signals queue a render(), and render() picks the panel for the
 * state's current phase. A builder such as quantityPanel() makes a panel and names the children
 * that can change; the matching update function finds them by those names and refreshes them.
 * However the dialog closes, its finished signal tells the state.
 */
#include "views/handout/HandoutSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetKeyedParts.h"
#include "kit/KippetLayout.h"
#include "kit/KippetMarks.h"
#include "kit/KippetShareMenu.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "kit/KippetTickets.h"
#include "kit/OutsideText.h"
#include "library/qr/PromoQRCodeView.h"
#include "views/handout/HandoutParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kippet::handout {

using kit::TextStyle;

namespace {

constexpr int qrSide = 230;
constexpr int ticketWidth = 340;

// Ink on the ticket's white paper: black at a given opacity.
QLabel *paperLabel(const QString &text, const QFont &font, int alpha, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // A code or fallback text is shown letter for letter, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(font);
    // Built from a single QColor with no separate dark value, because the paper under it is white.
    kit::setTextColor(label, appearance::DynamicColor(QColor(0, 0, 0, alpha)));
    return label;
}

} // namespace

// The state goes with the sheet's children and gives its codes back as it
// goes; by then this sheet is no longer one to redraw.
HandoutSheet::~HandoutSheet()
{
    // Child objects are deleted by the base class destructors, after this body has run and the
    // sheet's own members are gone. Cutting every connection from the state to the sheet, the
    // copiedChanged lambda included, keeps a late signal from touching those members.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

// The state is made as a child of the sheet, so it lives as long as the sheet does. The sync
// controller is held by reference and must outlast both.
HandoutSheet::HandoutSheet(WharfenSyncController &sync, HandoutSheetState::Opening opening, QWidget *parent,
                           Slots parts)
    : kit::KippetSheet(parent), m_state(new HandoutSheetState(sync, std::move(opening), this)), m_slots(std::move(parts))
{
    setMinimumSize(440, 680);
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);

    // The toolbar: the title and Close.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 12, 16, 4);
    QPushButton *close = makeHeaderButton(QStringLiteral("Close"), this);
    close->setAccessibleName(QStringLiteral("Close"));
    // Push buttons in a QDialog are auto-default, so without this the Enter key could press Close.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &HandoutSheet::reject);
    setCloseButton(close);
    m_title = new QLabel(this);
    m_title->setFont(kit::fontFor(TextStyle::Headline));
    m_title->setAlignment(Qt::AlignCenter);
    toolbar->addWidget(close);
    toolbar->addWidget(m_title, 1);
    // An empty space as wide as Close balances it on the right, so the title sits centred in the
    // sheet and not just in the room left over. With a Close 60 wide, 60 is kept free on the other
    // side.
    toolbar->addSpacing(close->sizeHint().width());
    contentLayout()->addLayout(toolbar);

    auto *page = new kit::KippetPage(520, 0, this);
    page->contentLayout()->setSpacing(20);
    contentLayout()->addWidget(page, 1);

    // Header: app, offer and the sandbox mark.
    auto *header = new QWidget(page->column());
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    // Product and pool names are read once, here. render() does not refresh them, so they must be
    // final when the state is constructed.
    QLabel *product = styledLabel(kit::outsideDisplayText(m_state->productName()),
                                  kit::fontFor(TextStyle::Subheadline, QFont::Medium), kit::secondaryText, header);
    QLabel *pool = styledLabel(kit::outsideDisplayText(m_state->poolName()), kit::fontFor(TextStyle::Title2, QFont::Bold),
                               Color::kippetInk, header);
    headerLayout->addLayout(kit::centredRow(product));
    headerLayout->addLayout(kit::centredRow(pool));
    m_sandbox = new kit::StatusDot(QStringLiteral("Sandbox \u00b7 Test only"), Color::kippetWarning, header);
    headerLayout->addWidget(m_sandbox, 0, Qt::AlignHCenter);
    page->addWidget(header);

    auto *holder = new QWidget(page->column());
    // Stays empty until render() puts the panel for the current phase into it.
    m_panelHolder = new QVBoxLayout(holder);
    m_panelHolder->setContentsMargins(0, 0, 0, 0);
    page->addWidget(holder);

    auto *detailsHolder = new QWidget(page->column());
    m_detailsHolder = new QVBoxLayout(detailsHolder);
    m_detailsHolder->setContentsMargins(0, 0, 0, 0);
    page->addWidget(detailsHolder);

    // Starts with no text; render() fills it and hides it while the state has no error.
    m_error = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"), Color::kippetDanger,
                                     page->column());
    page->addWidget(m_error);
    page->contentLayout()->addStretch(1);

    // The bottom bar: mark the prepared codes handed out.
    m_bar = new kit::KippetActionBar(this);
    m_mark = new kit::KippetActionButton(QString(), QStringLiteral("checkmark"),
                                         {kit::KippetActionButtonStyle::Kind::Primary, Color::kippetAccent}, m_bar);
    m_bar->addWidget(m_mark);
    contentLayout()->addWidget(m_bar);
    // The state is the receiver, so the click goes straight to it and the sheet changes only
    // through the signals that come back.
    connect(m_mark, &QPushButton::clicked, m_state, &HandoutSheetState::markHandedOut);
    markIrreversible(m_mark); // marking codes used can't be undone

    // Both signals lead to the same queued render, so several of them in one turn cost a single
    // redraw.
    connect(m_state, &HandoutSheetState::changed, this, &HandoutSheet::scheduleRender);
    connect(m_state, &HandoutSheetState::quantityChanged, this, &HandoutSheet::scheduleRender);
    // Copy feedback touches just this button, so it is set at once without a render.
    // updatePreparedPanel() leaves the copy title and symbol alone, which makes this handler the
    // one that keeps them current on a standing panel.
    connect(m_state, &HandoutSheetState::copiedChanged, this, [this] {
        if (m_copy) {
            m_copy->setText(m_state->copyTitle());
            m_copy->setSymbol(m_state->copySymbol());
        }
    });
    connect(m_state, &HandoutSheetState::dismissRequested, this, &HandoutSheet::accept);
    // Every way the sheet goes away ends here (Close, Escape, the window's
    // close, a saved mark or return).
    connect(this, &QDialog::finished, m_state, &HandoutSheetState::disappeared);
    // Called directly and last: render() uses the title, holders, callout and bar made above, and
    // the sheet should have its content before it is first shown.
    render();
}

QWidget *HandoutSheet::actionBar() const { return m_bar; }

void HandoutSheet::scheduleRender()
{
    // The panel is rebuilt on the next turn, never inside a click of one
    // of its own buttons.
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    // The sheet is the timer's context object, so a queued render is dropped if the sheet is
    // destroyed first.
    QTimer::singleShot(0, this, &HandoutSheet::render);
}

// Draws at once for callers that can't wait a turn. A render that is already queued is not
// cancelled and still runs later, which only repeats the update.
void HandoutSheet::renderNow() { render(); }

void HandoutSheet::render()
{
    // Cleared before anything else so that a change signalled during this pass queues a new render
    // instead of being swallowed.
    m_renderQueued = false;
    m_title->setText(m_state->title());
    setWindowTitle(m_state->title());
    m_sandbox->setVisible(m_state->isSandbox());

    // Each panel is made once and updated in place while it shows: the
    // focus, a number being typed and an open group survive every change.
    kit::KeyedPass pass(this);
    kit::KeyedParts *panels = kit::KeyedParts::of(m_panelHolder);
    using Panel = HandoutSheetState::Panel;
    // Each phase has its own key, and the lambda builds the panel when no part with that key is
    // there. The update call then runs in every pass, including the one that built the panel, so a
    // builder may leave visibility or enabled state to its update function.
    switch (m_state->panel()) {
    case Panel::unavailable:
        // Title and description are constants, so this panel needs no update step; the same holds
        // for the finished one.
        m_panel = panels->part<QWidget>(QStringLiteral("unavailable"), [this] {
            return unavailablePanel(HandoutSheetState::unavailableTitle, QStringLiteral("ticket"),
                                    HandoutSheetState::unavailableDescription);
        });
        break;
    case Panel::expired:
        m_panel = panels->part<QWidget>(QStringLiteral("expired"), [this] { return expiredPanel(); });
        updateExpiredPanel(m_panel);
        break;
    case Panel::prepared: {
        const auto batch = m_state->prepared();
        // Remembered for the copy button, which reads it when clicked. Until the next render it
        // stays the batch on screen, even if the state has already moved on.
        m_shownBatch = batch;
        // The batch id is in the key so that another batch gets a fresh panel instead of the old
        // one's code and QR. The ending parts the two layouts: batch 7 with one code gives
        // prepared/7/ticket, with five codes prepared/7/list.
        const QString key = QStringLiteral("prepared/") + batch->id +
                            (batch->codes.size() == 1 ? QStringLiteral("/ticket") : QStringLiteral("/list"));
        m_panel = panels->part<QWidget>(key, [this] { return preparedPanel(); });
        updatePreparedPanel(m_panel);
        break;
    }
    case Panel::quantity:
        m_panel = panels->part<QWidget>(QStringLiteral("quantity"), [this] { return quantityPanel(); });
        updateQuantityPanel(m_panel);
        break;
    case Panel::finished:
        m_panel = panels->part<QWidget>(QStringLiteral("finished"), [this] {
            return unavailablePanel(HandoutSheetState::finishedTitle, QStringLiteral("checkmark.circle"),
                                    HandoutSheetState::finishedDescription);
        });
        break;
    }

    // The details: one group for the sheet's life; only its summary follows
    // a change of the details, and the group stays as open as it was.
    const auto details = m_state->effectiveDetails();
    if (!m_details) {
        auto *group = new kit::KippetDisclosureGroup(QStringLiteral("Offer details"), nullptr, false);
        group->header()->setFont(kit::fontFor(TextStyle::Subheadline, QFont::DemiBold));
        m_details = group;
        // The group is made without a parent; the layout, already installed on its holder, adopts
        // it here.
        m_detailsHolder->addWidget(group);
    }
    // The first pass has nothing remembered and so sets the content. Later passes replace it only
    // when the details differ, since setContent() is handed a newly made widget each time. A
    // caller's detailsSummary slot takes the place of the standard label.
    if (!m_shownDetails || *m_shownDetails != details) {
        m_shownDetails = details;
        m_details->setContent(m_slots.detailsSummary ? m_slots.detailsSummary(details) : detailsSummaryLabel(details));
    }

    const OptionalText error = m_state->errorMessage();
    m_error->setVisible(error.has_value());
    // With no error the text is emptied too, so an old message can't linger in the hidden callout.
    m_error->setText(error.value_or(QString()));

    m_bar->setVisible(m_state->showsActionBar());
    if (m_mark->text() != m_state->markTitle())
        m_mark->setText(m_state->markTitle());
    // Set in every pass, as the state alone decides when marking is possible.
    m_mark->setEnabled(m_state->markEnabled());
}

// Shared by the two phases that offer nothing to do. The view is returned without a parent, for
// the panel holder to take in.
QWidget *HandoutSheet::unavailablePanel(const QString &title, const QString &symbol, const QString &description)
{
    auto *view = new kit::KippetContentUnavailable(title, symbol, description);
    view->setPadding(16);
    return view;
}

// Reads the state once to fill the card. Only the status text and the return button carry object
// names, because they are what updateExpiredPanel() changes afterwards.
QWidget *HandoutSheet::expiredPanel()
{
    auto *card = new kit::KippetCard(14);
    auto *status = new kit::StatusDot(m_state->expiredText(), Color::kippetDanger, card);
    status->setObjectName(QStringLiteral("expiredStatus"));
    card->addWidget(status);
    card->addWidget(styledLabel(QStringLiteral("These codes no longer work in the App Store. Return the unused ones so "
                                               "they leave this device."),
                                kit::fontFor(TextStyle::Callout), kit::secondaryText, card, Qt::AlignLeft));
    // An optional extra from whoever opened the sheet. The slot may be unset, and a slot that is
    // set may still return null to add nothing.
    if (m_slots.unsharedSelectionActions) {
        if (QWidget *actions = m_slots.unsharedSelectionActions(*m_state->sync(), m_state->handoff().productId))
            card->addWidget(actions);
    }
    auto *button = new kit::KippetActionButton(HandoutSheetState::returnTitle, QStringLiteral("arrow.uturn.backward"),
                                               {kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent},
                                               card);
    button->setObjectName(QStringLiteral("returnUnused"));
    button->setDestructive(true);
    kit::setFullWidthButtons(card, true);
    connect(button, &QPushButton::clicked, this, &HandoutSheet::confirmReturn);
    card->addWidget(button);
    return card;
}

// Looks the children up by the names given in expiredPanel(). A name changed on one side only
// would end the updates without any error, since a child that isn't found is skipped.
void HandoutSheet::updateExpiredPanel(QWidget *panel)
{
    if (auto *status = panel->findChild<kit::StatusDot *>(QStringLiteral("expiredStatus")))
        status->setText(m_state->expiredText());
    if (auto *button = panel->findChild<QPushButton *>(QStringLiteral("returnUnused")))
        button->setEnabled(m_state->returnEnabled());
}

// Asks before returning the codes. The box opens without blocking, so the answer arrives later
// through buttonClicked and this method has long returned by then.
void HandoutSheet::confirmReturn()
{
    // Set before the box opens, so the state knows a question is pending; choosing Cancel takes it
    // back below.
    m_state->setConfirmingReturn(true);
    auto *box = new QMessageBox(QMessageBox::Warning, HandoutSheetState::returnConfirmationTitle, QString(),
                                QMessageBox::Cancel, this);
    // The constructor was given an empty text, so the question is put in the body as well as in
    // the window title.
    box->setText(HandoutSheetState::returnConfirmationTitle);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *confirm = box->addButton(HandoutSheetState::returnTitle, QMessageBox::DestructiveRole);
    kit::guardConfirmation(box);
    // A guarded pointer, because the answer comes later: it reads as null if the state was
    // destroyed in the meantime, and the handler then does nothing.
    QPointer<HandoutSheetState> state(m_state);
    connect(box, &QMessageBox::buttonClicked, this, [state, confirm](QAbstractButton *clicked) {
        if (!state)
            return;
        // The confirm pointer is only compared, never followed. Any button other than it counts as
        // a no.
        if (clicked == confirm)
            state->returnUnused();
        else
            state->setConfirmingReturn(false);
    });
    // Unlike exec(), open() starts no nested event loop, so the sheet's queued renders go on as
    // usual.
    box->open();
}

// Builds the card that asks how many codes to prepare. The children named here are the ones
// updateQuantityPanel() looks up, so the names in both must match.
QWidget *HandoutSheet::quantityPanel()
{
    auto *card = new kit::KippetCard(20);
    card->contentLayout()->setSpacing(16);
    auto *count = new QWidget(card);
    auto *countLayout = new QVBoxLayout(count);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(2);
    QFont large = kit::fontFor(TextStyle::LargeTitle, QFont::Bold);
    QLabel *stock = styledLabel(m_state->stockCountText(), large, Color::kippetInk, count);
    stock->setObjectName(QStringLiteral("stockCount"));
    countLayout->addWidget(stock);
    QLabel *unit = styledLabel(m_state->stockUnitText(), kit::fontFor(TextStyle::Subheadline, QFont::Medium),
                               kit::secondaryText, count);
    unit->setObjectName(QStringLiteral("stockUnit"));
    countLayout->addWidget(unit);
    card->addWidget(count);
    QLabel *explanation =
        styledLabel(m_state->quantityExplanation(), kit::fontFor(TextStyle::Callout), kit::secondaryText, card);
    explanation->setObjectName(QStringLiteral("quantityExplanation"));
    card->contentLayout()->addLayout(kit::centredRow(explanation));
    // The upper end is held at 1 or more so that the range is never upside down: 0 codes in stock
    // give 1 to 1, and 7 codes give 1 to 7.
    const int maximum = std::max(1, int(m_state->stockCodes().size()));
    auto *control = new kit::QuantityControl(int(m_state->quantity()), 1, maximum, std::nullopt, card);
    control->setObjectName(QStringLiteral("quantity"));
    // Keeps the range the control was built with, so that the update can tell whether it has
    // changed. It must match the limits passed to the constructor.
    control->setProperty("range", QPoint(1, maximum));
    // The state is also the context object, so the lambda can't run once the state has been
    // destroyed.
    connect(control, &kit::QuantityControl::valueChanged, m_state,
            [state = m_state](int value) { state->setQuantity(value); });
    card->contentLayout()->addWidget(control, 0, Qt::AlignHCenter);
    auto *prepare = new kit::KippetActionButton(m_state->prepareTitle(), m_state->prepareSymbol(),
                                                {kit::KippetActionButtonStyle::Kind::Primary, Color::kippetAccent},
                                                card);
    kit::setFullWidthButtons(card, true);
    prepare->setObjectName(QStringLiteral("prepare"));
    connect(prepare, &QPushButton::clicked, m_state, &HandoutSheetState::prepare);
    card->addWidget(prepare);
    auto *offline = new kit::KippetButtonLabel(
        QStringLiteral("Works offline. Kippet syncs with Wharfen when you're back online."), QStringLiteral("wifi.slash"),
        kit::fontFor(TextStyle::Caption), kit::secondaryText, card);
    card->contentLayout()->addWidget(offline, 0, Qt::AlignHCenter);
    return card;
}

// Brings a standing quantity card in line with the state, setting only values that differ so that
// input in progress is not disturbed.
void HandoutSheet::updateQuantityPanel(QWidget *panel)
{
    // Passes over a name that isn't in the panel and a label that already shows the text.
    const auto setText = [panel](const char *name, const QString &text) {
        if (auto *label = panel->findChild<QLabel *>(QLatin1String(name)); label && label->text() != text)
            label->setText(text);
    };
    setText("stockCount", m_state->stockCountText());
    setText("stockUnit", m_state->stockUnitText());
    setText("quantityExplanation", m_state->quantityExplanation());
    if (auto *control = panel->findChild<kit::QuantityControl *>(QStringLiteral("quantity"))) {
        control->setVisible(m_state->showsQuantityControl());
        // Only what changed is set: a number being typed stays until it is
        // committed.
        const QPoint range(1, std::max(1, int(m_state->stockCodes().size())));
        // If stock goes from 7 codes to 5, the stored range 1 to 7 differs from 1 to 5 and the
        // control is narrowed. With stock unchanged the control isn't touched.
        if (control->property("range").toPoint() != range) {
            control->setProperty("range", range);
            control->setRange(range.x(), range.y());
        }
        // Done after the range so that the new value is set against the new limits. A number that
        // came from the control itself already matches and is left alone.
        if (control->value() != int(m_state->quantity()))
            control->setValue(int(m_state->quantity()));
    }
    if (auto *prepare = panel->findChild<kit::KippetActionButton *>(QStringLiteral("prepare"))) {
        if (prepare->text() != m_state->prepareTitle())
            prepare->setText(m_state->prepareTitle());
        if (prepare->symbol() != m_state->prepareSymbol())
            prepare->setSymbol(m_state->prepareSymbol());
        // Off while its batch is saved; a failed save gives the focus back.
        const bool enabled = m_state->prepareEnabled();
        // Acts only when the enabled state flips. Otherwise a second render during the save would
        // find the button already without focus and overwrite the remembered answer with false.
        if (prepare->isEnabled() != enabled) {
            // Has to be read before setEnabled(false), because a widget that is disabled loses the
            // keyboard focus.
            if (!enabled)
                m_prepareHadFocus = prepare->hasFocus();
            prepare->setEnabled(enabled);
            // The exchange reads the flag and clears it in one step, so focus is given back once
            // at most and only if the button had it before.
            if (enabled && std::exchange(m_prepareHadFocus, false))
                prepare->setFocus(Qt::OtherFocusReason);
        }
    }
}

QWidget *HandoutSheet::ticket(const WharfenHandoff &batch)
{
    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setSpacing(12);
    // Without a link there is nothing to scan, so a symbol and an explaining text take the place
    // of the QR code.
    if (const auto link = m_state->ticketLink()) {
        auto *qr = new PromoQRCodeView(*link, false, top);
        qr->setObjectName(QStringLiteral("qr"));
        qr->setFixedSize(qrSide, qrSide);
        topLayout->addWidget(qr, 0, Qt::AlignHCenter);
        auto *scan = new kit::KippetButtonLabel(QStringLiteral("Scan with Camera to redeem in the App Store"),
                                                QStringLiteral("camera.viewfinder"),
                                                kit::fontFor(TextStyle::Caption, QFont::Medium),
                                                Color::kippetSecondaryInk, top);
        topLayout->addWidget(scan, 0, Qt::AlignHCenter);
    } else {
        topLayout->addSpacing(8);
        // The state's choice of symbol also decides the tint: the test tube is drawn in the
        // warning colour, any other symbol in the secondary ink.
        const bool sandbox = m_state->ticketFallbackSymbol() == QLatin1String("testtube.2");
        auto *symbol = new kit::KippetSymbol(m_state->ticketFallbackSymbol(),
                                             sandbox ? Color::kippetWarning : Color::kippetSecondaryInk, 40, top);
        symbol->setObjectName(QStringLiteral("fallbackSymbol"));
        topLayout->addWidget(symbol, 0, Qt::AlignHCenter);
        // An alpha of 153 out of 255 is 60 per cent black, softer than the code below at the full
        // 255.
        QLabel *text = paperLabel(m_state->ticketFallbackText(), kit::fontFor(TextStyle::Callout), 153, top);
        text->setObjectName(QStringLiteral("fallbackText"));
        topLayout->addWidget(text);
    }
    auto *bottom = new QWidget;
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setSpacing(4);
    QFont caption = kit::fontFor(TextStyle::Caption2, QFont::Bold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    // 115 out of 255 is about 45 per cent, the faintest ink on the ticket.
    bottomLayout->addWidget(paperLabel(QStringLiteral("PROMO CODE"), caption, 115, bottom));
    QFont mono = kit::fontFor(TextStyle::Title3, QFont::Bold);
    mono.setFamilies({QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    // value(0) gives a default entry for an empty list where an index would be out of range.
    QLabel *code = paperLabel(batch.codes.value(0).code, mono, 255, bottom);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    code->setObjectName(QStringLiteral("code"));
    bottomLayout->addWidget(code);
    auto *frame = new kit::TicketFrame(top, bottom);
    frame->setMaximumWidth(ticketWidth);
    return frame;
}

// Builds the panel for the current batch and must be called only while the state holds one, as the
// batch is used without a check. One code becomes a ticket, any other count a card with a text
// preview; both get the same buttons and caption.
QWidget *HandoutSheet::preparedPanel()
{
    const auto batch = m_state->prepared();
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    if (batch->codes.size() == 1) {
        // Centred between stretches, not by alignment: the ticket's wrapped
        // texts then get their height for the width the ticket really has.
        auto *centred = new QHBoxLayout;
        centred->addStretch(1);
        // The factor of 100 against 1 and 1 gives the ticket nearly the whole row until its
        // maximum width stops it. In a row 500 wide its share would be about 490; it is held at
        // 340, and the remaining 160 go to the two sides, 80 each.
        centred->addWidget(ticket(*batch), 100);
        centred->addStretch(1);
        layout->addLayout(centred);
    } else {
        auto *card = new kit::KippetCard(14, panel);
        QLabel *title =
            styledLabel(m_state->cardTitle(), kit::fontFor(TextStyle::Headline), Color::kippetInk, card, Qt::AlignLeft);
        title->setObjectName(QStringLiteral("cardTitle"));
        card->addWidget(title);
        QLabel *preview = previewLabel(m_state->previewText(), card);
        preview->setObjectName(QStringLiteral("preview"));
        card->addWidget(preview);
        QLabel *showing = styledLabel(m_state->showingText().value_or(QString()), kit::fontFor(TextStyle::Caption),
                                      kit::secondaryText, card, Qt::AlignLeft);
        showing->setObjectName(QStringLiteral("showing"));
        // Hidden when the state has no such text, so an empty label takes no room in the card.
        showing->setVisible(m_state->showingText().has_value());
        card->addWidget(showing);
        layout->addWidget(card);
    }

    auto *buttons = new QWidget(panel);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const kit::KippetActionButtonStyle secondary{kit::KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent};
    m_copy = new kit::KippetActionButton(m_state->copyTitle(), m_state->copySymbol(), secondary, buttons);
    m_copy->setObjectName(QStringLiteral("copy"));
    // Copy acts on the batch this panel shows.
    connect(m_copy, &QPushButton::clicked, m_state, [this] {
        // The batch is read at the click, not captured when the button is made, so it is the one
        // from the latest render.
        if (m_shownBatch)
            m_state->copy(*m_shownBatch);
    });
    auto *share = new kit::KippetActionButton(QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"), secondary,
                                              buttons);
    share->setObjectName(QStringLiteral("share"));
    kit::KippetShareMenu::Hooks hooks;
    // The controller's clipboard, which the sheet outlives never.
    hooks.pasteboard = std::shared_ptr<Pasteboard>(std::shared_ptr<Pasteboard>(), &m_state->sync()->pasteboard());
    // Holds the share text as it is now; updatePreparedPanel() passes on later changes.
    m_share = new kit::KippetShareMenu(m_state->shareText(), QString(), share, hooks);
    share->setMenu(m_share);
    // A share step that fails says why in the sheet's callout.
    connect(m_share, &kit::KippetShareMenu::failed, m_state, &HandoutSheetState::shareFailed);
    row->addStretch(1);
    row->addWidget(m_copy);
    row->addWidget(share);
    row->addStretch(1);
    layout->addWidget(buttons);

    QLabel *caption =
        styledLabel(m_state->preparedCaption(), kit::fontFor(TextStyle::Caption), kit::secondaryText, panel);
    caption->setObjectName(QStringLiteral("preparedCaption"));
    layout->addLayout(kit::centredRow(caption));
    return panel;
}

// Serves both layouts. The ticket has no cardTitle, preview or showing label, so those calls find
// nothing there and only the caption and the share text are refreshed.
void HandoutSheet::updatePreparedPanel(QWidget *panel)
{
    const auto setText = [panel](const char *name, const QString &text) {
        if (auto *label = panel->findChild<QLabel *>(QLatin1String(name)); label && label->text() != text)
            label->setText(text);
    };
    setText("cardTitle", m_state->cardTitle());
    setText("preview", m_state->previewText());
    setText("showing", m_state->showingText().value_or(QString()));
    // Text and visibility go together: when the state has no text, the line above empties the
    // label and this hides it.
    if (auto *showing = panel->findChild<QLabel *>(QStringLiteral("showing")))
        showing->setVisible(m_state->showingText().has_value());
    setText("preparedCaption", m_state->preparedCaption());
    if (m_share)
        m_share->setText(m_state->shareText());
}

} // namespace kippet::handout

#include "moc_HandoutSheet.cpp"

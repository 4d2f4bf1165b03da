/*
 * Builds the Settings page once and then keeps it in step with SettingsState, whose changed()
 * signal leads to refresh(). Clicks go back to the state, either directly or through a
 * confirmation or sheet that is opened without blocking. The account, Support and About sections
 * stay for the life of the view, while the block between them is created and deleted as the
 * account becomes ready or stops being so. Open dialogs are held in QPointers, which double as the
 * guard against opening a second one. The history block follows the same pattern with its own
 * state object.
 */
#include "views/settings/SettingsView.h"

#include "appinfo/WhatsNew.h"
#include "kit/KippetContainers.h"
#include "kit/KippetSheet.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/WhatsNewSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kippet::settings {

using namespace kippet::kit;

namespace {
// A confirmation whose title shows in the dialog itself, not only in the
// window's title bar.
QMessageBox *confirmationBox(const QString &title, const QString &message, QWidget *parent)
{
    // The box comes back unshown and without buttons; the caller adds them and calls open().
    auto *box = new QMessageBox(parent);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // Closing deletes the box, so callers must hold it in a QPointer and not delete it themselves.
    box->setAttribute(Qt::WA_DeleteOnClose);
    useKitPalette(box);
    return box;
}

// Finds the action button by its role, so no separate pointer has to be kept while buttons come
// and go. Null when there is no box or it has no such button.
QPushButton *destructiveButton(QMessageBox *box)
{
    if (!box)
        return nullptr;
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            return qobject_cast<QPushButton *>(button);
    return nullptr;
}

// An error line: the warning symbol and the text in the danger colour.
QWidget *errorLine(QLabel **label)
{
    // Created without a parent: the section's addRow() takes ownership. The label handed back
    // through `label` belongs to this row and dies with it.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    const QFont font = fontFor(TextStyle::Callout);
    layout->addWidget(new KippetSymbol(QStringLiteral("exclamationmark.triangle.fill"), Color::kippetDanger,
                                       symbolPixelSize(font), row),
                      0, Qt::AlignTop);
    *label = noteLabel(QString(), TextStyle::Callout, Color::kippetDanger);
    (*label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The stretch gives the label the remaining width to wrap in, while the symbol stays aligned
    // with the top of the text.
    layout->addWidget(*label, 1);
    return row;
}
} // namespace

// ---- ImportHistoryView ----

ImportHistoryView::ImportHistoryView(ImportHistoryState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new SettingsSection(ImportHistoryState::header, ImportHistoryState::footer, this);
    section->addRow(valueRow(ImportHistoryState::rememberedLabel, state->rememberedText(), &m_remembered));
    m_reset = new SettingsRow(state->resetTitle(), QStringLiteral("arrow.counterclockwise"), Color::kippetDanger);
    section->addRow(m_reset);
    m_waiting = noteLabel(ImportHistoryState::waitingText, TextStyle::Caption, Color::kippetSecondaryInk);
    m_waiting->setContentsMargins(12, 6, 12, 8);
    section->addRow(m_waiting);
    m_result = noteLabel(QString(), TextStyle::Callout, Color::kippetSecondaryInk);
    m_result->setContentsMargins(12, 6, 12, 8);
    section->addRow(m_result);
    // m_error lies inside m_errorRow; refresh() hides the row, so the symbol disappears together
    // with the text.
    m_errorRow = errorLine(&m_error);
    section->addRow(m_errorRow);
    layout->addWidget(section);
    connect(m_reset, &QPushButton::clicked, this, &ImportHistoryView::confirm);
    connect(state, &ImportHistoryState::changed, this, &ImportHistoryView::refresh);
    // Needed once by hand: until the first changed() the waiting, result and error rows would
    // otherwise all show.
    refresh();
}

QPushButton *ImportHistoryView::confirmButton() const { return destructiveButton(m_confirm); }

void ImportHistoryView::refresh()
{
    m_remembered->setText(m_state->rememberedText());
    m_reset->setTitle(m_state->resetTitle());
    // Must come before setEnabled() below, since disabling the row is what moves the focus. The
    // window's focusWidget() is asked because it still names this row while the confirmation is
    // the active window, when hasFocus() would be false.
    if (!m_state->resetEnabled() && m_reset->window()->focusWidget() == m_reset) {
        // A focused control that disables itself (also behind its confirmation)
        // would pass focus on down the page and scroll there; keep the reader's
        // place with the control above.
        for (QWidget *w = m_reset->previousInFocusChain(); w && w != m_reset; w = w->previousInFocusChain()) {
            // Accepts the nearest earlier control that Tab could reach in this window. Widgets
            // with a focus proxy are passed over, as they would hand the focus on to another
            // widget. The chain is a ring, so the loop ends back at m_reset if nothing fits.
            if (w->window() == m_reset->window() && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
                && w->isVisible() && !w->focusProxy()) {
                w->setFocus(Qt::BacktabFocusReason);
                break;
            }
        }
    }
    m_reset->setEnabled(m_state->resetEnabled());
    m_waiting->setVisible(m_state->showsWaiting());
    const auto result = m_state->resultMessage();
    // An absent result also clears the old text, so the hidden label holds no stale message.
    m_result->setText(result.value_or(QString()));
    m_result->setVisible(result.has_value());
    const auto error = m_state->errorText();
    m_error->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
}

void ImportHistoryView::confirm()
{
    // Refuses a second box while one is open, and tests the state again in case it changed since
    // the row was drawn.
    if (m_confirm || !m_state->resetEnabled())
        return;
    m_confirm = confirmationBox(ImportHistoryState::confirmTitle, ImportHistoryState::confirmMessage, this);
    // The same title also when the row offers a retry.
    QPushButton *reset = m_confirm->addButton(ImportHistoryState::resetAction, QMessageBox::DestructiveRole);
    m_confirm->addButton(QMessageBox::Cancel);
    guardConfirmation(m_confirm);
    // Cancel has no connection of its own: it merely closes the box, and the state is left
    // untouched.
    connect(reset, &QPushButton::clicked, m_state, &ImportHistoryState::reset);
    // Cleared by hand because the closed box is deleted later, from the event loop; until then the
    // QPointer would still be set and confirm() would do nothing.
    connect(m_confirm, &QDialog::finished, this, [this] { m_confirm = nullptr; });
    // open() returns at once, so the page keeps following its state while the question is showing.
    m_confirm->open();
}

// ---- SettingsView ----

SettingsView::SettingsView(SettingsState *state, store::ModelContext *library, SettingsSlots parts, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_library(library)
    , m_parts(std::move(parts))
{
    setWindowTitle(SettingsState::title);
    setMinimumSize(minimumWindowSize);
    useKitPalette(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new KippetBackdrop(this);
    outer->addWidget(backdrop);
    auto *backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(backdrop);
    // The column takes the viewport's width, so long notes wrap instead of needing the horizontal
    // scroll bar that is switched off below.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the column paints a background, which lets the backdrop behind them
    // show through.
    m_scroll->viewport()->setAutoFillBackground(false);
    backdropLayout->addWidget(m_scroll);
    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(22);
    m_scroll->setWidget(m_column);

    // 1. The account.
    auto *account = new SettingsSection(QStringLiteral("Wharfen account"), SettingsState::accountFooter, m_column);
    m_footer = account->footerLabel();
    auto *status = new QWidget;
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(12, 4 + 6, 12, 4 + 6);
    statusLayout->setSpacing(14);
    m_badge = new KippetSymbol(state->accountSymbol(), Color::kippetSecondaryInk, 32, status);
    // A 32-pixel symbol in a fixed 44 by 44 square: changing the symbol with the sign-in state
    // does not shift the texts beside it.
    m_badge->setFixedSize(44, 44);
    statusLayout->addWidget(m_badge);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_headline = noteLabel(QString(), TextStyle::Headline, Color::kippetInk);
    m_status = noteLabel(QString(), TextStyle::Caption, Color::kippetSecondaryInk);
    texts->addWidget(m_headline);
    texts->addWidget(m_status);
    statusLayout->addLayout(texts, 1);
    account->addRow(status);
    m_sync = new SettingsRow(QStringLiteral("Sync Now"), QStringLiteral("arrow.clockwise"), Color::kippetInk);
    m_signOut = new SettingsRow(QStringLiteral("Sign Out"), QStringLiteral("rectangle.portrait.and.arrow.right"),
                                Color::kippetDanger);
    m_return = new SettingsRow(QStringLiteral("Return Codes and Sign Out"), QStringLiteral("arrow.uturn.backward"),
                               Color::kippetDanger);
    m_signIn = new SettingsRow(QStringLiteral("Sign In to Wharfen"), QStringLiteral("person.crop.circle"),
                               Color::kippetInk);
    // All four rows are added once and refresh() picks the visible ones: signed out only Sign In,
    // signed in Sync Now and Sign Out, plus the return row while ready.
    for (SettingsRow *row : {m_sync, m_signOut, m_return, m_signIn})
        account->addRow(row);
    m_errorRow = errorLine(&m_error);
    account->addRow(m_errorRow);
    column->addWidget(account);
    connect(m_sync, &QPushButton::clicked, state, &SettingsState::syncNow);
    connect(m_signOut, &QPushButton::clicked, state, &SettingsState::signOut);
    // The other account rows act on the state directly; this one asks first, and the prompt's
    // button starts the return.
    connect(m_return, &QPushButton::clicked, this, &SettingsView::confirmReturn);
    connect(m_signIn, &QPushButton::clicked, state, &SettingsState::signIn);

    // 2. While ready: built and dropped with readiness (placeholder slot).
    auto *readySlot = new QWidget(m_column);
    // updateReadyBlock() finds the slot by this name among the column's direct children, so name
    // and parent must stay as they are there. The slot holds the block's place between the account
    // and Support.
    readySlot->setObjectName(QStringLiteral("readySlot"));
    auto *readyLayout = new QVBoxLayout(readySlot);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(readySlot);

    // 3. Support.
    auto *support = new SettingsSection(QStringLiteral("Support"), {}, m_column);
    m_contact = new SettingsRow(QStringLiteral("Contact Support"), QStringLiteral("envelope.fill"), Color::kippetInk);
    m_whatsNew = new SettingsRow(QStringLiteral("What's New in This Version"), QStringLiteral("sparkles"),
                                 Color::kippetInk);
    support->addRow(m_contact);
    support->addRow(m_whatsNew);
    // Only versions with release notes have something to show.
    m_whatsNew->setEnabled(appinfo::whatsNewEntry(appinfo::currentShortVersion()).has_value());
    column->addWidget(support);
    connect(m_contact, &QPushButton::clicked, state, &SettingsState::contactSupport);
    // Without a mail program Settings says where to write instead.
    connect(state, &SettingsState::supportMailUnopened, this, [this](const QString &message) {
        kit::openNotice(this, QStringLiteral("Contact Support"), message);
    });
    connect(m_whatsNew, &QPushButton::clicked, this, &SettingsView::presentWhatsNew);

    // 4. About.
    auto *about = new SettingsSection(QStringLiteral("About"), SettingsState::aboutFooter, m_column);
    about->addRow(valueRow(QStringLiteral("App"), state->appName()));
    about->addRow(valueRow(QStringLiteral("Version"), state->versionText()));
    about->addRow(valueRow(QStringLiteral("Bundle"), state->bundleText(), &m_bundle));
    column->addWidget(about);
    // Takes up spare height, so the sections stay together at the top of a tall window.
    column->addStretch(1);

    connect(state, &SettingsState::changed, this, &SettingsView::refresh);
    // Has to run after all sections are built: it sets the account widgets, and if the account is
    // already ready it builds the middle block, whose Tab order refers to m_contact and
    // m_whatsNew.
    refresh();
}

SettingsView::~SettingsView() = default;

QPushButton *SettingsView::returnPromptButton() const { return destructiveButton(m_prompt); }

// Brings the prompt's button in line with the blocker. It can be called any number of times: a
// button is added only when missing and removed only when present.
void SettingsView::showReturnPromptAction()
{
    if (!m_prompt)
        return;
    QPushButton *run = destructiveButton(m_prompt);
    const bool offered = m_state->returnPromptOffersAction();
    if (offered && !run) {
        run = m_prompt->addButton(QStringLiteral("Return Codes and Sign Out"), QMessageBox::DestructiveRole);
        connect(run, &QPushButton::clicked, m_state, &SettingsState::returnCodesAndSignOut);
    } else if (!offered && run) {
        // removeButton() takes the button out of the box without deleting it, so it is deleted
        // here, once control is back in the event loop.
        m_prompt->removeButton(run);
        run->deleteLater();
    }
}

void SettingsView::refresh()
{
    const bool signedIn = m_state->signedIn();
    m_badge->setSymbol(m_state->accountSymbol());
    m_headline->setText(m_state->headline());
    m_status->setText(m_state->accountStatusLine());
    m_sync->setVisible(signedIn);
    m_sync->setEnabled(m_state->syncEnabled());
    m_signOut->setVisible(signedIn);
    m_return->setVisible(m_state->showsReturn());
    m_return->setEnabled(m_state->returnEnabled());
    m_return->setBusy(m_state->returningDeviceCodes());
    // Without a sync controller the account counts as signed out: this row shows, but
    // signInEnabled() keeps it disabled.
    m_signIn->setVisible(!signedIn);
    m_signIn->setEnabled(m_state->signInEnabled());
    const auto error = m_state->errorText();
    m_error->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
    m_footer->setVisible(signedIn);
    if (m_prompt) {
        // The prompt follows the count and the blocker while it shows.
        m_prompt->setWindowTitle(m_state->returnPromptTitle());
        // Set in both places, as in confirmationBox(), so the count in the dialog and in its title
        // bar agree.
        m_prompt->setText(m_state->returnPromptTitle());
        m_prompt->setInformativeText(m_state->returnPromptMessage());
        showReturnPromptAction();
    }
    // Once the return row is gone, for example after signing out, the question has no subject.
    // reject() emits finished(), which clears m_prompt.
    if (m_prompt && !m_state->showsReturn())
        m_prompt->reject();
    updateReadyBlock();
}

// Creates the middle block when the account becomes ready and deletes it when it no longer is.
// Calls in between change only visibility, so focus and an open confirmation in the block survive
// a refresh.
void SettingsView::updateReadyBlock()
{
    const bool ready = m_state->ready();
    auto *slot = m_column->findChild<QWidget *>(QStringLiteral("readySlot"), Qt::FindDirectChildrenOnly);
    if (!ready) {
        // Leaving the screen drops the blocks' own state too.
        delete m_ready;
        // These widgets were children of m_ready and went with it, as did an open history
        // confirmation, so every pointer to them is reset. When the block was never built, the
        // delete above does nothing.
        m_ready = nullptr;
        m_history = nullptr;
        m_savedCodes = nullptr;
        m_unlisted = nullptr;
        // A hidden slot takes no room in the column, so no double gap is left between the account
        // and Support.
        slot->hide();
        return;
    }
    if (!m_ready) {
        m_ready = new QWidget(slot);
        auto *layout = new QVBoxLayout(m_ready);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(22);
        // The block starts with the history when the hook is unset or returns null.
        if (m_parts.reserveSettings)
            if (QWidget *reserve = m_parts.reserveSettings(m_state->sync(), m_ready))
                layout->addWidget(reserve);
        m_history = new ImportHistoryView(new ImportHistoryState(m_state->controller(), m_library), m_ready);
        // The view needs its state at construction, so the state is created first without a parent
        // and handed to the view here. Both are then deleted with the block.
        m_history->state()->setParent(m_history);
        layout->addWidget(m_history);
        auto *saved = new SettingsSection(QStringLiteral("Saved codes"), {}, m_ready);
        m_unlisted = new SettingsRow(QStringLiteral("Reservations for Unlisted Apps"),
                                     QStringLiteral("arrow.uturn.backward.circle"), Color::kippetInk);
        saved->addRow(m_unlisted);
        QLabel *note = noteLabel(SettingsState::savedCodesNote, TextStyle::Caption, Color::kippetSecondaryInk);
        note->setContentsMargins(12, 6, 12, 8);
        saved->addRow(note);
        layout->addWidget(saved);
        m_savedCodes = saved;
        connect(m_unlisted, &QPushButton::clicked, this, &SettingsView::presentUnlistedBanks);
        slot->layout()->addWidget(m_ready);
        // Built after Support, yet drawn above it: Tab follows the page.
        QWidget::setTabOrder(m_unlisted, m_contact);
        // The call above moves only m_contact, so m_whatsNew has to be moved after it. From
        // contact, whatsNew, unlisted the first call makes whatsNew, unlisted, contact, and this
        // one makes unlisted, contact, whatsNew.
        QWidget::setTabOrder(m_contact, m_whatsNew);
    }
    // Outside the building branch, because unlisted reservations can appear or run out while the
    // account stays ready.
    m_savedCodes->setVisible(m_state->showsSavedCodes());
    slot->show();
}

void SettingsView::confirmReturn()
{
    // One prompt at a time, and none while the sync controller works or a return started here is
    // running. A blocker does not stop it: the prompt then opens to explain the reason.
    if (m_prompt || !m_state->returnEnabled())
        return;
    m_prompt = confirmationBox(m_state->returnPromptTitle(), m_state->returnPromptMessage(), this);
    // With a blocker only the cancel remains; the action comes (and goes)
    // with the blocker while the prompt shows.
    showReturnPromptAction();
    m_prompt->addButton(QMessageBox::Cancel);
    guardConfirmation(m_prompt);
    // As in the history block, cleared at once because the box itself is deleted later; refresh()
    // then stops updating it.
    connect(m_prompt, &QDialog::finished, this, [this] { m_prompt = nullptr; });
    m_prompt->open();
}

void SettingsView::presentWhatsNew()
{
    if (m_whatsNewSheet)
        return;
    WhatsNewSheet *sheet = WhatsNewSheet::forRunningVersion(this);
    if (!sheet)
        return; // no notes for this version: nothing is stored
    sheet->setWindowModality(Qt::WindowModal);
    // Only the accepting action marks the version as seen; closing the sheet in another way stores
    // nothing.
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        if (result == QDialog::Accepted)
            m_state->whatsNewContinued();
        // Cleared before the delayed deletion, so the row can open a new sheet straight away.
        m_whatsNewSheet = nullptr;
        sheet->deleteLater();
    });
    m_whatsNewSheet = sheet;
    sheet->open();
}

void SettingsView::presentUnlistedBanks()
{
    // Does nothing while a sheet is open or when no hook was supplied.
    if (m_unlistedSheet || !m_parts.unlistedBanksSheet)
        return;
    QDialog *sheet = m_parts.unlistedBanksSheet(m_state->sync(), this);
    if (!sheet)
        return;
    sheet->setWindowModality(Qt::WindowModal);
    // The hook's dialog is owned here once returned: it is deleted after it finishes, whatever its
    // result.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        m_unlistedSheet = nullptr;
        sheet->deleteLater();
    });
    m_unlistedSheet = sheet;
    sheet->open();
}

} // namespace kippet::settings

#include "moc_SettingsView.cpp"

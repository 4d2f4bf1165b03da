/*
 * Lets the user choose how many codes to take from each offer of a product, copy them together and
 * mark them handed out, with a smaller control for discarding a selection that was not sent.
 * Counts go from the rows to MasterHandoutState, and the buttons start its operations; its changed
 * signal runs refresh, which brings the offer blocks up to date first and then fills them and the
 * rest of the page. The discard control has its own state over the same controller and product,
 * and is present while showsDiscard holds.
 */
#include "views/offermgmt/MasterHandoutSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetKeyedParts.h"
#include "kit/KippetSymbol.h"
#include "kit/OutsideText.h"
#include "views/offermgmt/OfferMgmtParts.h"
#include "views/offers/OfferFormParts.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

// The feedback and error lines start empty and are filled by refresh, which also hides the whole
// control when it has nothing to show.
UnsharedSelectionActions::UnsharedSelectionActions(WharfenSyncController &sync, const QString &productID,
                                                   QWidget *parent)
    : QWidget(parent), m_state(new UnsharedSelectionState(sync, productID, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_discard = secondaryButton(QStringLiteral("Discard Unsent Selection\u2026"), this);
    kit::setButtonSymbol(m_discard, QStringLiteral("arrow.uturn.backward"), Color::kippetInk);
    m_caption = plainLabel(UnsharedSelectionState::caption, TextStyle::Caption, kit::secondaryText, this);
    m_feedback = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, this);
    m_error = plainLabel(QString(), TextStyle::Caption, Color::kippetDanger, this);
    layout->addWidget(m_discard, 0, Qt::AlignLeft);
    layout->addWidget(m_caption);
    layout->addWidget(m_feedback);
    layout->addWidget(m_error);
    connect(m_discard, &QPushButton::clicked, this, &UnsharedSelectionActions::confirm);
    connect(m_state, &UnsharedSelectionState::changed, this, &UnsharedSelectionActions::refresh);
    refresh();
}

UnsharedSelectionActions::~UnsharedSelectionActions()
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void UnsharedSelectionActions::confirm()
{
    // A click while the question is already open, or while an operation runs, does nothing, so two
    // answers can't be pending at once.
    if (m_dialog || !m_state || m_state->working())
        return;
    auto *dialog = new QMessageBox(QMessageBox::Warning, UnsharedSelectionState::dialogTitle,
                                   UnsharedSelectionState::dialogTitle, QMessageBox::NoButton, this);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setInformativeText(UnsharedSelectionState::dialogMessage);
    // The answer is told apart by button pointer, not by role or result code. Cancel matches
    // neither pointer, so it leaves the selection as it is.
    QPushButton *returnCodes = dialog->addButton(UnsharedSelectionState::returnTitle, QMessageBox::DestructiveRole);
    QPushButton *keepCodes = dialog->addButton(UnsharedSelectionState::keepTitle, QMessageBox::AcceptRole);
    dialog->addButton(QMessageBox::Cancel);
    kit::guardConfirmation(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is opened without blocking and the answer comes after this method has returned,
    // so the state is held by a guarded pointer and tested again then.
    QPointer<UnsharedSelectionState> state = m_state;
    connect(dialog, &QMessageBox::buttonClicked, this, [state, returnCodes, keepCodes](QAbstractButton *button) {
        if (!state)
            return;
        if (button == returnCodes)
            state->discard(true);
        else if (button == keepCodes)
            state->discard(false);
    });
    m_dialog = dialog;
    dialog->open();
}

void UnsharedSelectionActions::refresh()
{
    if (!m_state)
        return;
    // A discard can end the reason for the button and still leave feedback to read, so the button
    // and caption follow showsDiscard alone, while the control as a whole stays visible for any of
    // the three.
    const bool shows = m_state->showsDiscard();
    m_discard->setVisible(shows);
    m_caption->setVisible(shows);
    m_discard->setEnabled(!m_state->working());
    showLine(m_feedback, m_state->feedback().value_or(QString()));
    showLine(m_error, m_state->errorMessage().value_or(QString()));
    // Nothing to offer and nothing to say: the control takes no room.
    setVisible(shows || m_state->feedback().has_value() || m_state->errorMessage().has_value());
}

MasterHandoutSheet::MasterHandoutSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                       QWidget *parent)
    : kit::KippetSheet(parent), m_state(new MasterHandoutState(sync, product, this))
{
    setWindowTitle(QStringLiteral("Copy Several Offers"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    {
        auto *header = new QHBoxLayout;
        header->setContentsMargins(16, 16, 16, 16);
        QLabel *title = plainLabel(QStringLiteral("Copy Several Offers"), TextStyle::Headline, Color::kippetInk, this);
        QPushButton *close = makeHeaderButton(QStringLiteral("Close"), this);
        close->setAutoDefault(false);
        connect(close, &QPushButton::clicked, this, &KippetSheet::cancel);
        setCloseButton(close);
        header->addWidget(title, 1);
        header->addWidget(close);
        contentLayout()->addLayout(header);
        contentLayout()->addWidget(new kit::KippetDivider(this));
    }
    auto *page = new kit::KippetPage(560, 0, this);
    contentLayout()->addWidget(page, 1);

    auto *intro = new offers::FormSection(QString(), QString(), page);
    m_name = plainLabel(QString(), TextStyle::Title2, Color::kippetInk, intro);
    m_name->setFont(kit::fontFor(TextStyle::Title2, QFont::Bold));
    intro->addRow(m_name);
    intro->addRow(plainLabel(MasterHandoutState::intro, TextStyle::Callout, kit::secondaryText, intro));
    page->addWidget(intro);

    auto *offersSection = new offers::FormSection(QStringLiteral("Offers"), QString(), page);
    m_offers = new QWidget(offersSection);
    m_offersLayout = new QVBoxLayout(m_offers);
    m_offersLayout->setContentsMargins(0, 0, 0, 0);
    m_offersLayout->setSpacing(12);
    offersSection->addRow(m_offers);
    page->addWidget(offersSection);

    m_feedback = plainLabel(QString(), TextStyle::Body, Color::kippetSuccess, page);
    m_pendingLine = plainLabel(MasterHandoutState::pendingLine, TextStyle::Body, Color::kippetWarning, page);
    page->addWidget(m_feedback);
    page->addWidget(m_pendingLine);
    // A fixed slot for the discard control, which comes and goes: added to the page later, the
    // control would land after the sections below instead of here.
    m_discardHost = new QWidget(page);
    new QVBoxLayout(m_discardHost);
    m_discardHost->layout()->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_discardHost);

    auto *lastCopied = new offers::FormSection(QStringLiteral("Last copied selection"), QString(), page);
    m_lastCopied = lastCopied;
    m_copiedCounts = plainLabel(QString(), TextStyle::Body, Color::kippetInk, lastCopied);
    m_copiedNote = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, lastCopied);
    m_copiedSynced = plainLabel(QStringLiteral("\u2713 Used codes synced"), TextStyle::Body, Color::kippetSuccess,
                                lastCopied);
    m_copiedQueued = plainLabel(QString(), TextStyle::Body, Color::kippetWarning, lastCopied);
    m_copiedText = plainLabel(QString(), TextStyle::Caption, Color::kippetInk, nullptr);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(kit::fontFor(TextStyle::Caption).pointSizeF());
    m_copiedText->setFont(mono);
    m_copiedText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lastCopied->addRow(m_copiedCounts);
    lastCopied->addRow(m_copiedNote);
    lastCopied->addRow(m_copiedSynced);
    lastCopied->addRow(m_copiedQueued);
    lastCopied->addRow(new kit::KippetDisclosureGroup(QStringLiteral("Copied message"), m_copiedText, false, lastCopied));
    page->addWidget(lastCopied);
    m_error = plainLabel(QString(), TextStyle::Body, Color::kippetDanger, page);
    page->addWidget(m_error);
    page->contentLayout()->addStretch();

    auto *actions = new kit::KippetActionBar(this);
    actions->contentLayout()->setSpacing(10);
    m_copy = new kit::KippetActionButton(QString(), QStringLiteral("doc.on.doc"), {}, actions);
    m_mark = new kit::KippetActionButton(QStringLiteral("Mark Handed Out"), QStringLiteral("checkmark.circle"),
                                         {kit::KippetActionButtonStyle::Kind::Primary, Color::kippetSuccess},
                                         actions);
    markIrreversible(m_mark);
    actions->addWidget(m_copy);
    actions->addWidget(m_mark);
    contentLayout()->addWidget(actions);
    // Enter goes to Copy, so marking codes as handed out takes a choice of its own.
    setDefaultButton(m_copy);

    connect(m_copy, &QAbstractButton::clicked, m_state, [this] { m_state->copySelected(); });
    connect(m_mark, &QAbstractButton::clicked, m_state, [this] { m_state->markHandedOut(); });
    connect(m_state, &MasterHandoutState::changed, this, &MasterHandoutSheet::refresh);
    // Closing ends the opening, so the next show restores the quantities again. Minimising doesn't
    // emit finished and so leaves the flag set.
    connect(this, &QDialog::finished, this, [this] { m_opened = false; });
    refresh();
}

MasterHandoutSheet::~MasterHandoutSheet()
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void MasterHandoutSheet::showEvent(QShowEvent *event)
{
    kit::KippetSheet::showEvent(event);
    // Once per opening: a window restored from minimised shows again and
    // keeps the quantities chosen since.
    if (m_state && !m_opened) {
        m_opened = true;
        m_state->restoreQuantities();
    }
}

kit::KippetCountRow *MasterHandoutSheet::countRow(const QString &offerID) const
{
    // Null for an offer that isn't listed. A row looked up earlier may have gone with its offer.
    return m_rows.value(offerID);
}

// Brings the blocks in line with the listed offers and refills the two lookup maps. Counts and the
// availability text are left to refresh, which reads those maps right after.
void MasterHandoutSheet::updateOffers()
{
    // A block per offer, kept while its offer stays listed: a number being
    // typed and the focus stay with it.
    kit::KeyedPass pass(m_offers);
    kit::KeyedParts *blocks = kit::KeyedParts::of(m_offersLayout);
    // Emptied first, so that an offer no longer listed leaves no pointer to its removed block.
    m_rows.clear();
    m_availability.clear();
    for (const WharfenPromoPool &offer : m_state->listedOffers()) {
        const QString offerID = offer.id;
        // The builder is for an offer that has no block yet. A kept block skips it, so what can
        // change with a sync is set after it: the name, the lines and the expired mark.
        QWidget *block = blocks->part<QWidget>(offerID, [&] {
            auto *block = new QWidget;
            auto *layout = new QVBoxLayout(block);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(5);
            auto *row = new kit::KippetCountRow(offer.name, 0, 0, 0, true, block);
            row->label()->setTextFormat(Qt::PlainText);
            // Records the range last applied, here the 0 to 0 the row is built with; refresh
            // compares against it.
            row->setProperty("range", QPoint(0, 0));
            // The id is captured by copy, since the connection outlives this pass and the offer in
            // the loop.
            connect(row, &kit::KippetCountRow::valueChanged, m_state,
                    [state = m_state, offerID](int value) { state->setQuantity(offerID, value); });
            layout->addWidget(row);
            QLabel *purchase = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, block);
            // The object names are the link from a kept block to its labels; setLine and the
            // lookups below must use the same ones.
            purchase->setObjectName(QStringLiteral("purchase"));
            layout->addWidget(purchase);
            QLabel *availability = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, block);
            availability->setObjectName(QStringLiteral("availability"));
            layout->addWidget(availability);
            QLabel *kind = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, block);
            kind->setObjectName(QStringLiteral("kind"));
            layout->addWidget(kind);
            QLabel *expired = plainLabel(QStringLiteral("Expired"), TextStyle::Caption, Color::kippetWarning, block);
            expired->setObjectName(QStringLiteral("expired"));
            layout->addWidget(expired);
            return block;
        });
        auto *row = block->findChild<kit::KippetCountRow *>();
        if (row->label()->text() != offer.name)
            row->label()->setText(offer.name);
        m_rows.insert(offerID, row);
        // An empty text hides its line, so an offer without a purchase name or kind line leaves no
        // gap.
        const auto setLine = [block](const char *name, const QString &text) {
            auto *label = block->findChild<QLabel *>(QLatin1String(name));
            if (label->text() != text)
                label->setText(text);
            label->setVisible(!text.isEmpty());
        };
        setLine("purchase", MasterHandoutState::purchaseNameLine(offer));
        setLine("kind", MasterHandoutState::kindLine(offer));
        block->findChild<QLabel *>(QStringLiteral("expired"))->setVisible(m_state->hasExpired(offer));
        m_availability.insert(offerID, block->findChild<QLabel *>(QStringLiteral("availability")));
    }
}

// Builds the control when something becomes discardable and removes it when that ends. In between
// it is kept, so its feedback and an open question survive the refreshes.
void MasterHandoutSheet::rebuildDiscard()
{
    const bool shows = m_state->showsDiscard();
    if (shows && !m_discard && m_state->sync()) {
        m_discard = new UnsharedSelectionActions(*m_state->sync(), m_state->productID(), m_discardHost);
        m_discardHost->layout()->addWidget(m_discard);
    } else if (!shows && m_discard) {
        // The section leaves with its feedback line.
        m_discard->hide();
        // Its own discard may be what led here, so it is deleted from the event loop and not in
        // the middle of that call. Clearing the pointer lets a later selection get a new control
        // straight away.
        m_discard->deleteLater();
        m_discard = nullptr;
    }
    // The empty host is hidden as well, else the page would keep its spacing around nothing.
    m_discardHost->setVisible(shows);
}

void MasterHandoutSheet::refresh()
{
    if (!m_state)
        return;
    const MasterHandoutState &s = *m_state;
    const WharfenPromoProduct product = s.currentProduct();
    if (const QString name = kit::outsideDisplayText(product.name); m_name->text() != name)
        m_name->setText(name);
    // Must come before the loop, which finds its rows and labels in the maps filled here.
    updateOffers();
    for (const WharfenPromoPool &offer : s.listedOffers()) {
        kit::KippetCountRow *row = m_rows.value(offer.id);
        if (!row)
            continue;
        // A value set from the state must not come back through setQuantity as a user's edit and
        // start another refresh inside this one.
        const QSignalBlocker block(row);
        // Only what changed is set: a number being typed stays until it is
        // committed.
        const QPoint range(0, int(s.rowMaximum(offer.id)));
        // The range goes before the value: if the maximum rises from 3 to 8 and the quantity to 5,
        // setting the value first would meet a row still limited to 3.
        if (row->property("range").toPoint() != range) {
            row->setProperty("range", range);
            row->setRange(range.x(), range.y());
        }
        if (row->value() != int(s.quantity(offer.id)))
            row->setValue(int(s.quantity(offer.id)));
        row->setEnabled(s.availability(offer.id) > 0);
        if (QLabel *label = m_availability.value(offer.id); label && label->text() != s.availabilityText(offer))
            label->setText(s.availabilityText(offer));
    }
    setMinimumSize(440, s.minimumHeight());
    showLine(m_feedback, s.feedback().value_or(QString()));
    m_pendingLine->setVisible(s.showsPendingLine());
    rebuildDiscard();
    m_lastCopied->setVisible(s.showsLastCopied());
    // copyState and its copied part are dereferenced below without a test of their own;
    // showsLastCopied is what vouches for them.
    if (s.showsLastCopied()) {
        m_copiedCounts->setText(s.lastCopiedCounts());
        const auto status = s.copiedStatus();
        using Status = MasterHandoutState::CopiedStatus;
        // The status picks at most one of three lines. Queued, for example, leaves the note
        // without text, hides the synced line and shows its own text after the arrow.
        showLine(m_copiedNote,
                 status == Status::unmarkedNote || status == Status::reusableNote ? s.copiedStatusText() : QString());
        // The one-time note is a caption; the reusable one reads at the default size.
        kit::setTextStyle(m_copiedNote, status == Status::reusableNote ? TextStyle::Body : TextStyle::Caption);
        m_copiedSynced->setVisible(status == Status::synced);
        showLine(m_copiedQueued, status == Status::queued ? QStringLiteral("\u21bb ") + s.copiedStatusText() : QString());
        // Setting even the same text again would drop a selection the user is making in it.
        if (m_copiedText->text() != s.copyState()->copied->text)
            m_copiedText->setText(s.copyState()->copied->text);
    }
    showLine(m_error, s.errorMessage().value_or(QString()));
    m_copy->setText(s.copyTitle());
    m_copy->setBusy(s.copying());
    m_copy->setEnabled(s.canCopy());
    // Visibility and enabling are asked separately, so the button can stay in view while it can't
    // be used.
    m_mark->setVisible(s.showsMarkHandedOut());
    m_mark->setEnabled(s.canMarkHandedOut());
}

} // namespace kippet::offermgmt

#include "moc_MasterHandoutSheet.cpp"

/*
 * Builds the dialog that clears all codes of one app and keeps it in step with an AppClearState it
 * owns. The constructor lays out every widget once and wires the picker and buttons to the state.
 * The first show starts loading the previews, and each changed() from the state then runs
 * refresh(), which rewrites texts, counts, visibility and enabled flags from the state alone.
 * Input takes the same route: a click changes the state, and its signal updates the widgets. The
 * state asks to close through dismissRequested.
 */
#include "views/offermgmt/AppClearSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "views/offermgmt/OfferMgmtParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

AppClearSheet::AppClearSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, QWidget *parent)
    : kit::KippetSheet(parent), m_state(new AppClearState(sync, product, this))
{
    setMinimumSize(480, 620);
    setWindowTitle(QStringLiteral("Clear All App Codes"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    addSheetBar(this, this, QStringLiteral("Clear All App Codes"), QStringLiteral("Cancel"), QString());

    auto *page = new kit::KippetPage(560, 80, this);
    contentLayout()->addWidget(page, 1);
    QLabel *name = plainLabel(product.name, TextStyle::Title2, Color::kippetInk, page);
    name->setFont(kit::fontFor(TextStyle::Title2, QFont::Bold));
    page->addWidget(name);
    page->addWidget(
        new kit::KippetCallout(AppClearState::callout, QStringLiteral("trash.fill"), Color::kippetDanger, page));

    m_loading = progressRow(QStringLiteral("Checking every offer\u2026"), page);
    page->addWidget(m_loading);

    m_card = new kit::KippetCard(14, page);
    // The item data carries the unusedOnly value that the activated handler reads back, while
    // refresh() selects by position: index 0 must stay "all" and index 1 "unused only".
    m_picker = addFlagPicker(m_card, QStringLiteral("Codes to clear"),
                             {QStringLiteral("All codes, including used"), false},
                             {QStringLiteral("Unused codes only"), true});
    // The offer blocks get a widget and layout of their own, so rebuildOffers() can empty that
    // layout without touching the picker above or the total below.
    m_offers = new QWidget(m_card);
    m_offersLayout = new QVBoxLayout(m_offers);
    m_offersLayout->setContentsMargins(0, 0, 0, 0);
    m_offersLayout->setSpacing(12);
    m_card->addWidget(m_offers);
    m_total = new InventoryCountRow(QStringLiteral("Selected for deletion"), QString(), m_card);
    m_total->setTitleFont(kit::fontFor(TextStyle::Headline));
    m_card->addWidget(m_total);
    m_clear = addDestructiveButton(m_card); // takes Return only while focused
    page->addWidget(m_card);

    const DeletionFooter footer = addDeletionFooter(page, AppClearState::pendingCallout);
    m_pending = footer.pending;
    m_error = footer.error;
    m_reload = footer.reload;

    // activated fires on a user's choice only, not on setCurrentIndex(), so refresh() can set the
    // index without calling back into the state.
    connect(m_picker, &QComboBox::activated, m_state,
            [this](int index) { m_state->setUnusedOnly(m_picker->itemData(index).toBool()); });
    connect(m_clear, &QAbstractButton::clicked, m_state, [this] { m_state->clearSelection(); });
    connect(m_reload, &QAbstractButton::clicked, m_state, [this] { m_state->load(); });
    connect(m_state, &AppClearState::dismissRequested, this, &QDialog::accept);
    connect(m_state, &AppClearState::changed, this, &AppClearSheet::refresh);
    refresh();
}

AppClearSheet::~AppClearSheet()
{
    // The state is a child, deleted by the base destructor after this class's members are gone.
    // Disconnecting here keeps a late changed() from running refresh() on a half-destroyed sheet.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void AppClearSheet::showEvent(QShowEvent *event)
{
    kit::KippetSheet::showEvent(event);
    // A dialog can be shown more than once; the flag limits the automatic load to the first show,
    // and later loads come from the reload button.
    if (!m_loadStarted && m_state) {
        m_loadStarted = true;
        m_state->load();
    }
}

void AppClearSheet::rebuildOffers()
{
    const QList<WharfenDeletionPreview> previews = m_state->previews().value_or(QList<WharfenDeletionPreview>());
    QStringList shown;
    for (const WharfenDeletionPreview &preview : previews)
        shown.append(preview.offerId + QLatin1Char('\n') + preview.offerName + QLatin1Char('\n')
                     + QString::number(preview.heldElsewhere) + QLatin1Char('\n')
                     + QString::number(preview.selectionLimited.value_or(false)));
    // Only what shapes a block is compared. A held-elsewhere number going from 2 to 3 alters a
    // caption and rebuilds the blocks; switching the picker alters just the counts, which
    // refresh() writes into the existing rows.
    if (shown == m_shownOffers)
        return;
    m_shownOffers = shown;
    // The rows belong to the blocks deleted below, so the pointers are dropped first.
    m_offerRows.clear();
    while (QLayoutItem *item = m_offersLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const WharfenDeletionPreview &preview : previews) {
        auto *block = new QWidget(m_offers);
        auto *layout = new QVBoxLayout(block);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        auto *row = new InventoryCountRow(preview.offerName, QString(), block);
        row->setTitleFont(kit::fontFor(TextStyle::Body, QFont::DemiBold));
        m_offerRows.append(row);
        layout->addWidget(row);
        const QString elsewhere = AppClearState::heldElsewhereCaption(preview);
        if (!elsewhere.isEmpty())
            layout->addWidget(plainLabel(elsewhere, TextStyle::Caption, kit::secondaryText, block));
        if (preview.selectionLimited.value_or(false))
            layout->addWidget(plainLabel(AppClearState::limitedCaption, TextStyle::Caption, kit::secondaryText, block));
        layout->addWidget(new kit::KippetDivider(block));
        m_offersLayout->addWidget(block);
    }
}

void AppClearSheet::refresh()
{
    if (!m_state)
        return;
    const AppClearState &s = *m_state;
    // The loading row shows only while there is nothing else to show; during a reload the earlier
    // previews stay visible.
    m_loading->setVisible(!s.previews() && s.loading());
    m_card->setVisible(s.previews().has_value());
    rebuildOffers();
    if (s.previews()) {
        // Rows and previews share their order because rebuildOffers() has just run, so row i takes
        // the count of preview i.
        for (int i = 0; i < m_offerRows.size() && i < s.previews()->size(); ++i)
            m_offerRows[i]->setValue(QString::number(s.selectionCount(s.previews()->at(i))) + QStringLiteral(" codes"));
    }
    m_picker->setCurrentIndex(s.unusedOnly() ? 1 : 0);
    m_total->setValue(QString::number(s.totalSelectionCount()) + QStringLiteral(" codes"));
    m_clear->setText(s.clearTitle());
    m_clear->setEnabled(s.canClear());
    m_pending->setVisible(s.hasPendingDeletions());
    showCallout(m_error, s.errorMessage());
    m_reload->setText(s.reloadTitle());
    m_reload->setEnabled(s.canReload());
}

} // namespace kippet::offermgmt

#include "moc_AppClearSheet.cpp"

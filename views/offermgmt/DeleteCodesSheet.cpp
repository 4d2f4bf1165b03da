/*
 * Builds the sheet that clears an offer's codes or deletes the offer, and keeps its widgets in
 * step with a DeleteCodesState. User input goes only into the state; the state answers with
 * changed, and refresh() rewrites the widgets from it. The first showing starts the load that
 * fetches the preview, and until one arrives the card with the choices stays hidden. A confirmed
 * deletion comes back as dismissRequested, which accepts the dialog.
 */
#include "views/offermgmt/DeleteCodesSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "views/offermgmt/OfferMgmtParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

DeleteCodesSheet::DeleteCodesSheet(WharfenSyncController &sync, const QString &productID, const QString &offerID,
                                   const QString &productName, std::optional<QStringList> selectedCodeIDs,
                                   WharfenCodeDeletionMode initialMode, QWidget *parent)
    : kit::KippetSheet(parent),
      m_state(new DeleteCodesState(sync, productID, offerID, productName, std::move(selectedCodeIDs), initialMode, this)),
      m_model(new CodeIDListModel(this))
{
    setMinimumSize(460, 620);
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    // The title label is kept because refresh() switches it between "Clear Codes" and "Delete
    // Offer" as the choice changes.
    const SheetBar bar = addSheetBar(this, this, QStringLiteral("Clear Codes"), QStringLiteral("Close"), QString());
    m_barTitle = bar.title;

    auto *page = new kit::KippetPage(540, 80, this);
    contentLayout()->addWidget(page, 1);
    page->addWidget(plainLabel(productName, TextStyle::Subheadline, kit::secondaryText, page));
    m_title = plainLabel(QString(), TextStyle::Title2, Color::kippetInk, page);
    m_title->setFont(kit::fontFor(TextStyle::Title2, QFont::Bold));
    page->addWidget(m_title);
    m_callout = new kit::KippetCallout(QString(), QStringLiteral("trash.fill"), Color::kippetDanger, page);
    page->addWidget(m_callout);

    m_loading = progressRow(QStringLiteral("Checking the current shared inventory\u2026"), page);
    page->addWidget(m_loading);

    m_card = new kit::KippetCard(14, page);
    // The order of these titles must match the values array in refresh(), which fills the rows by
    // index.
    for (const QString &title :
         {QStringLiteral("Current codes in this offer"), QStringLiteral("Promo Page codes"), QStringLiteral("Private codes"),
          QStringLiteral("Held on this device"), QStringLiteral("Held on other devices")}) {
        auto *row = new InventoryCountRow(title, QString(), m_card);
        m_counts.append(row);
        m_card->addWidget(row);
    }
    m_card->addWidget(new kit::KippetDivider(m_card));
    // "Unused codes only" must stay the first entry: refresh() selects index 0 for unusedOnly and
    // index 1 otherwise.
    m_picker = addFlagPicker(m_card, QStringLiteral("Codes to delete"), {QStringLiteral("Unused codes only"), true},
                             {QStringLiteral("All codes, including used"), false});
    m_pickerRow = m_picker->parentWidget();
    m_selected = new InventoryCountRow(QStringLiteral("Selected for deletion"), QString(), m_card);
    m_selected->setTitleFont(kit::fontFor(TextStyle::Body, QFont::DemiBold));
    m_card->addWidget(m_selected);
    m_list = new QListView(m_card);
    m_list->setModel(m_model);
    // Equal row heights let the view lay out a long batch without measuring each row.
    m_list->setUniformItemSizes(true);
    m_list->setAccessibleName(QStringLiteral("Selected codes"));
    m_list->setFixedHeight(120);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(kit::fontFor(TextStyle::Caption).pointSizeF());
    m_list->setFont(mono);
    m_card->addWidget(m_list);
    m_heldHere = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, m_card);
    m_elsewhere = plainLabel(DeleteCodesState::elsewhereCaption, TextStyle::Caption, kit::secondaryText, m_card);
    m_limited = plainLabel(DeleteCodesState::limitedCaption, TextStyle::Caption, kit::secondaryText, m_card);
    m_limitedOffer = plainLabel(DeleteCodesState::limitedOfferCaption, TextStyle::Caption, kit::secondaryText, m_card);
    m_reviewBatch = secondaryButton(QStringLiteral("Review Clear Codes Batch"), m_card);
    // Push buttons in a dialog are auto-default unless told otherwise, so Return could press this
    // one and change what is selected for deletion.
    m_reviewBatch->setAutoDefault(false);
    m_removeOffer = new QCheckBox(QStringLiteral("Delete the offer's name and purchase details too"), m_card);
    // The casts give the braced list one element type, since the pointers are of different widget
    // classes. The list order is the order on the card.
    for (QWidget *w : {static_cast<QWidget *>(m_heldHere), static_cast<QWidget *>(m_elsewhere),
                       static_cast<QWidget *>(m_limited), static_cast<QWidget *>(m_limitedOffer),
                       static_cast<QWidget *>(m_reviewBatch), static_cast<QWidget *>(m_removeOffer)})
        m_card->addWidget(w);
    m_delete = addDestructiveButton(m_card); // takes Return only while focused
    page->addWidget(m_card);

    const DeletionFooter footer = addDeletionFooter(page, DeleteCodesState::pendingCallout);
    m_pending = footer.pending;
    m_error = footer.error;
    m_reload = footer.reload;

    // activated fires only on a user's choice, so the setCurrentIndex() call in refresh() does not
    // come back here.
    connect(m_picker, &QComboBox::activated, m_state,
            [this](int index) { m_state->setUnusedOnly(m_picker->itemData(index).toBool()); });
    connect(m_removeOffer, &QCheckBox::toggled, m_state, &DeleteCodesState::setRemoveOffer);
    connect(m_reviewBatch, &QPushButton::clicked, m_state, &DeleteCodesState::reviewClearCodesBatch);
    // The returned task is dropped; the outcome arrives through the state's changed and
    // dismissRequested signals.
    connect(m_delete, &QAbstractButton::clicked, m_state, [this] { m_state->deleteSelection(); });
    connect(m_reload, &QAbstractButton::clicked, m_state, [this] { m_state->load(); });
    connect(m_state, &DeleteCodesState::dismissRequested, this, &QDialog::accept);
    connect(m_state, &DeleteCodesState::changed, this, &DeleteCodesSheet::refresh);
    // Nothing has been emitted yet, so this first call fills the empty labels and hides the card.
    refresh();
}

// The state is a child of this sheet and is deleted by the base class destructor, after this
// class's own members are gone. Cutting the connections first keeps a late signal from reaching
// refresh() or accept() on a half-destroyed sheet.
DeleteCodesSheet::~DeleteCodesSheet()
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void DeleteCodesSheet::showEvent(QShowEvent *event)
{
    kit::KippetSheet::showEvent(event);
    // A sheet can be shown more than once. Loading again would reset the user's choices to the
    // initial mode, so only the first showing does it.
    if (!m_loadStarted && m_state) {
        m_loadStarted = true;
        m_state->load();
    }
}

void DeleteCodesSheet::refresh()
{
    if (!m_state)
        return;
    const DeleteCodesState &s = *m_state;
    const QString sheetTitle = s.removeOffer() ? QStringLiteral("Delete Offer") : QStringLiteral("Clear Codes");
    m_barTitle->setText(sheetTitle);
    setWindowTitle(sheetTitle);
    m_title->setText(s.title());
    m_callout->setText(s.calloutText());
    const auto &preview = s.preview();
    // The progress row is for a load with nothing to show yet; during a reload the old preview
    // stays visible. After a failed load both the row and the card are hidden, leaving the error
    // and the reload button.
    m_loading->setVisible(!preview && s.loading());
    m_card->setVisible(preview.has_value());
    if (preview) {
        // Same order and number as the rows made in the constructor. The loop runs over the rows,
        // so a sixth row without a sixth value here would read past the array.
        const qint64 values[] = {preview->total, preview->webCount, preview->privateCount, preview->heldHere,
                                 preview->heldElsewhere};
        for (int i = 0; i < m_counts.size(); ++i)
            m_counts[i]->setValue(QString::number(values[i]));
        const QStringList ids = s.codesToDelete();
        m_model->setIDs(ids);
        m_list->setVisible(!ids.isEmpty());
        m_selected->setValue(QString::number(ids.size()));
        m_pickerRow->setVisible(s.showsPicker());
        m_picker->setCurrentIndex(s.unusedOnly() ? 0 : 1);
        // Deleting the offer takes all previewed codes whatever the picker says, so the picker is
        // locked meanwhile.
        m_picker->setEnabled(!s.removeOffer());
        const qint64 heldHere = s.heldHereSelectionCount();
        showLine(m_heldHere, heldHere >= 1 ? QStringLiteral("Selected codes held here: %1. They will also be removed "
                                                            "from this device's saved bank and prepared handouts.")
                                                 .arg(heldHere)
                                           : QString());
        m_elsewhere->setVisible(preview->heldElsewhere >= 1);
        m_limited->setVisible(s.selectionLimited());
        // This is the case canDelete() refuses: the offer is to be deleted but its codes do not
        // fit in one preview. The checkbox is hidden for a limited selection, so the batch button
        // is what turns offer deletion off.
        m_limitedOffer->setVisible(s.selectionLimited() && s.removeOffer());
        m_reviewBatch->setVisible(s.selectionLimited() && s.removeOffer());
        m_removeOffer->setVisible(s.showsRemoveOfferToggle());
        // Setting the box from the state would otherwise emit toggled and call setRemoveOffer()
        // from within a refresh.
        const QSignalBlocker block(m_removeOffer);
        m_removeOffer->setChecked(s.removeOffer());
    } else {
        m_model->setIDs({});
    }
    m_delete->setText(s.deleteTitle());
    m_delete->setEnabled(s.canDelete());
    m_pending->setVisible(s.hasPendingDeletions());
    showCallout(m_error, s.errorMessage());
    m_reload->setText(s.reloadTitle());
    m_reload->setEnabled(s.canReload());
}

} // namespace kippet::offermgmt

#include "moc_DeleteCodesSheet.cpp"

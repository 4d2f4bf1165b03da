#include "views/offermgmt/AppClearSheet.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetKeyedParts.h"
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
    m_picker = addFlagPicker(m_card, QStringLiteral("Codes to clear"),
                             {QStringLiteral("All codes, including used"), false},
                             {QStringLiteral("Unused codes only"), true});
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
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void AppClearSheet::showEvent(QShowEvent *event)
{
    kit::KippetSheet::showEvent(event);
    if (!m_loadStarted && m_state) {
        m_loadStarted = true;
        m_state->load();
    }
}

void AppClearSheet::updateOffers()
{
    // A block per offer, kept while its offer stays; only the blocks of
    // offers that came or went are made or dropped.
    const QList<WharfenDeletionPreview> previews = m_state->previews().value_or(QList<WharfenDeletionPreview>());
    kit::KeyedPass pass(m_offers);
    kit::KeyedParts *blocks = kit::KeyedParts::of(m_offersLayout);
    m_offerRows.clear();
    for (const WharfenDeletionPreview &preview : previews) {
        QWidget *block = blocks->part<QWidget>(preview.offerId, [&] {
            auto *block = new QWidget;
            auto *layout = new QVBoxLayout(block);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(5);
            auto *row = new InventoryCountRow(preview.offerName, QString(), block);
            row->setTitleFont(kit::fontFor(TextStyle::Body, QFont::DemiBold));
            layout->addWidget(row);
            QLabel *elsewhere = plainLabel(QString(), TextStyle::Caption, kit::secondaryText, block);
            elsewhere->setObjectName(QStringLiteral("heldElsewhere"));
            layout->addWidget(elsewhere);
            QLabel *limited = plainLabel(AppClearState::limitedCaption, TextStyle::Caption, kit::secondaryText, block);
            limited->setObjectName(QStringLiteral("limited"));
            layout->addWidget(limited);
            layout->addWidget(new kit::KippetDivider(block));
            return block;
        });
        auto *row = block->findChild<InventoryCountRow *>();
        if (row->titleLabel()->text() != preview.offerName)
            row->titleLabel()->setText(preview.offerName);
        m_offerRows.append(row);
        const QString elsewhere = AppClearState::heldElsewhereCaption(preview);
        auto *held = block->findChild<QLabel *>(QStringLiteral("heldElsewhere"));
        if (held->text() != elsewhere)
            held->setText(elsewhere);
        held->setVisible(!elsewhere.isEmpty());
        block->findChild<QLabel *>(QStringLiteral("limited"))->setVisible(preview.selectionLimited.value_or(false));
    }
}

void AppClearSheet::refresh()
{
    if (!m_state)
        return;
    const AppClearState &s = *m_state;
    m_loading->setVisible(!s.previews() && s.loading());
    m_card->setVisible(s.previews().has_value());
    updateOffers();
    if (s.previews()) {
        for (int i = 0; i < m_offerRows.size() && i < s.previews()->size(); ++i)
            m_offerRows[i]->setValue(QString::number(s.selectionCount(s.previews()->at(i))) + QStringLiteral(" codes"));
    }
    if (m_picker->currentIndex() != (s.unusedOnly() ? 1 : 0))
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

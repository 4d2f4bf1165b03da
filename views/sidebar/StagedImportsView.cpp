/*
 * Shows the staged imports as a sheet with a close button, a list and a footer, and turns clicks
 * and keys into calls on the state. The state answers with signals: a changed list rebuilds the
 * rows, a publish request opens the publish sheet, and an emptied list accepts the dialog. Each
 * list item carries an index into the state's offers, which offerAt() turns back into an offer, so
 * the rows have to be rebuilt whenever that list changes. The row widgets only display; selection,
 * activation and the menu belong to the list.
 */
#include "views/sidebar/StagedImportsView.h"

#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "library/models/LibraryModels.h"
#include "platform/symbols/Symbols.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::sidebar {

namespace {

// Holds the item's index in the state's offers. It can differ from the item's row, because
// rebuild() skips offers that are gone.
constexpr int stagedOfferRole = Qt::UserRole + 1;

// One line of text, elided at whatever width the row gives it.
class StagedTitleLabel : public QLabel {
public:
    // The text is a file's or a ZIP member's name: shown as plain text.
    StagedTitleLabel(const QString &text, QWidget *parent) : QLabel(kit::outsideDisplayText(text), parent)
    {
        setTextFormat(Qt::PlainText);
        setToolTip(kit::plainToolTip(text));
        // The label keeps the full display text and cuts it only while painting, so a screen
        // reader still gets the whole name.
        setAccessibleName(QLabel::text());
    }
    // Any width will do: the text elides.
    QSize sizeHint() const override { return {40, QLabel::sizeHint().height()}; }
    // QLabel's own minimum is as wide as its unwrapped text, so a long file name would otherwise
    // force the row wider than the list.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

QWidget *stagedImportRow(const PromoOffer &offer, QWidget *parent)
{
    auto *row = new QWidget(parent);
    // Mouse events pass through the row and its children to the list beneath. Without this the
    // widgets would take the clicks, and the list could neither select nor report the item.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    const QFont title3 = kit::fontFor(kit::TextStyle::Title3);
    auto *symbol = new kit::KippetSymbol(QStringLiteral("doc.text.fill"), Color::kippetAccent,
                                         kit::symbolPixelSize(title3), row);
    auto *symbolFrame = new QWidget(row);
    symbolFrame->setFixedWidth(30);
    auto *symbolLayout = new QHBoxLayout(symbolFrame);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(symbol, 0, Qt::AlignCenter);
    layout->addWidget(symbolFrame);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *title = new StagedTitleLabel(StagedImportsState::rowTitle(offer), row);
    title->setFont(kit::fontFor(kit::TextStyle::Body));
    kit::setTextColor(title, Color::kippetInk);
    texts->addWidget(title);
    auto *detail = new QLabel(StagedImportsState::rowDetail(offer), row);
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(kit::fontFor(kit::TextStyle::Caption));
    kit::setTextColor(detail, kit::secondaryText);
    texts->addWidget(detail);
    // The stretch gives the texts all spare width and so pushes the chevron to the right edge.
    layout->addLayout(texts, 1);
    const QFont caption = kit::fontFor(kit::TextStyle::Caption, QFont::Bold);
    layout->addWidget(new kit::KippetSymbol(QStringLiteral("chevron.right"), Color::kippetTertiaryInk,
                                            kit::symbolPixelSize(caption), row));
    return row;
}

} // namespace

StagedImportsView::StagedImportsView(StagedImportsState *state, PublishSheet publishSheet, QWidget *parent)
    : KippetSheet(parent), m_state(state), m_makePublishSheet(std::move(publishSheet))
{
    // The sheet takes ownership, so the state lives as long as the sheet does and needs no other
    // owner.
    state->setParent(this);
    setWindowTitle(StagedImportsState::title);
    setMinimumSize(400, 420);
    resize(440, 460);
    kit::useKitPalette(this);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 8);
    m_close = new QPushButton(StagedImportsState::closeTitle, this);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &StagedImportsView::cancel);
    setCloseButton(m_close);
    setDefaultButton(m_close); // the sheet's only action, and a safe one
    header->addWidget(m_close);
    header->addStretch(1);
    auto *title = new QLabel(StagedImportsState::title, this);
    title->setFont(kit::fontFor(kit::TextStyle::Headline));
    header->addWidget(title);
    header->addStretch(1);
    // Balances the close button on the left, so the two equal stretches keep the title near the
    // middle of the sheet.
    header->addSpacing(m_close->sizeHint().width());
    contentLayout()->addLayout(header);

    m_list = new QListWidget(this);
    m_list->setAccessibleName(StagedImportsState::title);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSpacing(2);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Keys arrive at the list, which holds the focus, while a right click arrives at its viewport,
    // so the filter goes on both.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // A double click can raise both this signal and itemClicked, as can a single click where the
    // style activates on one. The second request then finds a publish sheet already open and does
    // nothing.
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { m_state->publish(offerAt(m_list->row(item))); });
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { m_state->publish(offerAt(m_list->row(item))); });
    contentLayout()->addWidget(m_list, 1);

    m_footer = new QLabel(StagedImportsState::footer, this);
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setFont(kit::fontFor(kit::TextStyle::Footnote));
    m_footer->setContentsMargins(16, 6, 16, 16);
    contentLayout()->addWidget(m_footer);

    // rebuild() resolves the list's colours to fixed values, so a new appearance needs a new
    // palette and new rows.
    kit::followAppearance(this, [this] { rebuild(); });
    connect(state, &StagedImportsState::offersChanged, this, &StagedImportsView::rebuild);
    connect(state, &StagedImportsState::publishRequested, this, &StagedImportsView::openPublishSheet);
    // The last row went: the sheet closes (never for a sheet opened empty).
    connect(state, &StagedImportsState::dismissRequested, this, &QDialog::accept);
    // The state filled its list in its constructor, before the connections above existed, so the
    // first rows need this direct call.
    rebuild();
}

StagedImportsView::~StagedImportsView()
{
    // The state is a child and is destroyed only after this body, in the base class. By then the
    // members of this class are gone, so its signals must not reach the slots any more.
    disconnect(m_state, nullptr, this, nullptr);
}

// Gives null for row -1 (no current row, or a click beside the rows), for an index outside the
// list and for an offer that is gone. Callers may hand that null to the state, whose publish() and
// remove() ignore it.
PromoOffer *StagedImportsView::offerAt(int row) const
{
    QListWidgetItem *item = m_list->item(row);
    if (!item)
        return nullptr;
    const int at = item->data(stagedOfferRole).toInt();
    return at >= 0 && at < m_state->offers().size() ? m_state->offers().at(at).data() : nullptr;
}

void StagedImportsView::rebuild()
{
    // Rows on the surface colour; the selected row tinted with the accent.
    QPalette listPalette = kit::kitPalette(kit::schemeFor(this));
    const QColor surface = kit::resolve(Color::kippetSurface, this);
    listPalette.setColor(QPalette::Base, surface);
    listPalette.setColor(QPalette::Highlight, kit::mixed(surface, kit::resolve(Color::kippetAccent, this), 0.18));
    listPalette.setColor(QPalette::HighlightedText, kit::resolve(Color::kippetInk, this));
    m_list->setPalette(listPalette);
    kit::setTextColor(m_footer, kit::secondaryText);

    // Has to be read before clear(), which drops the current row.
    const int current = m_list->currentRow();
    m_list->clear();
    const auto &offers = m_state->offers();
    for (int i = 0; i < offers.size(); ++i) {
        PromoOffer *offer = offers.at(i);
        if (!offer)
            continue;
        auto *item = new QListWidgetItem(m_list);
        // The index into the offers, not the row: with three offers of which the second is gone,
        // rows 0 and 1 carry 0 and 2.
        item->setData(stagedOfferRole, i);
        // The visible text lives in the row widget and the item itself has none, so assistive
        // tools get it through this role.
        item->setData(Qt::AccessibleTextRole,
                      StagedImportsState::rowTitle(*offer) + QStringLiteral(", ") + StagedImportsState::rowDetail(*offer));
        QWidget *row = stagedImportRow(*offer, m_list);
        // With no text of its own to measure, the item has to take its height from the widget, or
        // the row would be cut off.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    // Keeps the keyboard position near where it was: with row 2 current and two rows left, row 1
    // becomes current; on the first build, -1 becomes 0. NoUpdate moves the current item without
    // selecting it.
    if (m_list->count() > 0)
        m_list->setCurrentRow(qBound(0, current, m_list->count() - 1), QItemSelectionModel::NoUpdate);
}

// The menu stays empty for a null offer or one whose publication import was already attempted.
QMenu *StagedImportsView::buildContextMenu(PromoOffer *offer, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    kit::useKitPalette(menu);
    if (offer && StagedImportsState::canRemove(*offer)) {
        QAction *remove = menu->addAction(symbols::icon(u"trash", kit::resolve(Color::kippetDanger, this)),
                                          StagedImportsState::removeTitle);
        // The library can change while the menu is open. If the offer is gone by the time the
        // entry is chosen, the pointer is null and remove() does nothing.
        QPointer<PromoOffer> target = offer;
        connect(remove, &QAction::triggered, this, [this, target] { m_state->remove(target); });
    }
    return menu;
}

bool StagedImportsView::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_list || watched == m_list->viewport()) && event->type() == QEvent::ContextMenu) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        int row = m_list->currentRow();
        // A right click means the row under the pointer, whichever row is current; on empty space
        // itemAt() finds nothing, the row is -1 and no menu opens. The Menu key has no such
        // position and uses the current row.
        if (menuEvent->reason() != QContextMenuEvent::Keyboard)
            row = m_list->row(m_list->itemAt(m_list->viewport()->mapFromGlobal(menuEvent->globalPos())));
        PromoOffer *offer = offerAt(row);
        if (offer && StagedImportsState::canRemove(*offer) && !m_menu) {
            m_menu = buildContextMenu(offer, this);
            // popup() returns at once, so the menu has to delete itself when it closes.
            m_menu->setAttribute(Qt::WA_DeleteOnClose);
            m_menu->popup(menuEvent->globalPos());
        }
        return true;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            // remove() makes the same canRemove() check as the menu, so the key leaves an
            // attempted import alone.
            m_state->remove(offerAt(m_list->currentRow()));
            return true;
        }
        // Handled and consumed here, because a Return passed on could reach the sheet, whose
        // default button is Close.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_state->publish(offerAt(m_list->currentRow()));
            return true;
        }
    }
    return KippetSheet::eventFilter(watched, event);
}

// Allows one publish sheet at a time, and opens nothing when no factory was given or the factory
// returns null.
void StagedImportsView::openPublishSheet(PromoOffer *offer)
{
    if (!offer || m_publishSheet || !m_makePublishSheet)
        return;
    QDialog *sheet = m_makePublishSheet(m_state->controller(), offer, this);
    if (!sheet)
        return;
    m_publishSheet = sheet;
    // open() shows the sheet window-modally and returns without waiting, so nothing here is left
    // to delete it afterwards.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace kippet::sidebar

#include "moc_StagedImportsView.cpp"

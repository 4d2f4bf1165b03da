/*
 * Builds the sidebar out of Qt widgets and keeps it in step with AppListState, which holds the
 * data and performs the operations. User input goes to the state's setters and operations; the
 * state's signals come back to refreshNotices, showSelection and the present methods, which read
 * the state again. Selection runs both ways between list and state, and m_showingSelection marks
 * the state-to-list direction so that it does not echo. Offer, clearing and import sheets follow
 * one cycle: a state field is set, its signal opens the sheet, and the sheet's finished signal
 * resets the field.
 */
#include "views/sidebar/AppListView.h"

#include "kit/KippetContainers.h"
#include "kit/KippetContentUnavailable.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetTheme.h"
#include "kit/OutsideText.h"
#include "platform/symbols/Symbols.h"
#include "views/controller/KippetController.h"
#include "views/library/FilterMenu.h"
#include "views/library/PurchaseScanRow.h"
#include "views/library/SidebarSyncStatusBar.h"
#include "views/sidebar/AppListModel.h"
#include "views/sidebar/StagedImportsView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kippet::sidebar {

namespace {

// A flat button laid out by its own layout, as tall as its wrapped texts
// need at the sidebar's width.
class StagedImportsNotice : public QPushButton {
public:
    using QPushButton::QPushButton;
    // QPushButton measures its own text and icon, and this button has neither, so the size has to
    // come from the layout inside it. The fallback serves the time before a layout is installed.
    QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
    }
    // The enclosing layout asks this first and calls heightForWidth only on a yes. Without it the
    // notice would keep one height and a wrapped detail line would be cut off.
    bool hasHeightForWidth() const override { return layout() != nullptr; }
    int heightForWidth(int width) const override
    {
        // The total variant counts the layout's margins too. A narrower sidebar wraps the detail
        // text onto more lines, and this height grows with them.
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

// The 7-point warning dot of the staged-imports notice.
class StagedImportsDot : public QWidget {
public:
    // The fixed size keeps the row's layout from stretching the dot into an oval.
    explicit StagedImportsDot(QWidget *parent) : QWidget(parent) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is resolved at every paint, so after an appearance change a repaint is enough
        // and no stored brush goes stale.
        painter.setBrush(kit::resolve(Color::kippetWarning, this));
        // With no pen the fill alone makes the shape, so the circle takes the full 7 by 7 points
        // and no outline is clipped at the edge.
        painter.drawEllipse(QRectF(rect()));
    }
};

QLabel *sidebarLabel(const QString &text, kit::TextStyle style, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // A label left at its default guesses the format and would render markup found in a text.
    // Names such as the workspace's must show exactly as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(kit::fontFor(style, weight));
    return label;
}

// A menu title is read for mnemonics: a name's "&" stays an ampersand.
QString plainMenuTitle(const QString &text)
{
    QString escaped = text;
    // "R&D" becomes "R&&D", which the menu draws as "R&D"; unescaped it would read "RD" with D as
    // the shortcut letter.
    return escaped.replace(u'&', QStringLiteral("&&"));
}

// The app list: a click chooses an app, nothing else does. A right click
// only opens the row's menu, and Ctrl+click or Ctrl+Space on the chosen
// row leaves it chosen (one app is always open while one is selected).
class AppList : public QListView {
public:
    using QListView::QListView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override
    {
        // Key presses and calls without an event skip this check and get the base class's answer,
        // subject to the deselect rule further down.
        if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
                      || event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseMove)) {
            const auto *mouse = static_cast<const QMouseEvent *>(event);
            // A press or release names its button in button(), but a move reports no button there,
            // so buttons() is asked as well. A right press has neither and changes nothing; a drag
            // with the left button held goes on to the base class.
            if (mouse->button() != Qt::LeftButton && !(mouse->buttons() & Qt::LeftButton))
                return QItemSelectionModel::NoUpdate;
        }
        const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
        // Only a command that would take the selection off an already selected row is turned into
        // no change. ClearAndSelect carries neither flag and passes, as does a toggle on a row
        // that is not selected.
        if (command.testAnyFlags(QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)
            && selectionModel()->isSelected(index))
            return QItemSelectionModel::NoUpdate;
        return command;
    }
};

} // namespace

// Widgets are made from top to bottom, then the signals are connected, and the first fill comes
// last, because whatever the state announced before the connections existed was not heard.
AppListView::AppListView(AppListState *state, SidebarSlots parts, QWidget *parent)
    : QWidget(parent), m_state(state), m_parts(std::move(parts))
{
    // The view takes ownership of the state here, so a caller may create it without a parent and
    // must not delete it afterwards.
    state->setParent(this);
    setAccessibleName(QStringLiteral("Sidebar"));
    kit::useKitPalette(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Title row: "Kippet" over the workspace's name, the Import and Filter buttons.
    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 10, 8, 6);
    headerLayout->setSpacing(4);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(sidebarLabel(AppListState::title, kit::TextStyle::Headline, QFont::Bold, header));
    m_subtitle = sidebarLabel(QString(), kit::TextStyle::Caption, QFont::Normal, header);
    titles->addWidget(m_subtitle);
    headerLayout->addLayout(titles, 1);
    // Button and action are one: refreshNotices enables the action and sets its icon, and the tool
    // button follows because it is its default action.
    m_import = new QAction(AppListState::importTitle, this);
    m_import->setToolTip(AppListState::importHelp);
    m_import->setStatusTip(AppListState::importHelp);
    connect(m_import, &QAction::triggered, state, &AppListState::importCodes);
    auto *importButton = new QToolButton(header);
    importButton->setDefaultAction(m_import);
    importButton->setAutoRaise(true);
    importButton->setAccessibleName(AppListState::importTitle);
    headerLayout->addWidget(importButton);
    m_filterMenu = new FilterMenu(state->filters(), this);
    auto *filterButton = new QToolButton(header);
    filterButton->setDefaultAction(m_filterMenu->filterAction());
    // A click opens the filter menu at once, without a separate arrow part; the style sheet below
    // therefore removes the arrow.
    filterButton->setPopupMode(QToolButton::InstantPopup);
    filterButton->setAutoRaise(true);
    filterButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    filterButton->setAccessibleName(QStringLiteral("Filter"));
    headerLayout->addWidget(filterButton);
    layout->addWidget(header);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(AppListState::searchPrompt);
    m_search->setAccessibleName(AppListState::searchPrompt);
    m_search->setClearButtonEnabled(true);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 6);
    searchRow->addWidget(m_search);
    layout->addLayout(searchRow);
    connect(m_search, &QLineEdit::textChanged, state, &AppListState::setSearch);
    connect(state, &AppListState::searchChanged, this, [this] {
        // Typing goes to setSearch and comes back here with equal text. Calling setText even then
        // would move the cursor to the end and drop the undo history at each keystroke. The texts
        // differ when the state changes the search itself, as when it reveals a selected app.
        if (m_search->text() != m_state->search())
            m_search->setText(m_state->search());
    });

    // Notices over the list.
    auto *notices = new QVBoxLayout;
    notices->setContentsMargins(12, 0, 12, 0);
    notices->setSpacing(6);
    m_purchase = new PurchaseScanProgressRow(Clock::system(), this);
    notices->addWidget(m_purchase);

    m_visibility = new QWidget(this);
    auto *visibilityLayout = new QHBoxLayout(m_visibility);
    visibilityLayout->setContentsMargins(0, 2, 0, 2);
    visibilityLayout->setSpacing(6);
    const QFont caption = kit::fontFor(kit::TextStyle::Caption);
    visibilityLayout->addWidget(new kit::KippetSymbol(QStringLiteral("arrow.triangle.2.circlepath"), kit::secondaryText,
                                                      kit::symbolPixelSize(caption), m_visibility));
    auto *visibilityText = sidebarLabel(AppListState::visibilityChangesText, kit::TextStyle::Caption, QFont::Normal,
                                        m_visibility);
    visibilityText->setWordWrap(true);
    visibilityLayout->addWidget(visibilityText, 1);
    notices->addWidget(m_visibility);

    m_availability = sidebarLabel(QString(), kit::TextStyle::Caption, QFont::Normal, this);
    m_availability->setWordWrap(true);
    notices->addWidget(m_availability);

    m_staged = new StagedImportsNotice(this);
    QSizePolicy stagedPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Goes with the height overrides of StagedImportsNotice: the policy too declares that the
    // height depends on the width.
    stagedPolicy.setHeightForWidth(true);
    m_staged->setSizePolicy(stagedPolicy);
    m_staged->setFlat(true);
    m_staged->setCursor(Qt::PointingHandCursor);
    auto *stagedLayout = new QHBoxLayout(m_staged);
    stagedLayout->setContentsMargins(6, 6, 6, 6);
    stagedLayout->setSpacing(12);
    stagedLayout->addWidget(new StagedImportsDot(m_staged), 0, Qt::AlignVCenter);
    auto *stagedTexts = new QVBoxLayout;
    stagedTexts->setSpacing(2);
    m_stagedTitle = sidebarLabel(QString(), kit::TextStyle::Body, QFont::DemiBold, m_staged);
    stagedTexts->addWidget(m_stagedTitle);
    auto *stagedDetail = sidebarLabel(AppListState::stagedImportsDetail, kit::TextStyle::Caption, QFont::Normal,
                                      m_staged);
    stagedDetail->setWordWrap(true);
    stagedTexts->addWidget(stagedDetail);
    stagedLayout->addLayout(stagedTexts, 1);
    stagedLayout->addWidget(new kit::KippetSymbol(QStringLiteral("chevron.right"), Color::kippetTertiaryInk,
                                                  kit::symbolPixelSize(caption), m_staged));
    // The labels, the dot and the chevron lie on top of the button, so they let the mouse through
    // and the whole notice presses and hovers as one. The loop must run after the last child is
    // added; a later one would not be covered.
    for (QWidget *child : m_staged->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The click only sets the flag; presentImports opens the sheet when the state reports the
    // change.
    connect(m_staged, &QPushButton::clicked, state, [state] { state->setShowImports(true); });
    notices->addWidget(m_staged);

    m_filterRow = new QWidget(this);
    auto *filterLayout = new QHBoxLayout(m_filterRow);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(8);
    m_filterSummary = new kit::KippetElidedLabel(QString(), Qt::ElideRight, m_filterRow);
    m_filterSummary->setFont(kit::fontFor(kit::TextStyle::Caption, QFont::Medium));
    filterLayout->addWidget(m_filterSummary, 1);
    m_clearFilters = new QToolButton(m_filterRow);
    m_clearFilters->setText(AppListState::clearTitle);
    m_clearFilters->setFont(kit::fontFor(kit::TextStyle::Caption, QFont::DemiBold));
    m_clearFilters->setAutoRaise(true);
    connect(m_clearFilters, &QToolButton::clicked, state, &AppListState::clearFilters);
    filterLayout->addWidget(m_clearFilters);
    notices->addWidget(m_filterRow);
    layout->addLayout(notices);

    // The list, or its empty state.
    m_body = new QStackedWidget(this);
    m_list = new AppList(m_body);
    m_list->setAccessibleName(QStringLiteral("Live apps"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are laid out again when the sidebar is resized, which wrapping and eliding to the
    // current width depend on.
    m_list->setResizeMode(QListView::Adjust);
    // With uniform sizes the list would measure the first row and use its height for the rest.
    m_list->setUniformItemSizes(false);
    // At most one row can be selected, which is why listSelectionChanged may take the first
    // selected index as the whole answer.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_model = new AppListModel(state, this);
    m_delegate = new AppListDelegate(state, m_list);
    // Rows are read as they are drawn: with the count line at larger text.
    m_model->setLargerTextSource([delegate = QPointer<AppListDelegate>(m_delegate)] {
        // The delegate belongs to the list and the model to this view, so the delegate can be
        // destroyed first. The guarded pointer then falls back to the general text-size answer.
        return delegate ? delegate->largerText() : isLargerTextSize();
    });
    // setModel gives the list a new selection model, so the connection to selectionModel() further
    // down has to come after it.
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Both are watched because keys reach the list, which has the focus, while mouse events reach
    // its viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    m_body->addWidget(m_list);

    // Created empty: refreshNotices fills in the texts and decides for each of the two buttons
    // whether it shows.
    m_empty = new kit::KippetContentUnavailable(QString(), QString(), QString(), m_body);
    m_emptyShowHidden = new QPushButton(AppListState::showHiddenAppsTitle, m_empty);
    m_emptyClear = new QPushButton(AppListState::clearFiltersTitle, m_empty);
    m_empty->actionsLayout()->addWidget(m_emptyShowHidden, 0, Qt::AlignHCenter);
    m_empty->actionsLayout()->addWidget(m_emptyClear, 0, Qt::AlignHCenter);
    connect(m_emptyShowHidden, &QPushButton::clicked, state, &AppListState::showHiddenApps);
    connect(m_emptyClear, &QPushButton::clicked, state, &AppListState::clearFilters);
    m_body->addWidget(m_empty);
    layout->addWidget(m_body, 1);

    m_syncStatus = new SidebarSyncStatus(state->sync(), false, this);
    // Across the whole sidebar, its top edge a hairline over the list.
    layout->addWidget(m_syncStatus);

    // Carries a newly selected row to the state; the handlers below add the cases in which the
    // selection does not change.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AppListView::listSelectionChanged);
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) {
        if (const auto product = m_model->productAt(index))
            m_state->select(product->id);
    });
    // A plain click on the selected app brings its own screen back.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Clicking the row that is already selected changes no selection, so listSelectionChanged
        // stays silent and this handler has to act. With a modifier held it does nothing, in line
        // with AppList leaving such a row as it is.
        if (QGuiApplication::keyboardModifiers() != Qt::NoModifier)
            return;
        const auto product = m_model->productAt(index);
        if (product && m_state->selectedProductID() == product->id)
            m_state->select(product->id);
    });
    // A model reset empties the selection model without a selectionChanged signal, so the state's
    // selection has to be put back into the list by hand.
    connect(m_model, &QAbstractItemModel::modelReset, this, &AppListView::showSelection);
    if (state->controller())
        connect(state->controller(), &KippetController::selectedProductIDChanged, this,
                &AppListView::showSelection);
    // Several signals share one full refresh, since a notice or the empty state may depend on more
    // than one of them.
    connect(state, &AppListState::changed, this, &AppListView::refreshNotices);
    connect(state, &AppListState::rowsChanged, this, &AppListView::refreshNotices);
    connect(state, &AppListState::stagedImportCountChanged, this, &AppListView::refreshNotices);
    connect(state, &AppListState::offerActionChanged, this, &AppListView::presentOfferAction);
    connect(state, &AppListState::clearingProductChanged, this, &AppListView::presentClearing);
    connect(state, &AppListState::showImportsChanged, this, &AppListView::presentImports);
    // Text colours and icons are set as resolved values in refreshNotices, so a switch of
    // appearance has to run it again.
    kit::followAppearance(this, [this] { refreshNotices(); });
    refreshNotices();
    showSelection();
}

// The state is a child, deleted by the base class after this body, when the members of this class
// are already gone. A late signal would call into them, so the connections are cut first. The
// controller is not owned and may have gone earlier, hence the check.
AppListView::~AppListView()
{
    // Nothing redraws from the state while the children go.
    disconnect(m_state, nullptr, this, nullptr);
    if (m_state->controller())
        disconnect(m_state->controller(), nullptr, this, nullptr);
}

// Reads every value afresh instead of tracking what changed, and writes only to widgets, so it can
// run at any time and in any number without setting off another change in the state.
void AppListView::refreshNotices()
{
    m_subtitle->setText(kit::outsideDisplayText(m_state->workspaceName()));
    m_subtitle->setVisible(!m_state->workspaceName().isEmpty());
    kit::setTextColor(m_subtitle, kit::secondaryText);
    m_import->setEnabled(m_state->canImport());
    m_import->setIcon(symbols::icon(u"square.and.arrow.down", kit::resolve(Color::kippetInk, this)));

    const auto progress = m_state->purchaseProgress();
    // The row gets its new progress before it is shown, so it does not appear with old values.
    // Without progress it is only hidden.
    if (progress)
        m_purchase->setProgress(*progress);
    m_purchase->setVisible(progress.has_value());
    m_visibility->setVisible(m_state->hasVisibilityChanges());
    for (QLabel *label : m_visibility->findChildren<QLabel *>())
        kit::setTextColor(label, kit::secondaryText);

    const auto message = m_state->availabilityMessage();
    m_availability->setText(message.value_or(QString()));
    m_availability->setVisible(message.has_value());
    kit::setTextColor(m_availability, Color::kippetWarning);

    const qint64 staged = m_state->stagedImportCount();
    m_stagedTitle->setText(stagedImportsTitle(staged));
    // The button has no text of its own, its words being child labels, so a screen reader needs
    // the name set here.
    m_staged->setAccessibleName(stagedImportsTitle(staged));
    m_staged->setAccessibleDescription(AppListState::stagedImportsDetail);
    // The title is set for a count of zero as well, but then the notice is hidden; with 2 it shows
    // "Finish 2 CSV imports".
    m_staged->setVisible(staged >= 1);
    for (QLabel *label : m_staged->findChildren<QLabel *>())
        kit::setTextColor(label, label == m_stagedTitle ? Color::kippetInk : kit::secondaryText);

    m_filterRow->setVisible(m_state->filtersActive());
    m_filterSummary->setText(m_state->filterSummary());
    // The label cuts a long summary short with an ellipsis; the tooltip holds it in full.
    m_filterSummary->setToolTip(m_state->filterSummary());
    kit::setTextColor(m_filterSummary, kit::secondaryText);

    const auto empty = m_state->emptyState();
    // Exactly one page of the stack shows. The choice is made again at each refresh, so the list
    // returns as soon as the state reports no empty state.
    if (empty) {
        m_empty->setTitle(empty->title);
        m_empty->symbolView()->setSymbol(empty->symbol);
        m_empty->setDescription(empty->description);
        m_emptyShowHidden->setVisible(empty->showHiddenApps);
        m_emptyClear->setVisible(empty->clearFilters);
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_list);
    }
}

// Carries the state's selection into the list. An app without a row, like no selection, leaves the
// list with nothing selected.
void AppListView::showSelection()
{
    const auto selected = m_state->selectedProductID();
    const QModelIndex index = selected ? m_model->indexOf(*selected) : QModelIndex();
    // The selection model signals synchronously, so listSelectionChanged would run inside the
    // calls below and select the app again, which asks for its own screen back. The flag must be
    // set before them and reset after them.
    m_showingSelection = true;
    if (index.isValid()) {
        // Sets the current row along with the selection, so Enter and the keyboard menu start from
        // the app that is shown.
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        // Clears the selection only; the current row, where keyboard steps start, stays.
        m_list->selectionModel()->clearSelection();
    }
    m_showingSelection = false;
}

void AppListView::listSelectionChanged()
{
    if (m_showingSelection)
        return;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    // An emptied list selection is not passed on: the list can choose an app but not close one.
    // Clearing the selected app is left to the state.
    if (selected.isEmpty())
        return;
    if (const auto product = m_model->productAt(selected.first()))
        m_state->select(product->id);
}

// Turns the state's entries into a menu that the caller owns and shows. The handlers hold copies
// of row and entry, because the list of entries is gone once this returns and the rows may change
// while the menu is open.
QMenu *AppListView::buildContextMenu(const WharfenPromoProduct &row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    kit::useKitPalette(menu);
    const QColor ink = kit::resolve(Color::kippetInk, this);
    const QColor danger = kit::resolve(Color::kippetDanger, this);
    // The actions can fire later than this call, so they check a guarded pointer before they use
    // the state.
    QPointer<AppListState> state = m_state;
    for (const SidebarMenuEntry &entry : m_state->menuFor(row)) {
        if (entry.command == SidebarMenuEntry::Command::divider) {
            menu->addSeparator();
            continue;
        }
        if (entry.command == SidebarMenuEntry::Command::offer) {
            // The offer's items come from offer management; without them the
            // submenu is left out.
            if (!m_parts.offers.offerMenu || !entry.pool)
                continue;
            QMenu *submenu = menu->addMenu(plainMenuTitle(entry.title));
            kit::useKitPalette(submenu);
            submenu->menuAction()->setData(entry.pool->id);
            // A copy, because the callback runs after the loop's entry has been destroyed.
            const WharfenPromoPool pool = *entry.pool;
            m_parts.offers.offerMenu(submenu, pool, entry.personalRedemptionReason,
                                     [state, row, pool](WharfenOfferAction action) {
                                         if (state)
                                             state->selectOfferAction(row, pool, action);
                                     });
            continue;
        }
        QAction *action = menu->addAction(symbols::icon(entry.symbol, entry.destructive ? danger : ink), entry.title);
        // The symbol's colour follows the appearance while the menu is open.
        kit::followAppearance(menu, [this, action, symbol = entry.symbol, destructive = entry.destructive] {
            action->setIcon(symbols::icon(symbol, kit::resolve(destructive ? Color::kippetDanger : Color::kippetInk, this)));
        });
        action->setEnabled(entry.enabled);
        action->setData(int(entry.command));
        connect(action, &QAction::triggered, this, [state, entry, row] {
            if (state)
                state->run(entry, row);
        });
    }
    // A trailing divider of an app whose offers were all left out goes.
    const QList<QAction *> actions = menu->actions();
    // For example, with no offer menu supplied, "action, divider, offer" leaves the divider last.
    // removeAction only detaches it; the menu still owns it and deletes it.
    if (!actions.isEmpty() && actions.last()->isSeparator())
        menu->removeAction(actions.last());
    return menu;
}

void AppListView::openContextMenu(const QModelIndex &index, const QPoint &globalPos)
{
    const auto product = m_model->productAt(index);
    // The space below the last row has no product and opens nothing, and while one menu stands a
    // second request is ignored.
    if (!product || m_menu)
        return;
    m_menu = buildContextMenu(*product, this);
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once instead of waiting for a choice, so the menu has to delete itself when
    // it closes.
    m_menu->popup(globalPos);
}

void AppListView::openFromKeyboard()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    const QRect rect = m_list->visualRect(current);
    // There is no pointer position to use, so the menu opens on the row itself, 24 pixels in and
    // at half height. A row at left 0, top 40 and 20 high gives the point (24, 49) in the
    // viewport.
    openContextMenu(current, m_list->viewport()->mapToGlobal(QPoint(rect.left() + 24, rect.center().y())));
}

bool AppListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list || watched == m_list->viewport()) {
        if (event->type() == QEvent::ContextMenu) {
            auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            if (menuEvent->reason() == QContextMenuEvent::Keyboard) {
                openFromKeyboard();
            } else {
                // The event may have been sent to the list or to its viewport, whose own
                // coordinates differ; going through the global position gives the viewport's in
                // both cases, as indexAt expects.
                const QPoint at = m_list->viewport()->mapFromGlobal(menuEvent->globalPos());
                // The menu acts on the row under the pointer; it never
                // navigates to it.
                openContextMenu(m_list->indexAt(at), menuEvent->globalPos());
            }
            // The event ends here even if no menu opened, so neither the list nor a parent widget
            // answers it with something else.
            return true;
        }
        if (event->type() == QEvent::KeyPress && watched == m_list) {
            auto *key = static_cast<QKeyEvent *>(event);
            // F10 counts only with Shift and no other modifier. If a keyboard context-menu event
            // arrives for the same key press, openContextMenu finds the menu already standing.
            if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
                openFromKeyboard();
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (const auto product = m_model->productAt(m_list->currentIndex()))
                    m_state->select(product->id);
                // Ending the key here keeps the list from emitting activated as well, which would
                // select the app twice. Without a current row the key does nothing.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs when a request is set and again when it is cleared; the second run returns at once. The
// request is copied, so clearing it in the state below does not touch the values in use.
void AppListView::presentOfferAction()
{
    const auto request = m_state->offerAction();
    if (!request)
        return;
    // A new pick replaces the open sheet. Closing the old one emits its finished signal while the
    // state already holds the new request.
    if (m_offerSheet)
        m_offerSheet->close();
    WharfenSyncController *sync = m_state->sync();
    if (!m_parts.offers.actionSheet || !sync) {
        // No sheet can be made, so the request is withdrawn; otherwise the state would go on
        // naming a sheet that is not there.
        m_state->setOfferAction(std::nullopt);
        return;
    }
    QDialog *sheet = m_parts.offers.actionSheet(*sync, request->product, request->request, this);
    if (!sheet) {
        m_state->setOfferAction(std::nullopt);
        return;
    }
    m_offerSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = request->id;
    connect(sheet, &QDialog::finished, this, [this, id] {
        // Each sheet clears only its own request. If sheet A closes because B was picked, the
        // state holds B's id, the ids differ and B stays.
        if (m_state->offerAction() && m_state->offerAction()->id == id)
            m_state->setOfferAction(std::nullopt);
    });
    sheet->open();
}

void AppListView::presentClearing()
{
    const auto product = m_state->clearingProduct();
    // Unlike an offer action, a second request does not replace the open sheet, which keeps the
    // app it was opened for.
    if (!product || m_clearingSheet)
        return;
    WharfenSyncController *sync = m_state->sync();
    // A missing sheet maker and a missing sync controller both end as a null sheet, as does a
    // maker that returns none, so one branch below withdraws the request.
    QDialog *sheet = m_parts.offers.appClearCodes && sync ? m_parts.offers.appClearCodes(*sync, *product, this)
                                                          : nullptr;
    if (!sheet) {
        m_state->setClearingProduct(std::nullopt);
        return;
    }
    m_clearingSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_state->setClearingProduct(std::nullopt); });
    sheet->open();
}

void AppListView::presentImports()
{
    // Also stops the call that comes when the finished handler sets the flag back to false.
    if (!m_state->showImports() || m_stagedSheet)
        return;
    // Every opening gets a fresh state, so nothing carries over from an earlier sheet.
    auto *sheetState = new StagedImportsState(m_state->controller(), m_state->context());
    auto *sheet = new StagedImportsView(sheetState, m_parts.publishSheet, this);
    m_stagedSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_state->setShowImports(false); });
    // open returns at once and blocks only the window, so the outcome arrives through finished,
    // which puts the flag back in step.
    sheet->open();
}

// Puts the pair together: the state is created without a parent and the view's constructor adopts
// it. Only the library context is filled in, and it may be null; the other environment fields stay
// empty and so mean their defaults.
AppListView *makeAppListView(KippetController *controller, store::ModelContext *context, SidebarSlots parts,
                             QWidget *parent)
{
    AppListEnvironment environment;
    environment.context = context;
    return new AppListView(new AppListState(controller, std::move(environment)), std::move(parts), parent);
}

} // namespace kippet::sidebar

#include "moc_AppListView.cpp"

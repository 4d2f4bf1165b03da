#pragma once

// The sidebar column of the main window, drawn from AppListState: the title
// with the Import and Filter buttons, the search field, the notices (purchase
// check, hidden-app changes, availability message, staged imports, active
// filters), the list of apps or its empty state, and the sync status at the
// bottom. Each app row has its context menu (right click, the Menu key or
// Shift+F10); the sidebar presents the staged-imports sheet, the clearing
// of one app's codes and the offer action sheet.

#include "views/handout/OfferActions.h"
#include "views/sidebar/AppListState.h"
#include "views/sidebar/StagedImportsView.h"

#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kippet {
class FilterMenu;
class KippetController;
class PromoOffer;
class PurchaseScanProgressRow;
class SidebarSyncStatus;
namespace kit {
class KippetContentUnavailable;
}
} // namespace kippet

namespace kippet::sidebar {

class AppListDelegate;
class AppListModel;

// The parts of other screens the sidebar presents.
struct SidebarSlots {
    // The offer menu, the offer action sheet and "Clear All App Codes"; an
    // unset part leaves its menu entries or sheet out.
    OfferManagementSlots offers;
    // The publish sheet of a staged import (window-modal, not yet shown);
    // none: rows of the staged-imports sheet open nothing.
    std::function<QDialog *(KippetController *, PromoOffer *, QWidget *parent)> publishSheet;
};

class AppListView : public QWidget {
    Q_OBJECT
public:
    // The view owns the state.
    AppListView(AppListState *state, SidebarSlots parts = {}, QWidget *parent = nullptr);
    ~AppListView() override;

    AppListState *state() const { return m_state; }
    AppListModel *model() const { return m_model; }
    AppListDelegate *delegate() const { return m_delegate; }
    QListView *listView() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    QAction *importAction() const { return m_import; }
    FilterMenu *filterMenu() const { return m_filterMenu; }
    PurchaseScanProgressRow *purchaseRow() const { return m_purchase; }
    QWidget *visibilityNotice() const { return m_visibility; }
    QLabel *availabilityLabel() const { return m_availability; }
    QPushButton *stagedButton() const { return m_staged; }
    QLabel *stagedTitle() const { return m_stagedTitle; }
    QWidget *filterRow() const { return m_filterRow; }
    QLabel *filterSummaryLabel() const { return m_filterSummary; }
    QToolButton *clearFiltersButton() const { return m_clearFilters; }
    kit::KippetContentUnavailable *emptyView() const { return m_empty; }
    QPushButton *emptyShowHiddenButton() const { return m_emptyShowHidden; }
    QPushButton *emptyClearButton() const { return m_emptyClear; }
    SidebarSyncStatus *syncStatus() const { return m_syncStatus; }
    // The open context menu, sheets (none while closed).
    QMenu *contextMenu() const { return m_menu; }
    StagedImportsView *stagedSheet() const { return m_stagedSheet; }
    QDialog *offerSheet() const { return m_offerSheet; }
    QDialog *clearingSheet() const { return m_clearingSheet; }

    // The context menu of an app row (not shown).
    QMenu *buildContextMenu(const WharfenPromoProduct &row, QWidget *parent);
    // Opens the row's menu at `globalPos` (no index: nothing).
    void openContextMenu(const QModelIndex &index, const QPoint &globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshNotices();
    void showSelection();
    void listSelectionChanged();
    void presentOfferAction();
    void presentClearing();
    void presentImports();
    void openFromKeyboard();

    AppListState *m_state;
    SidebarSlots m_parts;
    AppListModel *m_model;
    AppListDelegate *m_delegate;
    QAction *m_import;
    FilterMenu *m_filterMenu;
    QLabel *m_subtitle;
    QLineEdit *m_search;
    PurchaseScanProgressRow *m_purchase;
    QWidget *m_visibility;
    QLabel *m_availability;
    QPushButton *m_staged;
    QLabel *m_stagedTitle;
    QWidget *m_filterRow;
    QLabel *m_filterSummary;
    QToolButton *m_clearFilters;
    QStackedWidget *m_body;
    QListView *m_list;
    kit::KippetContentUnavailable *m_empty;
    QPushButton *m_emptyShowHidden;
    QPushButton *m_emptyClear;
    SidebarSyncStatus *m_syncStatus;
    QPointer<QMenu> m_menu;
    QPointer<StagedImportsView> m_stagedSheet;
    QPointer<QDialog> m_offerSheet;
    QPointer<QDialog> m_clearingSheet;
    bool m_showingSelection = false;
};

// The sidebar of the main window over the window controller and its library.
AppListView *makeAppListView(KippetController *controller, store::ModelContext *context, SidebarSlots parts,
                             QWidget *parent = nullptr);

} // namespace kippet::sidebar

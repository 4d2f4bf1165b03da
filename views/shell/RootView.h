#pragma once

// The main window's content, drawn from RootState: the introduction, the
// sign-in gate or the library split view (sidebar 280 to 620 wide, detail
// pane with its navigation stack; in a narrow window one column, the
// sidebar or the detail pane with a way back), and over it the banners, the drop
// overlay and the import progress card; it presents the file importer, the
// "Could not import" alert and the sheets the state asks for. Screens of
// other areas come in through RootSlots, so nothing here includes them.

#include "views/shell/AccountGateState.h"
#include "views/shell/RootState.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <QFileDialog>
#include <QMessageBox>
class QAction;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace kippet::kit {
class KippetActionButton;
class KippetNavigationStack;
class KippetToast;
} // namespace kippet::kit

namespace kippet::shell {

class AccountGateView;
class DetailPlaceholder;
class DropTargetOverlay;
class ImportProgressCard;

struct RootSlots {
    // The sidebar over the window controller; none: a plain list of the live apps.
    std::function<QWidget *(KippetController *, QWidget *parent)> sidebar;
    // One live app's screen; none: the placeholder.
    std::function<QWidget *(KippetController *, const QString &productID, QWidget *parent)> appScreen;
    // The introduction; it calls `finished` when its last page is confirmed.
    std::function<QWidget *(KippetController *, std::function<void()> finished, QWidget *parent)> onboarding;
    // The publish sheet for an offer (window-modal, not yet shown).
    std::function<QDialog *(KippetController *, PromoOffer *, QWidget *parent)> publishSheet;
    // The What's New sheet; accepted means its continue action ran. None:
    // nothing to show, the request is cleared.
    std::function<QDialog *(QWidget *parent)> whatsNewSheet;
    // Shows the Settings window.
    std::function<void()> showSettings;
    // The sidebar's ideal width for the live apps' names; none: its minimum.
    std::function<int(const QStringList &names)> idealSidebarWidth;
    AccountGateHooks gate;
};

class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(RootState *state, RootSlots parts = {}, QWidget *parent = nullptr);
    ~RootView() override;

    RootState *state() const { return m_state; }
    QStackedWidget *screens() const { return m_screens; }
    AccountGateView *gate() const { return m_gate; }
    QWidget *onboarding() const { return m_onboarding; }
    QSplitter *splitView() const { return m_split; }
    QWidget *sidebar() const { return m_sidebar; }
    kit::KippetNavigationStack *detail() const { return m_detail; }
    // One column (the window is narrower than RootState::compactWidth).
    bool isCompact() const { return m_compact; }
    // The back control above the detail pane: back from a page of the app
    // (an offer's page) to the app's screen, and in one column from there
    // to the sidebar.
    kit::KippetActionButton *compactBackButton() const { return m_back; }
    kit::KippetActionButton *backButton() const { return m_back; }
    // The window's Back (Alt+Left, the Back key, the mouse's back button):
    // one step, as the back control; enabled while there is a step to go.
    QAction *backAction() const { return m_goBack; }
    bool canGoBack() const;
    void goBack();
    DropTargetOverlay *dropOverlay() const { return m_dropOverlay; }
    ImportProgressCard *progressCard() const { return m_progress; }
    kit::KippetToast *copiedBanner() const { return m_copied; }
    kit::KippetToast *noticeBanner() const { return m_notice; }
    QMessageBox *alert() const { return m_alert; }
    QFileDialog *importer() const { return m_importer; }
    QDialog *publishSheet() const { return m_publishSheet; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showScreen();
    void showDetail();
    void showBanners();
    void showOverlays();
    void showAlert();
    void presentImporter();
    void presentPublishSheet(PromoOffer *offer);
    void presentWhatsNew();
    void placeOverlays();
    void showColumns();
    void showBack();
    void closeAccountSheets();
    void placeSidebar();
    void measureIdealSidebarWidth();
    void showTitle();
    QWidget *makeSidebar();

    RootState *m_state;
    RootSlots m_parts;
    AccountGateState *m_gateState;
    QStackedWidget *m_screens;
    AccountGateView *m_gate;
    QWidget *m_onboarding = nullptr;
    QWidget *m_library;
    QSplitter *m_split;
    QWidget *m_sidebar;
    kit::KippetNavigationStack *m_detail;
    QWidget *m_detailColumn;
    QWidget *m_backBar;
    kit::KippetActionButton *m_back;
    QAction *m_goBack;
    // The width the user dragged the sidebar to; none: its ideal width.
    std::optional<int> m_sidebarWidth;
    int m_idealSidebarWidth = RootState::sidebarMinimumWidth;
    QTimer *m_saveSidebarWidth;
    QTimer *m_enterLibrary;
    bool m_compact = false;
    std::optional<QString> m_detailShown;
    bool m_detailBuilt = false;
    QWidget *m_banners;
    kit::KippetToast *m_copied;
    kit::KippetToast *m_notice;
    bool m_copiedShown = false;
    bool m_noticeShown = false;
    DropTargetOverlay *m_dropOverlay;
    ImportProgressCard *m_progress;
    QPointer<QMessageBox> m_alert;
    QPointer<QFileDialog> m_importer;
    QPointer<QDialog> m_publishSheet;
    QPointer<QDialog> m_whatsNew;
};

} // namespace kippet::shell
